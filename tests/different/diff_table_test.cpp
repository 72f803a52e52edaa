// The cell comparison: percent changes with their texts and colours, which
// of them reach the top diff and with what difference, the union of
// metrics, and the fixed row orders of the microarchitecture and top-down
// tables.
#include "different/diff_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "report/value_printer.h"
#include "utils/define_constant.h"

namespace ostprof::different {
namespace {

using DN = DataNameConstants;

// The colour constants are turned into strings so that the expected texts below can be joined with
// +.
const std::string kRed = std::string(RED);
const std::string kGreen = std::string(GREEN);
const std::string kReset = std::string(RESET);

// One row serves two tests: the text test checks plain and coloured, and the top diff test checks
// top_diff and difference.
struct ChangeCase {
    const char* name;
    Value before;
    Value after;
    std::string plain;      // the change without colour
    std::string coloured;   // the terminal form
    bool top_diff;          // reaches the top diff (a change of 50 % or more as shown)
    // Left empty when top_diff is false, since the test skips the row before comparing it.
    Value difference;       // its "Diff(value)" when it does
};

// The list is built on the first call and shared. Names must be unique because the top diff test
// uses them as metric names. Rounding comes before the threshold: 100000 to 149996 is 49.996 %,
// shown as +50.00%, and so it qualifies. From 1.004 to 3.0 the difference 1.996 becomes 2.0, while
// two integers keep their exact difference, here 49996.
const std::vector<ChangeCase>& change_cases() {
    static const std::vector<ChangeCase> cases = {
        {"zero to five is an infinite rise", 0, 5, "+inf%", kRed + "+inf%" + kReset, true, 5},
        {"halving reaches the top diff", 4, 2, "-50.00%", kGreen + "-50.00%" + kReset, true, 2},
        {"a 49 % rise does not", 4, 5.96, "+49.00%", kRed + "+49.00%" + kReset, false, {}},
        {"equal values", 7, 7, "+0.00%", "+0.00%", false, {}},
        {"zero and zero", 0, 0, "+0.00%", "+0.00%", false, {}},
        {"an integer equals its double", 12, 12.0, "+0.00%", "+0.00%", false, {}},
        {"small falls are not coloured", 100, 96.9, "-3.10%", "-3.10%", false, {}},
        {"just under 10 % stays plain", 1000, 1099, "+9.90%", "+9.90%", false, {}},
        {"10 % exactly is red", 10, 11, "+10.00%", kRed + "+10.00%" + kReset, false, {}},
        {"-10 % exactly is green", 10, 9, "-10.00%", kGreen + "-10.00%" + kReset, false, {}},
        {"two decimals rounded", 1000, 1123.45, "+12.35%", kRed + "+12.35%" + kReset, false, {}},
        {"a fall to zero", 2.5, 0.0, "-100.00%", kGreen + "-100.00%" + kReset, true, 2.5},
        {"doubles give a rounded difference", 1.004, 3.0, "+198.80%", kRed + "+198.80%" + kReset, true, 2.0},
        {"rounding to 50.00 % as shown counts", 100000, 149996, "+50.00%", kRed + "+50.00%" + kReset, true, 49996},
        {"missing before", "N/A", 3, "N/A", "N/A", false, {}},
        {"missing after", 3, "N/A", "N/A", "N/A", false, {}},
        {"equal texts", "Node 0", "Node 0", "+0.00%", "+0.00%", false, {}},
        {"different texts", "Node 0", "Node 1", "N/A", "N/A", false, {}},
        {"text against a number", "Node 0", 1, "N/A", "N/A", false, {}},
        {"number against a text", 1.5, "busy", "N/A", "N/A", false, {}},
    };
    return cases;
}

TEST(DiffPercent, ChangeTextsAndColours) {
    for (const ChangeCase& c : change_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get_diff_percent(c.before, c.after, false), c.plain);
        // Colour only wraps the same text, and from 10 % upwards: 10 to 11 is red and 10 to 9
        // green, while 1000 to 1099, at 9.90 %, stays plain. "N/A" has no colour.
        EXPECT_EQ(get_diff_percent(c.before, c.after, true), c.coloured);
    }
}

TEST(DiffPercent, NegativeBeforeAndHugeIntegersKeepTheirSign) {
    // The change is divided by the signed first value: (-2 - -4) / -4 = -0.5, so a rise from a
    // negative value shows as a fall.
    EXPECT_EQ(get_diff_percent(-4, -2, false), "-50.00%");
    // The difference of two integers beyond the double range is exact.
    const int64_t big = std::numeric_limits<int64_t>::max();
    // As doubles both values would round to the same number and the change would read +0.00%. The
    // integer difference of -1 keeps the minus sign, although the percentage itself rounds to
    // zero.
    EXPECT_EQ(get_diff_percent(big, big - 1, false), "-0.00%");
    EXPECT_EQ(get_diff_percent(big - 1, big - 1, false), "+0.00%");
    // A change from zero has no finite percentage; this checks only that the result is infinite,
    // not its sign.
    EXPECT_TRUE(std::isinf(*diff_percent_value(0.0, -1.0)));
}

TEST(TopDiff, EveryChangeCaseIsSelectedOrNotWithItsDifference) {
    // All cases as rows of one table, compared the way the tables are.
    MetricValues before;
    MetricValues after;
    for (const ChangeCase& c : change_cases()) {
        before.set(c.name, c.before);
        after.set(c.name, c.after);
    }
    DiffTableSet set;
    // The table is registered under the name also given to compare_dict_diff(), and that name is
    // expected in the first two columns of each selected row. The two columns differ only where a
    // group has several tables, as with IO_info below.
    set["CPU Metrics"].set("CPU_percent", DiffTable{DN::DEFAULT_TABLE_HEADER,
                                                    compare_dict_diff(before, after, "CPU_percent", false)});
    const std::vector<Row> top = select_top_diff(set);

    // The rows come ordered by difference and not by case, so they are looked up by their metric,
    // the third column.
    std::map<std::string, Row> by_metric;
    for (const Row& row : top) by_metric[row[2].as_string()] = row;
    size_t expected = 0;
    for (const ChangeCase& c : change_cases()) {
        SCOPED_TRACE(c.name);
        const auto it = by_metric.find(c.name);
        // Checked in both directions: a qualifying case must be present and any other must be
        // absent.
        ASSERT_EQ(it != by_metric.end(), c.top_diff);
        if (!c.top_diff) continue;
        ++expected;
        const Row& row = it->second;
        ASSERT_EQ(row.size(), top_diff_header().size());
        EXPECT_EQ(row[0], Value("CPU_percent"));
        EXPECT_EQ(row[1], Value("CPU_percent"));
        EXPECT_EQ(row[3], c.before);
        EXPECT_EQ(row[4], c.after);
        EXPECT_EQ(row[5], Value(c.plain));
        EXPECT_EQ(row[6], c.difference);  // an integer for two integers
    }
    // Only five rows per table group are kept, so this table must not hold
    // more qualifying cases than that.
    ASSERT_LE(expected, 5u);
    // The map would hide a metric selected twice, since the later row replaces the earlier one;
    // comparing the sizes catches that.
    EXPECT_EQ(top.size(), expected);
    // Largest difference first.
    for (size_t i = 1; i < top.size(); ++i) EXPECT_GE(*top[i - 1][6].number(), *top[i][6].number());
}

// A table of one metric per (before, after) pair.
DiffTable table_of(const std::vector<std::pair<double, double>>& pairs, const std::string& name) {
    MetricValues before;
    MetricValues after;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Metrics are numbered from m0 in each table, so the same name occurs in several tables
        // and a row is identified by its table and metric together.
        before.set("m" + std::to_string(i), pairs[i].first);
        after.set("m" + std::to_string(i), pairs[i].second);
    }
    return DiffTable{DN::DEFAULT_TABLE_HEADER, compare_dict_diff(before, after, name, false)};
}

