// The three hotspot sheets of the report workbook: "Hotspot Summary" (the
// hottest functions of the run, one row per call stack, each function's
// cells merged over its rows), "Hotspot Time" (each selected function's share
// of every interval, with a stacked area chart of those shares) and "Hotspot
// Time Callstack" (one row per interval, function and stack, merged by
// interval and by function).
//
// The workbook is written in the library's constant-memory mode, where a
// row can no longer be changed once a later row has been started. The sheets
// are therefore written strictly row by row, and a range merged over several
// rows is declared when its last row is written (see MergingRowWriter).
//
// The chart uses the library's automatic layout of plot area and legend
// (libxlsxwriter 1.1.4 cannot place them by hand), with the legend at the
// bottom. Its time axis is a category axis with one category (labelled by
// the interval value) per interval.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/data_to_excel.h"
#include "report/hotspot_excel_data.h"
#include "report/safe_excel_adapter.h"
#include "utils/json_text.h"

struct lxw_workbook;
struct lxw_format;

namespace ostprof::report {

// Heading of "Hotspot Time" and of the chart.
inline constexpr const char* HOTSPOT_TIME_TITLE = "hotspot timeline data";
inline constexpr const char* HOTSPOT_CALLSTACK_TITLE = "hotspot timeline callstack";
inline constexpr const char* HOTSPOT_BELOW_THRESHOLD_NOTE =
    "The percentage of hotspot functions in each time interval does not exceed 2% of the total function calls. "
    "No hotspot timeline data to display.";
inline constexpr const char* HOTSPOT_OFF_CPU_NOTE =
    "The area without scattered points means on-cpu. The area with scattered points means off-cpu";

// The name of a function in a chart legend: its label's function part
// without parameter lists, template arguments or the module's path
// ("ns::Pool<int>::get(unsigned long) const@/usr/lib/libx.so" gives
// "ns::Pool::get"), with " (off-CPU)" for off-CPU time. The sheets keep the
// full labels.
std::string short_series_name(const std::string& label, bool off_cpu);

// The height in pixels of a chart of the standard width whose legend at the
// bottom lists `names`: the standard height, plus a line for each line the
// legend takes beyond its first, so the plot keeps its height.
int chart_height_for_legend(const std::vector<std::string>& names);

// `n` colours (0xRRGGBB) that follow each other around the hue circle from
// a random start by the golden ratio, with a saturation of 0.65 to 0.85 and
// a value of 0.4 to 0.7, so neighbouring series stay apart. They differ
// between runs.
std::vector<uint32_t> generate_color(size_t n);
// "#RRGGBB" in upper case.
std::string color_text(uint32_t color);

// Writes cells of one sheet row by row and merges ranges that span rows.
// A multi-row range is declared once its last row's cells are written, and
// the cells of that last row inside the range are written again afterwards,
// so every cell keeps the value and format it was given.
class MergingRowWriter {
public:
    MergingRowWriter(const SafeExcelAdapter& sheet, WriteCheckpoint checkpoint)
        : sheet_(sheet), checkpoint_(std::move(checkpoint)) {}

    // A cell of the current row (rows only go forward).
    void cell(int row, int col, const Value& value, lxw_format* format);
    // Merges rows first..last of columns first_col..last_col, showing the
    // first cell; declared when `last` is finished. A range of one cell is
    // not merged.
    void merge(int first_row, int first_col, int last_row, int last_col, lxw_format* format);
    // A one-row merged range holding `text` (written at once).
    void merged_text(int row, int first_col, int last_col, const std::string& text, lxw_format* format);
    // Finishes the current row: declares the merges that end on it.
    void finish_row();

private:
    struct PendingCell {
        int col;
        Value value;
        lxw_format* format;
    };
    struct PendingMerge {
        int first_row, first_col, last_row, last_col;
        lxw_format* format;
    };
    const SafeExcelAdapter& sheet_;
    WriteCheckpoint checkpoint_;
    int row_ = -1;
    // The most lines of text in a cell of the current row.
    int lines_ = 1;
    std::vector<PendingCell> cells_;
    std::vector<PendingMerge> merges_;
};

class HotspotSheetWriter {
public:
    // `checkpoint` runs between rows.
    HotspotSheetWriter(lxw_workbook* workbook, const CellFormats& formats, WriteCheckpoint checkpoint);

    // The count column is headed by `unit` ("cycles" or "ns").
    void write_summary_sheet(const SafeExcelAdapter& sheet, const std::vector<HotspotSummaryEntry>& summary,
                             const std::string& unit = "cycles") const;
    void write_time_sheet(const SafeExcelAdapter& sheet, const HotspotTimelineTables& tables) const;
    void write_callstack_sheet(const SafeExcelAdapter& sheet, const HotspotTimelineTables& tables) const;

private:
    // The stacked area chart of the function columns, top-left at `row`.
    void plot_stack(const SafeExcelAdapter& sheet, const Table& function_table, int row) const;

    lxw_workbook* workbook_;
    const CellFormats& formats_;
    WriteCheckpoint checkpoint_;
};

}  // namespace ostprof::report
