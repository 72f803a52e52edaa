/*
 * Turns table blocks of a worksheet into scatter charts whose series point at the sheet's cells by
 * formula instead of holding copies of the numbers. plot() skips a block without data rows, asks
 * the catalogue which charts fit the title, and passes each one through plot_scatter or
 * plot_log_scatter, which differ only in the value-axis title they give to draw(). The charts of
 * one sheet are stacked by a row counter kept per sheet name, which draw() moves on after each
 * successful insertion.
 */
#include "report/scatter_plotter.h"

#include <xlsxwriter.h>

#include <vector>

#include "report/chart_style.h"
#include "utils/logger.h"

namespace ostprof::report {

namespace {

const Logger& scatter_plotter_logger() { return get_logger("report.scatter_plotter"); }

// Within a block: the title row, the header row, the data rows, an empty
// row.
int header_row(const TableRange& range) { return range.top_row + 1; }
int first_data_row(const TableRange& range) { return range.top_row + 2; }
// bottom_row is one past the empty row. With top_row 0 and bottom_row 7 the header is row 1, the
// data rows are 2 to 5 and row 6 is empty. A table without data has bottom_row 3, which puts the
// last data row (1) before the first (2); callers test for that.
int last_data_row(const TableRange& range) { return range.bottom_row - 2; }

// "='Sheet'!$A$5:$A$9" for a range of one column. The sheet name is always
// quoted: a name such as "CPU10" would otherwise read as a cell reference.
std::string column_formula(const std::string& sheet, int first_row, int last_row, int col) {
    std::string quoted = "'";
    for (char c : sheet) {
        // A quote inside a quoted sheet name is written twice, so It's becomes 'It''s'.
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += "'";
    // The longest range a sheet allows, $XFD$1048576:$XFD$1048576, takes 25 characters and fits
    // with its terminator.
    char cells[64];
    // Rows and columns count from 0 here and rows from 1 in the text: rows 4 to 8 of column 0 give
    // $A$5:$A$9. A single row gives one cell, the form used for series names.
    if (first_row == last_row) {
        lxw_rowcol_to_cell_abs(cells, static_cast<lxw_row_t>(first_row), static_cast<lxw_col_t>(col), 1, 1);
    } else {
        lxw_rowcol_to_range_abs(cells, static_cast<lxw_row_t>(first_row), static_cast<lxw_col_t>(col),
                                static_cast<lxw_row_t>(last_row), static_cast<lxw_col_t>(col));
    }
    return "=" + quoted + "!" + cells;
}

}  // namespace

// The workbook pointer is kept but not freed by this class, so the workbook has to stay open for
// as long as charts are drawn.
ScatterPlotter::ScatterPlotter(lxw_workbook* workbook, double x_unit, CPUType cpu_type, bool is_sys_collect)
    : workbook_(workbook),
      x_unit_(x_unit),
      cpu_type_(cpu_type),
      is_sys_collect_(is_sys_collect),
      catalogue_(build_chart_catalogue(cpu_type, is_sys_collect)) {}

int ScatterPlotter::next_chart_row(const std::string& sheet) const {
    // Looks the sheet up with find, so asking about a sheet without charts answers 0 and adds no
    // entry.
    auto it = chart_rows_.find(sheet);
    return it == chart_rows_.end() ? 0 : it->second;
}

void ScatterPlotter::plot(const SafeExcelAdapter& sheet, const TableRange& range, const std::string& title) {
    if (last_data_row(range) < first_data_row(range)) {
        scatter_plotter_logger().debug("No chart for {}: the table has no data rows.", title);
        return;
    }
    const ChartChoice choice = select_charts(catalogue_, sheet.name(), title, range.right_col);
    if (choice.rule == ChartRule::Default) scatter_plotter_logger().debug("Plotting device {}..", title);
    for (const TablePlotInfo& info : choice.charts) {
        // Charts matched by group name or device key may name a second unit in the axis title;
        // those chosen by another rule, the default included, show the first unit only.
        if (choice.rule == ChartRule::GroupName || choice.rule == ChartRule::DeviceKey) {
            plot_scatter(sheet, range, info);
        } else {
            plot_log_scatter(sheet, range, info, title);
        }
    }
}

void ScatterPlotter::plot_scatter(const SafeExcelAdapter& sheet, const TableRange& range, const TablePlotInfo& info) {
    std::string y_title = info.y1_unit;
    if (info.y2_unit) y_title += " / " + *info.y2_unit;
    draw(sheet, range, info, y_title);
}

void ScatterPlotter::plot_log_scatter(const SafeExcelAdapter& sheet, const TableRange& range,
                                      const TablePlotInfo& info, const std::string& /*title*/) {
    // Only the second unit is left out of the title: draw() still plots the second set of columns
    // if the entry has one.
    draw(sheet, range, info, info.y1_unit);
}

void ScatterPlotter::draw(const SafeExcelAdapter& sheet, const TableRange& range, const TablePlotInfo& info,
                          const std::string& y_title) {
    // Repeated from plot() because plot_scatter and plot_log_scatter are public and can be called
    // directly.
    if (last_data_row(range) < first_data_row(range)) return;
    // Columns the block has; a table narrower than its catalogue entry (a
    // group that was only partly collected) draws the columns it has.
    std::vector<int> columns;
    for (int col : info.y1_col_offsets) {
        // right_col is exclusive: a block with left_col 0 and right_col 4 accepts columns 0 to 3.
        if (col >= range.left_col && col < range.right_col) columns.push_back(col);
    }
    if (info.y2_col_offsets) {
        for (int col : *info.y2_col_offsets) {
            if (col >= range.left_col && col < range.right_col) columns.push_back(col);
        }
    }
    if (columns.size() < info.y1_col_offsets.size()) {
        scatter_plotter_logger().debug("Chart \"{}\" of sheet {}: {} of its columns are not in the table.", info.graph_name,
                       sheet.name(), info.y1_col_offsets.size() - columns.size());
    }
    // Leaves before a chart is created, so the workbook gets no empty chart and the sheet's row
    // counter stays put.
    if (columns.empty()) return;

    const std::string sheet_name = sheet.name();
    lxw_chart* chart = workbook_add_chart(workbook_, LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS);
    if (chart == nullptr) {
        scatter_plotter_logger().warning("The chart \"{}\" of sheet {} could not be created.", info.graph_name, sheet_name);
        return;
    }
    // A title is never taken for a cell reference.
    chart_title_set_name(chart, guard_cell_text(info.graph_name).c_str());
    // The third argument is the number of data rows, both ends included: rows 2 to 5 make 4.
    apply_time_chart_style(chart, x_unit_, last_data_row(range) - first_data_row(range) + 1, info.x_unit.c_str());
    chart_axis_set_name(chart->y_axis, y_title.c_str());

    const int first = first_data_row(range);
    const int last = last_data_row(range);
    const std::string x_values = column_formula(sheet_name, first, last, info.x_col_offset);
    for (int col : columns) {
        const std::string y_values = column_formula(sheet_name, first, last, col);
        lxw_chart_series* series = chart_add_series(chart, x_values.c_str(), y_values.c_str());
        if (series == nullptr) continue;
        // The name is a reference to the column's header cell, so the legend shows the header
        // text. It must keep its leading "=" and so does not go through guard_cell_text.
        chart_series_set_name(series, column_formula(sheet_name, header_row(range), header_row(range), col).c_str());
        apply_series_line(series);
    }

    // A sheet seen for the first time gets an entry of 0 here. The reference lets the addition
    // below update the map itself, giving rows 0, 30, 60 for successive charts.
    int& row = chart_rows_[sheet_name];
    const int err = insert_time_chart(sheet.worksheet(), row, info.insert_col, chart);
    if (err != LXW_NO_ERROR) {
        scatter_plotter_logger().warning("The chart \"{}\" could not be put on sheet {}: {}", info.graph_name, sheet_name,
                         lxw_strerror(static_cast<lxw_error>(err)));
        // The counter is left as it was, so the next chart takes this place and no gap appears in
        // the band.
        return;
    }
    row += insert_step;
}

}  // namespace ostprof::report
