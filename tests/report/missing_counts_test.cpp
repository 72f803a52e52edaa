// Counts the machine could not take (stored as null) stay missing through
// the report: in column totals, in the figures that need them (IPC, misses
// per thousand instructions, top-down shares, instruction mix) and in the
// time series, while the figures that do not need them are computed as
// usual. An event that is simply not in a table still counts 0.
#include <gtest/gtest.h>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/data_processing/time_series_metrics_processor.h"
#include "report/result_builders.h"
#include "utils/define_constant.h"
#include "utils/normalized_topdown.h"

namespace ostprof::report {
namespace {

using namespace test_results;
using Strings = std::vector<std::string>;

// An absent value, which is how a stored null reads. It differs from Value(0), and the tests tell
// the two apart with is_absent().
const Value MISSING{Absent{}};

// The OstrelT5B counts of one core and interval of the simulated machine:
// IPC 1.5, top-down 25 / 20 (10, 10) / 6.25 (5, 1.25) / 48.75 (23.75, 25).
EventCounts t5b_counts() {
    // IPC is 6,000,000 / 4,000,000 = 1.5. The four main shares add up to 100 (25 + 20 + 6.25 +
    // 48.75) and each split adds up to its parent. The tests below expect exact figures from these
    // counts, so a changed count means working those lists out again.
    return {{"cpu_cycles", Value(4000000)},   {"inst_retired", Value(6000000)}, {"inst_spec", Value(7500000)},
            {"r2011", Value(4800000)},        {"r2012", Value(400000)},         {"r2010", Value(10000)},
            {"br_mis_pred", Value(40000)},    {"r7001", Value(1950000)},        {"r7005", Value(800000)},
            {"r7006", Value(200000)},         {"instructions", Value(6000000)}, {"cache-misses", Value(60000)},
            {"branch-misses", Value(30000)},  {"l1d_cache_refill", Value(120000)}, {"l1i_cache_refill", Value(48000)},
            {"r102f", Value(12000)},          {"l2d_cache_refill", Value(24000)}, {"l2i_cache_refill", Value(6000)},
            {"dTLB-load-misses", Value(3000)}, {"iTLB-load-misses", Value(1200)}};
}

// Each number becomes a double. A list with an integer cell, such as the instruction count among
// the basic figures, is spelled out as Values instead.
std::vector<Value> values(const std::vector<double>& numbers) {
    std::vector<Value> out;
    for (double d : numbers) out.emplace_back(d);
    return out;
}

TEST(MissingCounts, ValueSumOfOnlyMissingCellsIsMissingAndNumbersWin) {
    ValueSum all_missing;
    all_missing.add(MISSING);
    all_missing.add(MISSING);
    EXPECT_TRUE(all_missing.value_or_missing().is_absent());
    // The plain sum keeps its old meaning.
    EXPECT_EQ(all_missing.value(), Value(0));

    ValueSum mixed;
    mixed.add(MISSING);
    mixed.add(Value(3));
    EXPECT_EQ(mixed.value_or_missing(), Value(3));

    // With nothing added the sum is 0, not missing: it takes at least one missing cell and no
    // number at all to make the result missing.
    EXPECT_EQ(ValueSum().value_or_missing(), Value(0));
}

TEST(MissingCounts, TopDownLosesOnlyTheSharesThatNeedTheMissingEvent) {
    const int t5b = CpuTypeNumber::OstrelT5B;
    const auto complete = NormalizedTopdown::calculate_new_topdown_statistic_metric(t5b_counts(), t5b, false);
    // The cases below refer to these positions: 0 retiring, 1 with its split 2 and 3, 4 with 5 and
    // 6, 7 with 8 and 9.
    ASSERT_EQ(complete.second, values({25, 20, 10, 10, 6.25, 5, 1.25, 48.75, 23.75, 25}));

    struct Case {
        const char* event;
        // Which of the ten shares become missing.
        std::vector<size_t> missing;
    };
    // An event behind one split takes both halves away but leaves the parent: without r2012 the
    // shares 2 and 3 go while 1 stays 20. The first three events take all ten shares, retiring
    // included.
    const Case cases[] = {
        {"cpu_cycles", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"inst_spec", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"r2011", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // the fetch bubble
        {"r2012", {2, 3}},                          // fetch latency and bandwidth
        {"r2010", {5, 6}},                          // mispredicts and machine clears
        {"br_mis_pred", {5, 6}},
        {"r7001", {8, 9}},  // core and memory bound
        {"r7006", {8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EventCounts counts = t5b_counts();
        // The key stays in the map with an absent value. Erasing it would test the other
        // situation, an event that is not in the table and counts 0.
        counts[c.event] = MISSING;
        const auto pair = NormalizedTopdown::calculate_new_topdown_statistic_metric(counts, t5b, false);
        EXPECT_EQ(pair.first, complete.first);
        // The loop uses positions of one list to index the other, so a difference in size has to
        // stop the test here.
        ASSERT_EQ(pair.second.size(), complete.second.size());
        for (size_t i = 0; i < pair.second.size(); ++i) {
            const bool expected_missing =
                std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end();
            if (expected_missing) {
                EXPECT_TRUE(pair.second[i].is_absent()) << pair.first[i];
            } else {
                EXPECT_EQ(pair.second[i], complete.second[i]) << pair.first[i];
            }
        }
    }
}

TEST(MissingCounts, ResourceStallsMissingOnOstrelT5LoseTheBackendSplitOnly) {
    // On this model there are eleven shares, with the backend share at 7 and its split at 8 to 10.
    // The main shares are 37.5 + 20 + 12.5 + 30 = 100; r7000 is in the map but holds no number.
    EventCounts counts = {{"cpu_cycles", Value(4000000)}, {"inst_retired", Value(6000000)},
                          {"inst_spec", Value(8000000)},  {"fetch_bubble", Value(3200000)},
                          {"r201d", Value(400000)},       {"r2013", Value(10000)},
                          {"br_mis_pred", Value(40000)},  {"r7001", Value(2000000)},
                          {"r7004", Value(600000)},       {"r7005", Value(200000)},
                          {"r7000", MISSING}};
    const auto pair = NormalizedTopdown::calculate_new_topdown_statistic_metric(counts, CpuTypeNumber::OstrelT5, false);
    // Checked before begin() + 8 is formed, which would run past the end of a shorter list.
    ASSERT_EQ(pair.second.size(), 11u);
    EXPECT_EQ(std::vector<Value>(pair.second.begin(), pair.second.begin() + 8),
              values({37.5, 20, 10, 10, 12.5, 10, 2.5, 30}));
    for (size_t i = 8; i < 11; ++i) EXPECT_TRUE(pair.second[i].is_absent()) << pair.first[i];
    // Not counted on OstrelT5C at all (no such column): it counts 0, as before.
    counts.erase("r7000");
    // The same counts with the key gone: the share at 10, missing a moment ago, is now the number
    // 0.0.
    const auto t5 = NormalizedTopdown::calculate_new_topdown_statistic_metric(counts, CpuTypeNumber::OstrelT5, false);
    EXPECT_EQ(t5.second[10], Value(0.0));
}

TEST(MissingCounts, BasicFiguresMissOnlyWhereTheirEventsAre) {
    const int t5b = CpuTypeNumber::OstrelT5B;
    const auto complete = NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(t5b_counts(), t5b, false);
    // Misses are per thousand of the 6,000,000 instructions: 60,000 cache misses give 10.0 and
    // 1,200 iTLB misses give 0.2. The L1I figure is (48,000 - 12,000) / 6,000 = 6.0.
    ASSERT_EQ(complete.second, (std::vector<Value>{Value(1.5), Value(6000000), Value(10.0), Value(5.0), Value(20.0),
                                                   Value(6.0), Value(4.0), Value(1.0), Value(0.5), Value(0.2)}));
    struct Case {
        const char* event;
        std::vector<size_t> missing;
    };
    // Every figure needs the instruction count, IPC and the count itself included, while cycles
    // matter to IPC alone.
    const Case cases[] = {
        {"instructions", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"cpu_cycles", {0}},
        {"cache-misses", {2}},
        {"r102f", {5}},  // L1I on OstrelT5B takes the prefetch refills off
        {"iTLB-load-misses", {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EventCounts counts = t5b_counts();
        counts[c.event] = MISSING;
        const auto pair = NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(counts, t5b, false);
        for (size_t i = 0; i < pair.second.size(); ++i) {
            const bool expected_missing =
                std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end();
            // Compared in both directions, so a figure that goes missing without need fails just
            // like one that is computed from a missing count.
            EXPECT_EQ(pair.second[i].is_absent(), expected_missing) << pair.first[i];
            if (!expected_missing) {
                EXPECT_EQ(pair.second[i], complete.second[i]) << pair.first[i];
            }
        }
    }
}

EventCounts mix_totals() {
    // Shares are taken of the 8,000 in inst_spec: ldst_spec gives 2,400 / 8,000 = 30 percent. The
    // three branch events add up to 640, or 8 percent, and the three barrier events to 80, or 1
    // percent.
    return {{"inst_spec", Value(8000)}, {"inst_retired", Value(6000)}, {"ld_spec", Value(1600)},
            {"st_spec", Value(800)},    {"ldst_spec", Value(2400)},    {"dp_spec", Value(2000)},
            {"ase_spec", Value(400)},   {"vfp_spec", Value(400)},      {"crypto_spec", Value(80)},
            {"br_immed_spec", Value(480)}, {"br_return_spec", Value(80)}, {"br_indirect_spec", Value(80)},
            {"isb_spec", Value(16)},    {"dsb_spec", Value(24)},       {"dmb_spec", Value(40)}};
}

TEST(MissingCounts, InstructionMixIsMissingWithAMainRowsEventAndLoadStoreWithTheirOwn) {
    const Table complete = StatisticalValueCalculation::calculate_instruction_distribution(mix_totals());
    // Row 0 of the table holds the column names, row 1 the shares. The last 25 agrees with (8,000
    // - 6,000) / 8,000, the instructions speculated but not retired.
    ASSERT_EQ(complete.at(1), values({30, 20, 10, 25, 5, 5, 1, 8, 6, 1, 1, 1, 0.2, 0.3, 0.5, 25}));

    // The total, a row with a single event, one part of the branch sum, one part of the barrier
    // sum and the retired count: losing any of them empties the whole row of shares.
    for (const char* event : {"inst_spec", "dp_spec", "br_return_spec", "dmb_spec", "inst_retired"}) {
        SCOPED_TRACE(event);
        EventCounts totals = mix_totals();
        totals[event] = MISSING;
        const Table table = StatisticalValueCalculation::calculate_instruction_distribution(totals);
        // Without the size check an empty row would pass the loop below.
        ASSERT_EQ(table.at(1).size(), 16u);
        for (const Value& v : table[1]) EXPECT_TRUE(v.is_absent());
    }
    EventCounts totals = mix_totals();
    totals["st_spec"] = MISSING;
    const Table table = StatisticalValueCalculation::calculate_instruction_distribution(totals);
    for (size_t i = 0; i < 16; ++i) {
        // Load and store go missing together although ld_spec is still there. Their common row at
        // 0 stays 30, since it comes from ldst_spec.
        if (i == 1 || i == 2) {
            EXPECT_TRUE(table[1][i].is_absent()) << i;
        } else {
            EXPECT_EQ(table[1][i], complete[1][i]) << i;
        }
    }
}

TEST(MissingCounts, SummaryAndTimeSeriesOfAStoredNullColumnShowItMissing) {
    ResultDocument doc = make_document("T5", {"collect", "-d", "2"});
    // Two cores, two timestamps; r7000 could not be counted.
    auto rows = [](double) {
        // The cells follow the header given to make_table below, with r7000 last. The numbers are
        // those of the OstrelT5 test above, so the same shares are expected.
        return std::vector<Row>{
            {Value("cpu0"), Value(4000000), Value(6000000), Value(3200000), Value(8000000), Value(400000), Value(10000),
             Value(2000000), Value(600000), Value(200000), Value(40000), MISSING},
            {Value("cpu1"), Value(4000000), Value(6000000), Value(3200000), Value(8000000), Value(400000), Value(10000),
             Value(2000000), Value(600000), Value(200000), Value(40000), MISSING}};
    };
    put(doc, "CPU Metrics",
        make_table("Topdown",
                   {"CPU", "cpu_cycles", "inst_retired", "fetch_bubble", "inst_spec", "r201d", "r2013", "r7001",
                    "r7004", "r7005", "br_mis_pred", "r7000"},
                   {{kT0, rows(kT0)}, {kT0 + 1, rows(kT0 + 1)}}));

    const SummaryResult summary = SummaryMetricsProcessor(doc, test_resolver).processing_summary_data();
    const Table& topdown = summary.at(0).second.at(0).second;
    ASSERT_EQ(topdown.at(0).at(0), Value("Retiring(%)"));
    // Both cores hold the same counts at both timestamps, so combining them leaves the ratios as
    // they are for one core.
    EXPECT_EQ(topdown[1][0], Value(37.5));
    EXPECT_EQ(topdown[1][7], Value(30.0));
    EXPECT_TRUE(topdown[1][8].is_absent());
    EXPECT_TRUE(topdown[1][10].is_absent());

    const auto [series, devices] =
        TimeSeriesMetricsProcessor(doc, CommandOptions(doc), false, test_resolver).processing_micro_and_macro_data();
    // Points into series, which lives until the end of the test. It stays null when no table is
    // called "Topdown", and the assertion below stops before it is used.
    const Table* per_time = nullptr;
    for (const auto& [category, tables] : series) {
        for (const auto& [name, table] : tables) {
            if (name == "Topdown") per_time = &table;
        }
    }
    ASSERT_NE(per_time, nullptr);
    // The column names and one row per timestamp: the two cores are combined, not listed apart.
    ASSERT_EQ(per_time->size(), 3u);
    for (size_t r = 1; r < 3; ++r) {
        // Two columns come before the shares here, so share 0 is at 2 and share 8 at 2 + 8.
        EXPECT_EQ((*per_time)[r][2], Value(37.5));
        EXPECT_TRUE((*per_time)[r][2 + 8].is_absent());
    }
}

}  // namespace
}  // namespace ostprof::report
