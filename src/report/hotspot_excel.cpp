/*
 * Turns summary entries and timeline tables into worksheet cells, merged ranges and a stacked area
 * chart. The sheet functions send cells in row order through a MergingRowWriter, which holds back
 * the merges and the height of the current row until a later row starts or finish_row() is called,
 * so a sheet has to end with that call. The time sheet then hands its table to the chart code,
 * whose series refer to the cells just written by fixed row positions. Series names, colours and
 * the legend's height come from the free functions at the top.
 */
#include "report/hotspot_excel.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "report/chart_style.h"
#include "report/hotspot_constants.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"

namespace ostprof::report {

namespace {

const Logger& hotspot_excel_logger() { return get_logger("report.hotspot_excel"); }

// The notes span columns A to N.
constexpr int NOTE_LAST_COL = 13;
constexpr int CALLSTACK_LAST_COL = 7;
// The height of one line of text in the default font, in points.
constexpr double LINE_HEIGHT_PT = 15.0;
constexpr double GOLDEN_RATIO_CONJUGATE = 0.618033988749895;

void check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(error));
}

void set_width(const SafeExcelAdapter& sheet, int col, double width) {
    check(worksheet_set_column(sheet.worksheet(), static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width,
                               nullptr),
          "a column width could not be set");
}

// Expects h, s and v between 0 and 1 and packs the result as 0xRRGGBB. For h = 0.5 and s = v = 1
// the sector is 3 and f is 0, so p = 0 and q = 1, and case 3 gives 0x00FFFF.
uint32_t hsv_to_rgb(double h, double s, double v) {
    // The six sectors of the hue circle.
    const int sector = static_cast<int>(h * 6.0);
    const double f = h * 6.0 - sector;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    double r = v, g = t, b = p;
    switch (sector % 6) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
    }
    // The product is cut, not rounded: 0.5 gives 127. A component above 1 would wrap round in the
    // mask instead of being limited.
    auto byte = [](double c) { return static_cast<uint32_t>(c * 255.0) & 0xFFu; };
    return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

}  // namespace

std::vector<uint32_t> generate_color(size_t n) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double hue = unit(random);
    std::vector<uint32_t> colors;
    colors.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double saturation = 0.65 + unit(random) * 0.2;
        const double value = 0.4 + unit(random) * 0.3;
        colors.push_back(hsv_to_rgb(hue, saturation, value));
        // A hue of 0.5 becomes 1.118 and wraps to 0.118, which keeps it in the range hsv_to_rgb()
        // expects.
        hue = std::fmod(hue + GOLDEN_RATIO_CONJUGATE, 1.0);
    }
    return colors;
}

std::string color_text(uint32_t color) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06X", color & 0xFFFFFFu);
    return buffer;
}

std::string short_series_name(const std::string& label, bool off_cpu) {
    // The function part: up to the last "@" (names may hold one, as in
    // "memcpy@plt").
    const size_t at = label.rfind('@');
    std::string function = at == std::string::npos ? label : label.substr(0, at);
    // 23 is the length of the searched text. This has to come before the bracket pass, which would
    // drop the parentheses but leave a stray "::" in the name.
    for (size_t p; (p = function.find("(anonymous namespace)::")) != std::string::npos;) function.erase(p, 23);
    std::string out;
    int angle = 0, paren = 0;
    for (size_t i = 0; i < function.size(); ++i) {
        const char c = function[i];
        // An operator's own symbols are part of its name.
        if (angle == 0 && paren == 0 && function.compare(i, 8, "operator") == 0) {
            // In "operator()(int)" the copy stops after "operator()", and the loop goes on at
            // "(int)", which is dropped as a parameter list. Without this step the symbols would
            // be taken for brackets and lost.
            size_t j = i + 8;
            while (j < function.size() && function[j] == ' ') ++j;
            size_t k = j;
            if (function.compare(j, 2, "()") == 0) k = j + 2;
            else while (k < function.size() && std::string_view("<>=!+-*/%^&|~[],").find(function[k]) != std::string_view::npos) ++k;
            out.append(function, i, k - i);
            i = k - 1;
            continue;
        }
        if (c == '<') ++angle;
        else if (c == '>' && angle > 0) --angle;
        else if (c == '(') ++paren;
        else if (c == ')' && paren > 0) --paren;
        else if (angle == 0 && paren == 0) out += c;
    }
    // What followed the parameter list (" const", " [clone .cold]").
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // These endings go before the cut at the last space below; otherwise "ns::f const" would be
    // reduced to "const".
    for (const char* tail : {" const", " volatile", " &&", " &"}) {
        const std::string t(tail);
        if (out.size() > t.size() && out.compare(out.size() - t.size(), t.size(), t) == 0) out.resize(out.size() - t.size());
    }
    // An operator's name may hold a space of its own: "operator new" would shrink to "new", so
    // such names are left whole.
    if (const size_t space = out.rfind(' '); space != std::string::npos && out.find("operator") == std::string::npos) {
        out = out.substr(space + 1);  // a return type in front
    }
    // A name made up entirely of bracketed text, such as "<unknown>", leaves nothing after the
    // bracket pass, so it is shown with its brackets.
    if (out.empty()) out = function;
    return off_cpu ? out + " (off-CPU)" : out;
}

