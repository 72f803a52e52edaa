/*
 * Compares two runs' metrics and picks out the largest changes. compare_dict_diff joins the names
 * of both runs, orders them for the tables with a fixed order and builds rows of metric, before,
 * after and change text. select_top_diff later reads those rows back by column position and parses
 * the change text again, so the row layout and the text format of get_diff_percent are shared
 * between them. It needs tables built without colour, since the colour marks would keep the text
 * from being parsed.
 */
#include "different/diff_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "utils/define_constant.h"
#include "utils/number_format.h"

namespace ostprof::different {

bool is_na(const Value& v) { return v.is_string() && v.as_string() == DataNameConstants::NA; }

namespace {

using DN = DataNameConstants;

// A change at least this large (in percent, either way) is a top diff.
constexpr double kTopDiffThreshold = 50.0;
// Rows kept per table group in the top diff.
constexpr size_t kTopDiffPerGroup = 5;
// A change at least this large (either way) is coloured on the terminal.
constexpr double kColourThreshold = 10.0;

// Booleans take part in comparisons as the integers 1 and 0.
bool has_number(const Value& v) { return v.is_number() || v.is_bool(); }

int64_t as_integer(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }
bool is_integer(const Value& v) { return v.is_int() || v.is_bool(); }

// The first word of a text: what precedes its first run of whitespace,
// leading whitespace skipped.
std::string_view first_word(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_first_of(" \t\n\r\f\v", start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Sort key of a metric of one of the ordered tables: a rank, a sub-rank
// and the name.
using OrderKey = std::tuple<int, int, std::string>;

// Tuples compare from left to right: the rank places the group, the sub-rank orders the cache
// levels, and the name settles ties, which makes the order independent of the input.
OrderKey microarch_key(const std::string& name) {
    if (starts_with(name, "IPC")) return {0, 0, name};
    if (name == "PATH LENGTH") return {1, 0, name};
    if (name == "MPKI") return {2, 0, name};
    if (name == "BPKI") return {3, 0, name};
    const std::string_view word = first_word(name);
    if (name.find("MPKI") != std::string::npos && !word.empty() && (word.front() == 'L' || word.front() == 'l')) {
        // The cache level: the digit after the "L" of "L1D", "L2".
        const int level = word.size() > 1 ? static_cast<unsigned char>(word[1]) : 0;
        // The level is a character code, not a number, because only the order matters: '1' is 49
        // and '2' is 50. A word such as "LLC" yields 'L', 76, and so sorts after the digits.
        return {4, level, name};
    }
    return {5, 0, name};
}

// The two leading spaces of the sub-levels are part of the names and must match exactly.
OrderKey topdown_key(const std::string& name) {
    static const std::vector<std::pair<std::string, int>> exact = {
        {"Retiring(%)", 0},          {"Frontend Bound(%)", 1},    {"Bad Speculation(%)", 3},
        {"  Branch Mispredicts(%)", 4}, {"  Machine Clears(%)", 5}, {"Backend Bound(%)", 6},
        {"  Core Bound(%)", 7},      {"  Memory Bound(%)", 8}};
    for (const auto& [metric, rank] : exact) {
        if (name == metric) return {rank, 0, name};
    }
    // Rank 2 is left free in the list above for these names, which puts them right after "Frontend
    // Bound(%)". Unknown metrics follow at rank 9, sorted by name.
    if (starts_with(name, "  Fetch")) return {2, 0, name};
    return {9, 0, name};
}

// |after - before| rounded to 2 decimals: an integer for two integers.
Value absolute_difference(const Value& before, const Value& after) {
    if (is_integer(before) && is_integer(after)) {
        // The difference of two 64-bit integers can need 65 bits, so it is taken in 128 bits and
        // becomes a double when it does not fit back.
        const __int128 d = static_cast<__int128>(as_integer(after)) - as_integer(before);
        const __int128 magnitude = d < 0 ? -d : d;
        if (magnitude <= std::numeric_limits<int64_t>::max()) return Value(static_cast<int64_t>(magnitude));
        return Value(static_cast<double>(magnitude));
    }
    return Value(round_half_even(std::fabs(*after.number() - *before.number()), 2));
}

// The number a change text shows: "+12.35%" is 12.35, "+inf%" infinity.
std::optional<double> shown_change(const std::string& text) {
    if (text.empty() || text.back() != '%') return std::nullopt;
    const std::string number = text.substr(0, text.size() - 1);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The whole text before the "%" has to be a number; leftover characters or no digits at all
    // give nothing. Coloured text already fails the test for the final "%", as it ends with the
    // reset mark.
    if (end == number.c_str() || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> diff_percent_value(const Value& before, const Value& after) {
    if (is_na(before) || is_na(after)) return std::nullopt;
    if (has_number(before) && has_number(after)) {
        if (is_integer(before) && is_integer(after)) {
            const int64_t b = as_integer(before);
            const int64_t a = as_integer(after);
            // Equality is tested before the zero check, so that 0 to 0 is no change and not
            // infinity.
            if (a == b) return 0.0;
            if (b == 0) return std::numeric_limits<double>::infinity();
            // The difference of two integers is exact before it is divided.
            const __int128 d = static_cast<__int128>(a) - b;
            // From 200 to 150, d is -50 and the result -25.
            return static_cast<double>(d) / static_cast<double>(b) * 100.0;
        }
        const double b = *before.number();
        const double a = *after.number();
        if (a == b) return 0.0;
        if (b == 0.0) return std::numeric_limits<double>::infinity();
        return (a - b) / b * 100.0;
    }
    // Texts (a NUMA label, say) compare as equal or not at all; a text
    // against a number has no change to show.
    if (!has_number(before) && !has_number(after) && before == after) return 0.0;
    return std::nullopt;
}

std::string get_diff_percent(const Value& before, const Value& after, bool colour) {
    const std::optional<double> change = diff_percent_value(before, after);
    if (!change) return DN::NA;
    // Large enough for any double: the longest has 309 digits before the point, plus sign, two
    // decimals and "%".
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%+.2f%%", *change);
    std::string text = buffer;
    // The thresholds test the unrounded change: 9.996 is printed as +10.00% but gets no colour. An
    // infinite change is red.
    if (colour && *change >= kColourThreshold) return std::string(RED) + text + std::string(RESET);
    if (colour && *change <= -kColourThreshold) return std::string(GREEN) + text + std::string(RESET);
    return text;
}

std::vector<std::string> get_union_set(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    // The map serves as a set that remembers the order of first insertion: a, b and b, c give a,
    // b, c. The stored true is not read.
    OrderedMap<bool> seen;
    for (const auto& name : before) seen[name] = true;
    for (const auto& name : after) seen[name] = true;
    return seen.keys();
}

bool has_fixed_ordering(const std::string& table_name) {
    return table_name == DN::COMMON_MICROARCH || table_name == DN::TOPDOWN;
}

std::vector<std::string> sort_table_with_ordering(std::vector<std::string> names, const std::string& table_name) {
    OrderKey (*key)(const std::string&) = nullptr;
    if (table_name == DN::COMMON_MICROARCH) key = microarch_key;
    if (table_name == DN::TOPDOWN) key = topdown_key;
    // A table without a fixed order keeps its names as they came.
    if (key == nullptr) return names;
    std::vector<std::pair<OrderKey, std::string>> keyed;
    keyed.reserve(names.size());
    // The key holds its own copy of the name and is complete before the string is moved into the
    // pair.
    for (auto& name : names) keyed.emplace_back(key(name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // The strings left in names have been moved from, so they are cleared before the sorted ones
    // go back in.
    names.clear();
    for (auto& entry : keyed) names.push_back(std::move(entry.second));
    return names;
}

std::vector<Row> compare_dict_diff(const MetricValues& before_map, const MetricValues& after_map,
                                   const std::string& table_name, bool colour) {
    std::vector<std::string> names = get_union_set(before_map.keys(), after_map.keys());
    if (has_fixed_ordering(table_name)) names = sort_table_with_ordering(std::move(names), table_name);
    std::vector<Row> rows;
    rows.reserve(names.size());
    for (const auto& name : names) {
        if (name == DN::CPU_NUM) continue;
        const Value* before = before_map.find(name);
        const Value* after = after_map.find(name);
        // A metric that one run lacks becomes "N/A" on that side, which in turn makes its change
        // "N/A".
        Value before_value = before ? *before : Value(DN::NA);
        Value after_value = after ? *after : Value(DN::NA);
        // The change has to be computed before the next statement moves both values into the row.
        std::string change = get_diff_percent(before_value, after_value, colour);
        rows.push_back(Row{Value(name), std::move(before_value), std::move(after_value), Value(std::move(change))});
    }
    return rows;
}

const std::vector<std::string>& top_diff_header() {
    static const std::vector<std::string> header = {
        "Table Group", "Metric Type/Metric Device", "Metric", "Before", "After", "Diff", "Diff(value)"};
    return header;
}

std::vector<Row> keep_first_n_elements(const std::vector<Row>& rows, size_t n) {
    OrderedMap<std::vector<Row>> groups;
    for (const Row& row : rows) {
        // Rows without cells are grouped under the empty text. Since the first n rows of a group
        // survive, the caller decides by its sorting which ones those are.
        std::vector<Row>& kept = groups[row.empty() ? std::string() : row.front().to_text()];
        if (kept.size() < n) kept.push_back(row);
    }
    std::vector<Row> out;
    for (const auto& [group, kept] : groups) out.insert(out.end(), kept.begin(), kept.end());
    return out;
}

std::vector<Row> select_top_diff(const DiffTableSet& sys_tables) {
    std::vector<Row> collected;
    for (const auto& [group, tables] : sys_tables) {
        for (const auto& [table_name, table] : tables) {
            for (const Row& row : table.data) {
                if (row.size() < 4 || !row[3].is_string()) continue;
                const std::string& change_text = row[3].as_string();
                if (change_text == DN::NA) continue;
                const std::optional<double> change = shown_change(change_text);
                // The test uses the rounded number as shown, so 49.996, printed as +50.00%,
                // counts. The negated comparison also drops a NaN.
                if (!change || !(std::fabs(*change) >= kTopDiffThreshold)) continue;
                // Only numbers change by a percentage; equal texts show 0.
                if (!has_number(row[1]) || !has_number(row[2])) continue;
                // The group is the table name up to its first space, or the whole name if it has
                // none. The difference goes into column 6, which the sort below reads.
                collected.push_back(Row{Value(std::string(table_name.substr(0, table_name.find(' ')))),
                                        Value(table_name), row[0], row[1], row[2], row[3],
                                        absolute_difference(row[1], row[2])});
            }
        }
    }
    // Sorting has to precede the cut to 5 rows per group. It goes by absolute difference, not
    // percentage: 100 to 160 (+60%, difference 60) comes before 1 to 3 (+200%, difference 2).
    std::stable_sort(collected.begin(), collected.end(),
                     [](const Row& x, const Row& y) { return *x[6].number() > *y[6].number(); });
    return keep_first_n_elements(collected, kTopDiffPerGroup);
}

}  // namespace ostprof::different
