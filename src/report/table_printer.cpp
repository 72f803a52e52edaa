/*
 * Lays out boxed text tables and prints the whole summary with them. LogPrinter::generate_report()
 * walks the categories, writes a banner for each and passes every group with data rows to
 * print_data(), which picks a horizontal or vertical layout. Both layouts end in
 * TablePrinter::render_table(), which builds the complete table as one string. Widths are counted
 * with visible_length() rather than in bytes, and the overloads without a stream write to standard
 * output.
 */
#include "report/table_printer.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "utils/text.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "report/command_options.h"
#include "utils/terminal.h"

namespace ostprof::report {

namespace {

const Logger& table_printer_logger() { return get_logger("report.table_printer"); }

// Groups whose data always cover the whole machine, whatever was profiled.
const std::vector<std::string>& machine_wide_groups() {
    static const std::vector<std::string> groups = {
        DataNameConstants::LOAD_AVERAGE, DataNameConstants::SOFT_IRQS, DataNameConstants::CPU_FREQUENCY,
        DataNameConstants::DDRC,         DataNameConstants::HHA,       DataNameConstants::PCIE,
        DataNameConstants::PA,           DataNameConstants::NETWORK_INFO};
    return groups;
}

bool is_number_cell(const Value& v) { return v.is_int() || v.is_double() || v.is_bool(); }

// A cell line is right-aligned when, colours and points removed, it is a
// non-empty run of decimal digits (12.5, 3); everything else (-1.5, 1e-05,
// N/A, words) is left-aligned.
bool right_aligned(const std::string& line) {
    std::string plain = strip_ansi(line);
    bool any = false;
    for (char c : plain) {
        // Points are skipped without setting any, so a cell holding only "." stays left-aligned.
        if (c == '.') continue;
        if (c < '0' || c > '9') return false;
        any = true;
    }
    return any;
}

// The result has at least one line, even for empty text, so a row of empty cells still takes up
// one printed line. A newline at the very end adds an empty last line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t pos = text.find('\n', start);
        if (pos == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string TablePrinter::render_table(const std::vector<std::string>& header, const std::vector<Row>& rows,
                                       const std::optional<std::string>& description, int terminal_width) {
    // A text cell may take a third of the terminal, for example 26 columns of 80. A negative width
    // counts as 0, which keeps the conversion to size_t from wrapping to a huge number.
    const size_t max_width = static_cast<size_t>(std::max(terminal_width, 0) / 3);
    const size_t columns = header.size();

    // Cell texts, long texts wrapped into blocks of padded lines.
    bool row_separator = false;
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const Row& row : rows) {
        std::vector<std::string> texts;
        texts.reserve(columns);
        for (size_t c = 0; c < columns; ++c) {
            // Rows shorter than the header are filled with empty cells, because the width and
            // output loops below index every column of each row. Cells beyond the header are
            // ignored.
            if (c >= row.size()) {
                texts.emplace_back();
                continue;
            }
            std::string text = row[c].to_text();
            // Numbers are exempt from wrapping, so a long one widens its column instead of being
            // broken across lines.
            if (!is_number_cell(row[c]) && visible_length(text) > max_width) {
                std::vector<std::string> lines = wrap_text(text, max_width);
                row_separator = lines.size() >= 2;
                std::string block;
                for (size_t k = 0; k < lines.size(); ++k) {
                    if (k > 0) block += '\n';
                    // Padding every line to the same width lets the first line stand for the whole
                    // block when the column widths are measured.
                    block += pad_right(lines[k], max_width);
                }
                text = std::move(block);
            }
            texts.push_back(std::move(text));
        }
        cells.push_back(std::move(texts));
    }

    std::vector<size_t> widths(columns, 0);
    for (size_t c = 0; c < columns; ++c) {
        widths[c] = visible_length(header[c]);
        for (const auto& texts : cells) widths[c] = std::max(widths[c], visible_length(first_line(texts[c])));
    }

    // Only the part between the outer frame pieces is built here. Widths 5 and 3 give 5 + 3 + 3 =
    // 11 characters, and the border adds "+-" and "-+" to make 15, which is why the description
    // line is as long as the separator plus PADDING_WIDTH.
    std::string separator;
    for (size_t c = 0; c < columns; ++c) {
        if (c > 0) separator += "-+-";
        separator.append(widths[c], '-');
    }
    const std::string border = "+-" + separator + "-+\n";

    std::ostringstream out;
    print_description(out, visible_length(separator) + PADDING_WIDTH, description);
    out << border;
    out << "| ";
    for (size_t c = 0; c < columns; ++c) {
        if (c > 0) out << " | ";
        out << center_text(header[c], widths[c]);
    }
    out << " |\n";
    out << border;

    for (const auto& texts : cells) {
        std::vector<std::vector<std::string>> blocks;
        size_t height = 0;
        // The row becomes as tall as its tallest cell.
        for (const auto& text : texts) {
            blocks.push_back(split_lines(text));
            height = std::max(height, blocks.back().size());
        }
        for (size_t k = 0; k < height; ++k) {
            out << "| ";
            for (size_t c = 0; c < columns; ++c) {
                if (c > 0) out << " | ";
                // Cells with fewer lines than the row are continued with empty lines, which keeps
                // the vertical bars aligned. Alignment is decided for each line, so a wrapped text
                // whose last line is all digits has that line pushed to the right.
                const std::string line = k < blocks[c].size() ? blocks[c][k] : std::string();
                out << (right_aligned(line) ? pad_left(line, widths[c]) : pad_right(line, widths[c]));
            }
            out << " |\n";
        }
        if (row_separator) out << border;
    }
    // With row separators on, the last row has already drawn the closing border.
    if (!row_separator || cells.empty()) out << border;
    return out.str();
}

void TablePrinter::print_table(const std::vector<std::string>& header, const std::vector<Row>& rows,
                               const std::optional<std::string>& description) {
    print_table(std::cout, header, rows, description);
}

void TablePrinter::print_table(std::ostream& out, const std::vector<std::string>& header,
                               const std::vector<Row>& rows, const std::optional<std::string>& description) {
    out << render_table(header, rows, description, LogPrinter::get_terminal_min_width());
    out.flush();
}

std::string TablePrinter::print_title(const std::string& sub_group, const CommandOptions& options, bool print_flag,
                                      bool summary_flag) {
    return print_title(std::cout, sub_group, options, print_flag, summary_flag);
}

std::string TablePrinter::print_title(std::ostream& out, const std::string& sub_group, const CommandOptions& options,
                                      bool print_flag, bool summary_flag) {
    const auto& wide = machine_wide_groups();
    std::string level;
    // The order of the tests matters: a machine-wide group is labelled "System wide" even when an
    // application was launched, since its figures are not limited to that application.
    if (options.is_sys_collect || std::find(wide.begin(), wide.end(), sub_group) != wide.end()) {
        level = "System wide";
    } else if (!options.launch_app.empty()) {
        level = "Application level";
    } else {
        level = "Process level";
    }
    std::string title = (print_flag || summary_flag) ? sub_group + " Summary Data (" + level + ")"
                                                     : sub_group + " Data (" + level + ")";
    if (print_flag) out << title << '\n';
    return title;
}

void TablePrinter::print_description(std::ostream& out, size_t line_length,
                                     const std::optional<std::string>& description) {
    if (!description) return;
    out << std::string(line_length, '-') << '\n' << *description << '\n';
}

LogPrinter::LogPrinter(SummaryResult summary) : summary_(std::move(summary)), width_(get_terminal_min_width()) {}

LogPrinter::LogPrinter(SummaryResult summary, int terminal_width)
    : summary_(std::move(summary)), width_(terminal_width), fixed_width_(true) {}

int LogPrinter::get_terminal_min_width() {
    table_printer_logger().debug("Starts to obtain the minimum width of the terminal.");
    try {
        // A width of zero or less is replaced by the default, and an exception ends in the same
        // default, so callers get a positive number either way.
        int width = terminal_columns();
        if (width <= 0) width = TERMINAL_MIN_WIDTH;
        table_printer_logger().debug("The terminal width ({}) has been obtained.", width);
        return width;
    } catch (const std::exception& e) {
        table_printer_logger().error("An error occurred when obtaining the terminal width: {}.", e.what());
        table_printer_logger().debug("The default terminal width ({}) will be used.", TERMINAL_MIN_WIDTH);
        return TERMINAL_MIN_WIDTH;
    }
}

void LogPrinter::generate_report(const CommandOptions& options) const { generate_report(std::cout, options); }

void LogPrinter::generate_report(std::ostream& out, const CommandOptions& options) const {
    // The banner is narrower than the terminal: 80 columns give 66, the fraction being dropped.
    const size_t banner_width = static_cast<size_t>(static_cast<double>(width_) / 1.2);
    for (const auto& [category, groups] : summary_) {
        if (groups.empty()) continue;
        out << center_text(category, banner_width, '=') << '\n';
        for (const auto& [group, table] : groups) {
            // The first row of a table is its header, so a table of one row has nothing to show
            // and gets neither title nor body.
            if (table.size() <= 1) {
                table_printer_logger().debug("Failed to collect data of subgroup {}.", group);
                continue;
            }
            TablePrinter::print_title(out, group, options);
            print_data(out, group, table);
        }
    }
    out.flush();
}

void LogPrinter::print_data(const std::string& table_name, const Table& table) const {
    print_data(std::cout, table_name, table);
}

void LogPrinter::print_data(std::ostream& out, const std::string& table_name, const Table& table) const {
    if (table.empty()) return;
    std::vector<std::string> header;
    header.reserve(table.front().size());
    for (const Value& name : table.front()) header.push_back(name.to_text());
    // The early return for an empty table is what makes begin() + 1 valid here.
    std::vector<Row> rows(table.begin() + 1, table.end());

    auto joined_length = [](const Row& row) {
        // Counts one separator between neighbouring cells, so cells of 4, 6 and 5 columns give 15
        // + 2 = 17.
        size_t length = row.empty() ? 0 : row.size() - 1;
        for (const Value& v : row) length += visible_length(v.to_text());
        return length;
    };
    // At 80 columns the limit is 53. A single data row is turned on its side when either the
    // header or the data is longer than that; tables with two or more data rows stay horizontal
    // whatever their width.
    const size_t limit = static_cast<size_t>(static_cast<double>(width_) / 1.5);
    const bool vertical =
        rows.size() == 1 && (joined_length(table.front()) > limit || joined_length(rows.front()) > limit);

    const std::optional<std::string> description = DataNameConstants::get_description(table_name);
    const int width = fixed_width_ ? width_ : get_terminal_min_width();
    if (vertical) {
        std::vector<Row> pairs;
        // Header and data row may differ in length, so pairing stops at the shorter one.
        const size_t n = std::min(header.size(), rows.front().size());
        for (size_t i = 0; i < n; ++i) pairs.push_back({Value(header[i]), rows.front()[i]});
        out << TablePrinter::render_table({"Metric", "Value"}, pairs, description, width);
    } else {
        out << TablePrinter::render_table(header, rows, description, width);
    }
    out << '\n';
}

}  // namespace ostprof::report