// Estimates the legend's lines by filling a line with entries until the next one would not fit. A
// name of 20 bytes takes 36 + 7 x 20 = 176 pixels, and three lines make the chart 2 x 20 = 40
// pixels taller.
int chart_height_for_legend(const std::vector<std::string>& names) {
    // Legend entries are laid out in lines across the chart: a colour key
    // and the name in the 10 pt legend font.
    constexpr int LEGEND_WIDTH_PX = CHART_WIDTH_PX - 60;
    constexpr int CHAR_PX = 7;
    constexpr int KEY_PX = 36;
    constexpr int LINE_PX = 20;
    int lines = names.empty() ? 0 : 1;
    int used = 0;
    for (const std::string& name : names) {
        const int width = KEY_PX + CHAR_PX * static_cast<int>(name.size());
        // The test on `used` lets a name wider than a whole line start on the current empty line,
        // instead of counting a blank line before it.
        if (used > 0 && used + width > LEGEND_WIDTH_PX) {
            ++lines;
            used = 0;
        }
        used += width;
    }
    return CHART_HEIGHT_PX + std::max(0, lines - 1) * LINE_PX;
}

// ------------------------------------------------------------ row writer

void MergingRowWriter::cell(int row, int col, const Value& value, lxw_format* format) {
    // A new row number first closes the row before it, while the library can still change that
    // row. Rows may be skipped. On the first cell row_ is -1, so finish_row() does nothing, but
    // the checkpoint already runs.
    if (row != row_) {
        if (row < row_) throw std::logic_error("hotspot sheet rows must be written in order");
        finish_row();
        if (checkpoint_) checkpoint_();
        row_ = row;
    }
    sheet_.write(row, col, value, format);
    if (value.is_string()) {
        const std::string& text = value.as_string();
        lines_ = std::max(lines_, 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')));
    }
    // Kept so that finish_row() can write the cell again after a merge has blanked it.
    cells_.push_back(PendingCell{col, value, format});
}

void MergingRowWriter::merge(int first_row, int first_col, int last_row, int last_col, lxw_format* format) {
    if (first_row == last_row && first_col == last_col) return;
    // Only recorded here. The request must come before its last row is finished, and that row must
    // receive a cell, because finish_row() declares a merge only when its last row is the current
    // one.
    merges_.push_back(PendingMerge{first_row, first_col, last_row, last_col, format});
}

void MergingRowWriter::merged_text(int row, int first_col, int last_col, const std::string& text,
                                   lxw_format* format) {
    cell(row, first_col, text, format);
    for (int col = first_col + 1; col <= last_col; ++col) cell(row, col, Value(), format);
    merge(row, first_col, row, last_col, format);
}

// The lists and the line count are reset at the end, so a second call on the same row changes
// nothing. No destructor does this work: without a call after the last cell, the last row would
// lose its merges and height.
void MergingRowWriter::finish_row() {
    if (row_ < 0) return;
    std::vector<PendingMerge> later;
    for (const PendingMerge& m : merges_) {
        if (m.last_row != row_) {
            later.push_back(m);
            continue;
        }
        // The library writes the first cell and blanks over the range. The
        // rows above are already out of reach, so only this row's cells are
        // touched; they are written again below.
        check(worksheet_merge_range(sheet_.worksheet(), static_cast<lxw_row_t>(m.first_row),
                                    static_cast<lxw_col_t>(m.first_col), static_cast<lxw_row_t>(m.last_row),
                                    static_cast<lxw_col_t>(m.last_col), "", m.format),
              "a range could not be merged");
        for (const PendingCell& c : cells_) {
            if (c.col >= m.first_col && c.col <= m.last_col) sheet_.write(row_, c.col, c.value, c.format);
        }
    }
    merges_ = std::move(later);
    cells_.clear();
    // A call stack is one caller per line: the row is made tall enough to
    // show them all, since viewers do not all fit a row to wrapped text.
    if (lines_ > 1) {
        check(worksheet_set_row(sheet_.worksheet(), static_cast<lxw_row_t>(row_), LINE_HEIGHT_PT * lines_, nullptr),
              "a row height could not be set");
    }
    lines_ = 1;
}

// ------------------------------------------------------------ sheets

HotspotSheetWriter::HotspotSheetWriter(lxw_workbook* workbook, const CellFormats& formats, WriteCheckpoint checkpoint)
    : workbook_(workbook), formats_(formats), checkpoint_(std::move(checkpoint)) {}

// Row 0 holds the title, row 1 the headings, and the entries follow from row 2. An entry takes one
// row per stack but at least one, so a function without stacks is still listed, with its last two
// columns unwritten.
void HotspotSheetWriter::write_summary_sheet(const SafeExcelAdapter& sheet,
                                             const std::vector<HotspotSummaryEntry>& summary,
                                             const std::string& unit) const {
    set_width(sheet, 0, 15);
    set_width(sheet, 1, 45);
    set_width(sheet, 2, 10);
    set_width(sheet, 3, 10);
    set_width(sheet, 4, 100);
    set_width(sheet, 5, 15);
    MergingRowWriter w(sheet, checkpoint_);
    w.merged_text(0, 0, 5, "Summary", formats_.column_format);
    const auto& headings = ReportNewMetrics::HOTSPOT_METRICS;
    for (size_t c = 0; c < headings.size(); ++c) {
        // The heading equal to HotspotUnit::CYCLES marks the count column and gives way to `unit`,
        // so that counts in ns are not headed as cycles.
        const bool count_column = headings[c] == HotspotUnit::CYCLES;
        w.cell(1, static_cast<int>(c), count_column ? unit : headings[c], formats_.column_format);
    }
    int row = 2;
    for (const HotspotSummaryEntry& entry : summary) {
        const size_t stacks = std::max<size_t>(entry.stack_texts.size(), 1);
        const int first = row;
        for (size_t k = 0; k < stacks; ++k, ++row) {
            if (k == 0) {
                w.cell(row, 0, entry.share, formats_.percentage_format);
                w.cell(row, 1, entry.key.label(), formats_.function_format);
                w.cell(row, 2, entry.key.function_type, formats_.center_alignment_format);
                w.cell(row, 3, entry.count, formats_.center_alignment_format);
            } else {
                for (int col = 0; col < 4; ++col) w.cell(row, col, Value(), formats_.center_alignment_format);
            }
            if (k < entry.stack_texts.size()) {
                // A stack without a matching count is shown as 0. The percentage refers to the
                // function's own count: 25 of 200 gives "12.50%", written as text.
                const int64_t stack_count = k < entry.stack_counts.size() ? entry.stack_counts[k] : 0;
                const double percent =
                    entry.count == 0 ? 0.0 : 100.0 * static_cast<double>(stack_count) / static_cast<double>(entry.count);
                w.cell(row, 4, entry.stack_texts[k], formats_.callstack_format);
                w.cell(row, 5, format_fixed(percent, 2) + "%", formats_.center_alignment_format);
            }
        }
        if (stacks >= 2) {
            // `row` has already moved past the entry, so row - 1 is its last row: three stacks
            // starting at row 2 fill rows 2 to 4. Row 4 is still unfinished in the writer, so the
            // merges are requested in time.
            w.merge(first, 0, row - 1, 0, formats_.percentage_format);
            w.merge(first, 1, row - 1, 1, formats_.function_format);
            w.merge(first, 2, row - 1, 2, formats_.center_alignment_format);
            w.merge(first, 3, row - 1, 3, formats_.center_alignment_format);
        }
    }
    w.finish_row();
}

// Expects a header row, one row per interval and the function types last. With ten intervals, the
// sheet has them in rows 2 to 11, the types in row 12, the note in row 14 and the chart from row
// 15. plot_stack() relies on the intervals starting at row 2.
void HotspotSheetWriter::write_time_sheet(const SafeExcelAdapter& sheet, const HotspotTimelineTables& tables) const {
    const Table& table = tables.function_table;
    if (table.empty()) return;
    const Row& header = table.front();
    const int columns = static_cast<int>(header.size());
    set_width(sheet, 1, 20);
    MergingRowWriter w(sheet, checkpoint_);
    w.merged_text(0, 0, std::max(columns - 1, 0), HOTSPOT_TIME_TITLE, formats_.column_format);
    // Two columns are just the interval and the time: no function was selected in any interval, so
    // a note replaces the table and the chart.
    if (columns <= 2) {
        hotspot_excel_logger().info("{}", HOTSPOT_BELOW_THRESHOLD_NOTE);
        w.merged_text(2, 0, NOTE_LAST_COL, HOTSPOT_BELOW_THRESHOLD_NOTE, formats_.column_format);
        w.finish_row();
        return;
    }
    int row = 1;
    for (int c = 0; c < columns; ++c) w.cell(row, c, header[c], formats_.function_format);
    ++row;
    // Interval rows, then the row of function types.
    const size_t intervals = table.size() >= 2 ? table.size() - 2 : 0;
    for (size_t i = 1; i <= intervals; ++i, ++row) {
        const Row& values = table[i];
        for (int c = 0; c < static_cast<int>(values.size()); ++c) {
            w.cell(row, c, values[c], c < 2 ? formats_.left_alignment_format : formats_.percentage_format);
        }
    }
    bool any_off_cpu = false;
    if (table.size() >= 2) {
        const Row& types = table.back();
        for (int c = 0; c < static_cast<int>(types.size()); ++c) {
            w.cell(row, c, types[c], formats_.center_alignment_format);
            if (c >= 2 && types[c].is_string() && types[c].as_string() == HotSpotType::OFF_CPU) any_off_cpu = true;
        }
        ++row;
    }
    ++row;  // an empty row before the note
    w.merged_text(row, 0, NOTE_LAST_COL, any_off_cpu ? HOTSPOT_OFF_CPU_NOTE : "", formats_.column_format);
    w.finish_row();
    plot_stack(sheet, table, row + 1);
}

// Builds one series per function column from cell references, not from copied values, so interval
// i, counted from 0, must already stand in sheet row 2 + i. Without intervals or function columns
// no chart is made.
void HotspotSheetWriter::plot_stack(const SafeExcelAdapter& sheet, const Table& function_table, int row) const {
    const Row& header = function_table.front();
    const size_t intervals = function_table.size() >= 2 ? function_table.size() - 2 : 0;
    if (intervals == 0 || header.size() <= 2) return;
    const Row& types = function_table.back();
    const std::string sheet_name = sheet.name();
    lxw_chart* chart = workbook_add_chart(workbook_, LXW_CHART_AREA_STACKED);
    if (chart == nullptr) throw std::runtime_error("the hotspot chart could not be added");
    const auto first = static_cast<lxw_row_t>(2);
    const auto last = static_cast<lxw_row_t>(1 + intervals);
    // One colour per function column, hence the index c - 2 below. Only the off-CPU series take
    // theirs, as the foreground of their pattern.
    const std::vector<uint32_t> colors = generate_color(header.size() - 2);
    std::vector<std::string> names;
    for (size_t c = 2; c < header.size(); ++c) {
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        if (series == nullptr) throw std::runtime_error("a hotspot chart series could not be added");
        const auto col = static_cast<lxw_col_t>(c);
        chart_series_set_categories(series, sheet_name.c_str(), first, 0, last, 0);
        chart_series_set_values(series, sheet_name.c_str(), first, col, last, col);
        const bool off_cpu = c < types.size() && types[c].is_string() && types[c].as_string() == HotSpotType::OFF_CPU;
        // The short name (the header cell keeps the full one); the library
        // copies it.
        names.push_back(short_series_name(header[c].is_string() ? header[c].as_string() : "", off_cpu));
        chart_series_set_name(series, names.back().c_str());
        apply_series_line(series);
        if (off_cpu) {
            lxw_chart_pattern pattern{};
            pattern.type = LXW_CHART_PATTERN_PERCENT_90;
            pattern.fg_color = colors[c - 2];
            pattern.bg_color = LXW_COLOR_WHITE;
            chart_series_set_pattern(series, &pattern);
        }
    }
    chart_title_set_name(chart, HOTSPOT_TIME_TITLE);
    // The time axis of an area chart is a category axis, one category per
    // interval (the interval values): a label at every category, or at
    // every 2nd, 5th, 10th ... one on a long run, as the scatter charts'
    // time axes step.
    chart_axis_set_name(chart->x_axis, TIME_AXIS_TITLE);
    chart_axis_set_interval_unit(chart->x_axis,
                                 static_cast<uint16_t>(time_axis_step(1.0, static_cast<int>(intervals))));
    // The library tells the axis kinds apart only when it writes the file,
    // so its setters refuse the value axis of an area chart before that;
    // its documented fields are set instead.
    chart_axis_set_name(chart->y_axis, "percent (%)");
    // The cells hold fractions of the interval's total, so the stacked areas reach at most about
    // 1. The fixed range keeps charts comparable, and the "0%" format shows the steps of 0.1 as
    // 10%.
    chart->y_axis->has_min = LXW_TRUE;
    chart->y_axis->min = 0;
    chart->y_axis->has_max = LXW_TRUE;
    chart->y_axis->max = 1;
    chart->y_axis->has_major_unit = LXW_TRUE;
    chart->y_axis->major_unit = 0.1;
    chart_axis_set_num_format(chart->y_axis, "0%");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    // A long legend makes the chart taller instead of squeezing the plot.
    const double taller = static_cast<double>(chart_height_for_legend(names)) / CHART_HEIGHT_PX;
    check(static_cast<lxw_error>(insert_time_chart(sheet.worksheet(), row, 0, chart, taller)),
          "the hotspot chart could not be inserted");
}

// Walks the table once while tracking two runs of rows: those of the same interval and, inside it,
// those of the same function. Data row k is table[k + 1], sheet row k + 2 and callstack_keys[k].
void HotspotSheetWriter::write_callstack_sheet(const SafeExcelAdapter& sheet,
                                               const HotspotTimelineTables& tables) const {
    const Table& table = tables.callstack_table;
    set_width(sheet, 1, 20);
    set_width(sheet, 3, 25);
    set_width(sheet, 5, 10);
    set_width(sheet, 6, 100);
    MergingRowWriter w(sheet, checkpoint_);
    w.merged_text(0, 0, CALLSTACK_LAST_COL, HOTSPOT_CALLSTACK_TITLE, formats_.column_format);
    const size_t rows = table.size() >= 1 ? table.size() - 1 : 0;
    if (rows == 0) {
        w.merged_text(2, 0, CALLSTACK_LAST_COL, HOTSPOT_BELOW_THRESHOLD_NOTE, formats_.column_format);
        w.finish_row();
        return;
    }
    const Row& header = table.front();
    for (int c = 0; c < static_cast<int>(header.size()); ++c) w.cell(1, c, header[c], formats_.column_format);
    lxw_format* const formats[] = {formats_.center_alignment_format, formats_.center_alignment_format,
                                   formats_.percentage_format,       formats_.function_format,
                                   formats_.center_alignment_format, formats_.center_alignment_format,
                                   formats_.callstack_format,        formats_.percentage_format};
    auto same_interval = [&](size_t a, size_t b) {
        const Row& x = table[a + 1];
        const Row& y = table[b + 1];
        return x.size() >= 2 && y.size() >= 2 && x[0] == y[0] && x[1] == y[1];
    };
    // The keys decide where they exist, because labels can coincide: function "a@b" in module "c"
    // and function "a" in module "b@c" both read "a@b@c". The name and type columns are the
    // fallback.
    auto same_function = [&](size_t a, size_t b) {
        if (a < tables.callstack_keys.size() && b < tables.callstack_keys.size()) {
            return tables.callstack_keys[a] == tables.callstack_keys[b];
        }
        const Row& x = table[a + 1];
        const Row& y = table[b + 1];
        return x.size() >= 5 && y.size() >= 5 && x[3] == y[3] && x[4] == y[4];
    };
    // Example: rows A, A, B in one interval and B in the next. At k = 1 the run of A ends and
    // merges sheet rows 2 to 3; at k = 2 the interval ends and merges rows 2 to 4. Each B stands
    // alone and needs no merge.
    size_t interval_start = 0;
    size_t function_start = 0;
    for (size_t k = 0; k < rows; ++k) {
        const int row = static_cast<int>(k) + 2;
        if (k > 0 && !same_interval(k - 1, k)) interval_start = k;
        // A new interval also starts a new function run. Otherwise a function that closes one
        // interval and opens the next would be merged across the border.
        if (k > 0 && (k == interval_start || !same_function(k - 1, k))) function_start = k;
        const Row& values = table[k + 1];
        for (size_t c = 0; c < values.size() && c < std::size(formats); ++c) {
            w.cell(row, static_cast<int>(c), values[c], formats[c]);
        }
        const bool interval_ends = k + 1 == rows || !same_interval(k, k + 1);
        const bool function_ends = interval_ends || !same_function(k, k + 1);
        if (interval_ends && k > interval_start) {
            const int first = static_cast<int>(interval_start) + 2;
            w.merge(first, 0, row, 0, formats[0]);
            w.merge(first, 1, row, 1, formats[1]);
        }
        if (function_ends && k > function_start) {
            const int first = static_cast<int>(function_start) + 2;
            for (int c = 2; c <= 5; ++c) w.merge(first, c, row, c, formats[c]);
        }
    }
    w.finish_row();
}

}  // namespace ostprof::report
