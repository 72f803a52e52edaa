// Comparing two flattened tables cell by cell: the percent change of a
// metric from Before to After with its terminal colour, the rows of a
// comparison table (the union of both runs' metrics, in a fixed order for
// the microarchitecture and top-down tables), and the "Top diff" selection
// of the largest changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "different/metric_summary.h"
#include "different/ordered_map.h"
#include "utils/value.h"

namespace ostprof::different {

// A comparison table: column titles and rows.
struct DiffTable {
    std::vector<std::string> header;
    std::vector<Row> data;

    friend bool operator==(const DiffTable&, const DiffTable&) = default;
};

// Group name to table name to comparison table.
using DiffTableSet = OrderedMap<OrderedMap<DiffTable>>;

// Colour marks of a terminal cell: red for a rise of 10 % or more, green
// for a fall of 10 % or more.
inline constexpr std::string_view RED = "\x1b[31m";
inline constexpr std::string_view GREEN = "\x1b[32m";
inline constexpr std::string_view RESET = "\x1b[0m";

// The percent change from `before` to `after`, or nothing when it has none:
// either side "N/A", or texts that differ, or a text against a number.
// Equal values (equal texts included) give 0; a change from 0 gives
// positive infinity.
// A cell that holds the "N/A" text of a missing value.
bool is_na(const Value& v);

std::optional<double> diff_percent_value(const Value& before, const Value& after);

// The change as the tables show it: explicit sign, two decimals and "%"
// (+0.00%, -3.10%, +inf%), or "N/A". With `colour` a change of 10 or more
// is wrapped in red and one of -10 or less in green.
std::string get_diff_percent(const Value& before, const Value& after, bool colour);

// Before's keys in order, then After's keys that Before does not have.
std::vector<std::string> get_union_set(const std::vector<std::string>& before, const std::vector<std::string>& after);

// Tables whose rows follow a fixed metric order rather than the union's.
bool has_fixed_ordering(const std::string& table_name);

// `names` in the fixed order of `table_name` ("Common Microarchitecture
// Metrics": IPC, PATH LENGTH, MPKI, BPKI, the cache levels by number, then
// the rest by name; "Topdown": the levels under their parents); other
// tables' names are returned unchanged.
std::vector<std::string> sort_table_with_ordering(std::vector<std::string> names, const std::string& table_name);

// The rows [metric, Before or "N/A", After or "N/A", change] of one table,
// "CPU-NUM" left out.
std::vector<Row> compare_dict_diff(const MetricValues& before_map, const MetricValues& after_map,
                                   const std::string& table_name, bool colour);

// Header of the "Top diff" table.
const std::vector<std::string>& top_diff_header();

// Keeps the first `n` rows of each value of the first column: groups in
// order of their first row, each group's rows together.
std::vector<Row> keep_first_n_elements(const std::vector<Row>& rows, size_t n);

// The "Top diff" rows of the uncoloured system tables: every change of 50 %
// or more (as shown, infinity included), largest absolute difference first,
// at most 5 per table group (the first word of the table name).
std::vector<Row> select_top_diff(const DiffTableSet& sys_tables);

}  // namespace ostprof::different
