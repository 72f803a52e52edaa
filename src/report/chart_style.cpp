#include "report/chart_style.h"

#include <xlsxwriter.h>

#include <cmath>

namespace ostprof::report {

namespace {

// The size the library gives a chart unless it is scaled.
constexpr double kLibraryChartWidthPx = 480.0;
constexpr double kLibraryChartHeightPx = 288.0;

}  // namespace

double time_axis_step(double interval, int points) {
    // 1, 2, 5, 10, 20, 50, ...
    double factor = 1.0;
    for (int i = 0; points / factor > MAX_TIME_AXIS_STEPS; ++i) factor *= i % 3 == 1 ? 2.5 : 2.0;
    // A product such as 0.1 x 20 is kept free of binary noise in the file.
    return std::round(interval * factor * 1e9) / 1e9;
}

void apply_time_chart_style(lxw_chart* chart, double interval, int points, const char* x_title) {
    chart_axis_set_name(chart->x_axis, x_title);
    chart_axis_set_major_unit(chart->x_axis, time_axis_step(interval, points));
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
}

void apply_series_line(lxw_chart_series* series) {
    // A zero colour means "not set": the series keeps its default colour.
    lxw_chart_line line{};
    line.width = static_cast<float>(CHART_LINE_WIDTH_PT);
    chart_series_set_line(series, &line);
}

int insert_time_chart(lxw_worksheet* sheet, int row, int col, lxw_chart* chart, double height_factor) {
    lxw_chart_options options{};
    options.x_scale = CHART_WIDTH_PX / kLibraryChartWidthPx;
    options.y_scale = CHART_HEIGHT_PX * height_factor / kLibraryChartHeightPx;
    return worksheet_insert_chart_opt(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), chart,
                                      &options);
}

}  // namespace ostprof::report
