// Boxed text tables on the terminal, table titles, and the printer of the
// whole summary (one banner per category, one table per group).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace ostprof {
struct CommandOptions;
}

namespace ostprof::report {

// Summary tables of one category, in group order.
using SummaryGroups = std::vector<std::pair<std::string, Table>>;
// The summary result: category name to its groups, in category order.
using SummaryResult = std::vector<std::pair<std::string, SummaryGroups>>;

class TablePrinter {
public:
    static constexpr int PADDING_WIDTH = 4;

    // Prints one boxed table to `out`; the terminal width is read afresh.
    static void print_table(const std::vector<std::string>& header, const std::vector<Row>& rows,
                            const std::optional<std::string>& description = std::nullopt);
    static void print_table(std::ostream& out, const std::vector<std::string>& header,
                            const std::vector<Row>& rows,
                            const std::optional<std::string>& description = std::nullopt);

    // The table text for a terminal of `terminal_width` columns.
    static std::string render_table(const std::vector<std::string>& header, const std::vector<Row>& rows,
                                    const std::optional<std::string>& description, int terminal_width);

    // "{group} Summary Data ({scope})" (or "{group} Data ({scope})" when both
    // flags are false); printed on its own line when `print_flag` is set.
    static std::string print_title(const std::string& sub_group, const CommandOptions& options, bool print_flag = true,
                                   bool summary_flag = true);
    static std::string print_title(std::ostream& out, const std::string& sub_group, const CommandOptions& options,
                                   bool print_flag = true, bool summary_flag = true);

    // A line of `line_length` "-" and the description; nothing without one.
    static void print_description(std::ostream& out, size_t line_length,
                                  const std::optional<std::string>& description);
};

class LogPrinter {
public:
    static constexpr int TERMINAL_MIN_WIDTH = 80;

    explicit LogPrinter(SummaryResult summary);
    LogPrinter(SummaryResult summary, int terminal_width);

    // Terminal columns: COLUMNS when it holds a positive integer, else the
    // terminal on standard output, else 80.
    static int get_terminal_min_width();

    // Every non-empty category under its banner, every non-empty group with
    // its title and table.
    void generate_report(const CommandOptions& options) const;
    void generate_report(std::ostream& out, const CommandOptions& options) const;

    // One table, vertically ("Metric"/"Value") when it has a single data
    // row too wide for the terminal, else horizontally; then an empty line.
    void print_data(const std::string& table_name, const Table& table) const;
    void print_data(std::ostream& out, const std::string& table_name, const Table& table) const;

    int terminal_width() const { return width_; }

private:
    SummaryResult summary_;
    int width_;
    // Tables follow the terminal as it is when they are printed, unless the
    // printer was built for a given width.
    bool fixed_width_ = false;
};

}  // namespace ostprof::report