TEST(TopDiff, FivePerTableGroupAndGroupsStayTogether) {
    DiffTableSet set;
    // Six qualifying rows in tables whose names start with "IO_info", with
    // absolute differences 10, 60, 30, 50, 20 and 40.
    set["IO Metrics"].set("IO_info Summary", table_of({{10, 20}, {10, 70}}, "IO_info Summary"));
    set["IO Metrics"].set("IO_info IO Device sda", table_of({{30, 60}, {50, 100}}, "IO_info IO Device sda"));
    set["IO Metrics"].set("IO_info IO Device sdb", table_of({{20, 40}, {40, 80}}, "IO_info IO Device sdb"));
    // Another group with a difference between the largest and the smallest
    // kept IO_info row, and one below the threshold.
    set["Net Metrics"].set("Net_info Summary", table_of({{45, 0}, {100, 101}}, "Net_info Summary"));

    // The six IO_info rows are spread over three tables but share one limit of five, so the one
    // with difference 10 is dropped. In Net_info, 45 to 0 is a fall of 100 % with the absolute
    // difference 45, and 100 to 101 is only 1 %.
    const std::vector<Row> top = select_top_diff(set);
    std::vector<std::pair<std::string, double>> got;
    for (const Row& row : top) got.emplace_back(row[0].as_string(), *row[6].number());
    // Sorted by difference alone, 45 would stand between 50 and 40. It comes last because the
    // group with the largest row, 60, is listed completely first.
    const std::vector<std::pair<std::string, double>> expected = {
        {"IO_info", 60}, {"IO_info", 50}, {"IO_info", 40}, {"IO_info", 30}, {"IO_info", 20}, {"Net_info", 45}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(top[0][1], Value("IO_info Summary"));
    // The second pair of the summary table, 10 to 70, gives the difference 60.
    EXPECT_EQ(top[0][2], Value("m1"));
}

TEST(TopDiff, KeepFirstNGroupsByFirstAppearance) {
    const std::vector<Row> rows = {{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"b", 5}, {"a", 6}};
    // With a limit of 2 the third "a" row, 6, is dropped. Groups follow their first appearance,
    // and the rows inside a group keep their input order.
    EXPECT_EQ(keep_first_n_elements(rows, 2), (std::vector<Row>{{"a", 1}, {"a", 3}, {"b", 2}, {"b", 5}, {"c", 4}}));
}

// CPU-NUM differs between the sides (2 and 3) and still gives no row. The first side's metrics
// come first in their own order, then those found only in the second, so z is last although it was
// set first there.
TEST(CompareTables, UnionOfMetricsWithMissingSidesAndNoCpuCount) {
    MetricValues before;
    before.set("x", 1);
    before.set("CPU-NUM", 2);
    before.set("y", 2.5);
    MetricValues after;
    after.set("z", 4);
    after.set("y", 2.5);
    after.set("CPU-NUM", 3);
    const std::vector<Row> rows = compare_dict_diff(before, after, "OS Metrics", false);
    EXPECT_EQ(rows, (std::vector<Row>{{"x", 1, "N/A", "N/A"}, {"y", 2.5, 2.5, "+0.00%"}, {"z", "N/A", 4, "N/A"}}));
    // The union does not sort: "b" stays before "a", and the repeated "a" is not added again.
    EXPECT_EQ(get_union_set({"b", "a"}, {"c", "a", "d"}), (std::vector<std::string>{"b", "a", "c", "d"}));
}

// The table name selects the ordering rule; given is the order in which the names arrive, and
// expected is the order after sorting.
struct OrderCase {
    const char* name;
    std::string table;
    std::vector<std::string> given;
    std::vector<std::string> expected;
};

TEST(CompareTables, FixedRowOrders) {
    // Names without a fixed place follow the known ones in name order, such as "L1 loads" before
    // "zeta". The two leading spaces of a top-down name are part of it and mark a lower level;
    // they must be written exactly so in both lists.
    const std::vector<OrderCase> cases = {
        {"Ostrel microarchitecture metrics in summary order",
         DN::COMMON_MICROARCH,
         {"IPC", "INSTRUCTIONS", "MPKI", "BPKI", "L1D MPKI", "L1I MPKI", "L2D MPKI", "L2I MPKI", "DTLB MPKI",
          "ITLB MPKI"},
         {"IPC", "MPKI", "BPKI", "L1D MPKI", "L1I MPKI", "L2D MPKI", "L2I MPKI", "DTLB MPKI", "INSTRUCTIONS",
          "ITLB MPKI"}},
        {"x86 microarchitecture metrics",
         DN::COMMON_MICROARCH,
         {"IPC", "INSTRUCTIONS", "MPKI", "BPKI", "L1D MPKI", "L1I MPKI", "L2 MPKI", "DTLB MPKI", "ITLB MPKI"},
         {"IPC", "MPKI", "BPKI", "L1D MPKI", "L1I MPKI", "L2 MPKI", "DTLB MPKI", "INSTRUCTIONS", "ITLB MPKI"}},
        {"path length, lower-case levels and names outside the rules",
         DN::COMMON_MICROARCH,
         {"zeta", "l3 MPKI", "PATH LENGTH", "L2D MPKI", "IPC per core", "BPKI", "IPC", "L1 loads"},
         {"IPC", "IPC per core", "PATH LENGTH", "BPKI", "L2D MPKI", "l3 MPKI", "L1 loads", "zeta"}},
        {"top-down levels under their parents",
         DN::TOPDOWN,
         {"  Memory Bound(%)", "Backend Bound(%)", "  Fetch Latency Bound(%)", "Retiring(%)",
          "  Machine Clears(%)", "Frontend Bound(%)", "  Core Bound(%)", "Bad Speculation(%)",
          "  Branch Mispredicts(%)", "  Fetch Bandwidth Bound(%)"},
         {"Retiring(%)", "Frontend Bound(%)", "  Fetch Bandwidth Bound(%)", "  Fetch Latency Bound(%)",
          "Bad Speculation(%)", "  Branch Mispredicts(%)", "  Machine Clears(%)", "Backend Bound(%)",
          "  Core Bound(%)", "  Memory Bound(%)"}},
        {"top-down names outside the list go last, by name",
         DN::TOPDOWN,
         {"SMT Contention(%)", "  Resource Bound(%)", "Backend Bound(%)", "Retiring(%)"},
         {"Retiring(%)", "Backend Bound(%)", "  Resource Bound(%)", "SMT Contention(%)"}},
        {"other tables keep the union's order",
         "CPU_percent",
         {"%user", "%idle", "%system"},
         {"%user", "%idle", "%system"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sort_table_with_ordering(c.given, c.table), c.expected);
        // The comparison rows follow the same order.
        MetricValues values;
        // Both sides get the same values, so the union is the given list and only the ordering can
        // change the rows.
        for (const auto& name : c.given) values.set(name, 1);
        std::vector<std::string> rows;
        for (const Row& row : compare_dict_diff(values, values, c.table, false)) rows.push_back(row[0].as_string());
        EXPECT_EQ(rows, c.expected);
    }
}

}  // namespace
}  // namespace ostprof::different
