// What every time chart of the report workbook has in common, in one place
// so that the scatter charts of the time-series, device and application
// sheets and the stacked area chart of the hotspot timeline look alike: the
// size (1000 x 600 pixels), the time axis ("Time (s)", one major step per
// collection interval), the legend below the plot area and 1-point series
// lines. The library lays out the plot area and the legend itself; it
// offers no manual layout of either and no secondary value axis.
//
// A long run would put thousands of labels on a time axis stepping by the
// interval; past 60 steps the axis steps by a round multiple of the
// interval instead (2, 5, 10, 20, 50, ... times it), so its labels stay
// apart and still fall on sample times.
#pragma once

struct lxw_chart;
struct lxw_chart_series;
struct lxw_worksheet;

namespace ostprof::report {

inline constexpr int CHART_WIDTH_PX = 1000;
inline constexpr int CHART_HEIGHT_PX = 600;
inline constexpr double CHART_LINE_WIDTH_PT = 1.0;
inline constexpr const char* TIME_AXIS_TITLE = "Time (s)";
// Labelled steps of a time axis at most, before the step grows.
inline constexpr int MAX_TIME_AXIS_STEPS = 60;

// The major unit of a time axis over `points` samples taken `interval`
// seconds apart: the interval, or the smallest of 2, 5, 10, 20, 50, ...
// times it that keeps the axis to MAX_TIME_AXIS_STEPS steps.
double time_axis_step(double interval, int points);

// Titles the x axis `x_title` with a major unit of time_axis_step(
// `interval`, `points`) and puts the legend at the bottom. The library keeps
// a copy of every title it is given and frees only the last, so each axis
// is named once.
void apply_time_chart_style(lxw_chart* chart, double interval, int points, const char* x_title = TIME_AXIS_TITLE);

// A 1-point line for the series, in the colour the library gives it.
void apply_series_line(lxw_chart_series* series);

// Puts the chart's top-left corner at (row, col) of the sheet (both from
// 0), 1000 x 600 pixels (600 x `height_factor` high). Returns the library's
// error number (0 on success).
int insert_time_chart(lxw_worksheet* sheet, int row, int col, lxw_chart* chart, double height_factor = 1.0);

}  // namespace ostprof::report
