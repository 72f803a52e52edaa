/*
 * Checks how NormalizedTopdown turns raw event counts into named percentages and per-thousand
 * rates. Level one is clamped at zero and scaled to a sum of 100, then each level-two group is
 * scaled to its parent. Names and values come back as two parallel vectors, with CPU-NUM appended
 * when the counts hold it. For x86 the figures come from a calculator passed in by the caller.
 */
#include "utils/normalized_topdown.h"

#include <gtest/gtest.h>

#include "report/value_printer.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using T = CpuTypeNumber;

double number(const Value& v) { return v.number().value(); }

TEST(LaunchUnits, FollowThePipelineWidthOfEachModel) {
    const std::vector<std::pair<int, int>> cases = {
        {T::OstrelT5, 4},     {T::OstrelT5F, 4},  {T::OstrelT5B, 6},   {T::OstrelT5E, 6}, {T::OstrelT5C, 8},
        {T::OstrelT5G, 8},    {T::TypeIntelX86, 4}, {T::TypeAMDX86, 6}, {T::LARK_BOARD, 0}, {T::OTHER, 0}};
    // Models without a known width give 0 units, so callers must be ready for a zero divisor.
    for (auto [type, units] : cases) EXPECT_EQ(get_launch_units(type), units) << type;
}

TEST(TopdownStatistic, AllZeroCountsLeaveBackendBoundAsTheRemainder) {
    struct Case {
        int type;
        size_t rows;
    };
    for (Case c : {Case{T::OstrelT5, 11}, Case{T::OstrelT5B, 10}, Case{T::OstrelT5G, 10}, Case{T::OstrelT5C, 11}}) {
        MetricPair pair = NormalizedTopdown::calculate_new_topdown_statistic_metric({}, c.type, false);
        ASSERT_EQ(pair.first.size(), c.rows);
        ASSERT_EQ(pair.second.size(), c.rows);
        for (size_t i = 0; i < c.rows; ++i) {
            // Nothing to divide: integer zeros, and the integer remainder 100.
            EXPECT_EQ(pair.second[i], Value(i == 7 ? 100 : 0)) << c.type << " row " << i;
        }
        // The model decides between two name lists of 10 and 11 rows, so row numbers past the
        // shared part must not be carried over from one model to another.
        EXPECT_EQ(pair.first, c.rows == 10 ? ReportNewMetrics::TOPDOWN_METRICS_B_AND_G : ReportNewMetrics::TOPDOWN_METRICS);
    }
}

TEST(TopdownStatistic, ConsistentCountsNeedNoNormalisation) {
    // OstrelT5C: 8 slots per cycle, 1000 cycles.
    EventCounts counts = {{"cpu_cycles", 1000}, {"inst_retired", 4000}, {"r1f21", 1600},   {"inst_spec", 4800},
                          {"r1f22", 100},       {"br_mis_pred", 75},    {"r2040", 25},    {"r7001", 400},
                          {"r7005", 100},       {"r7006", 100},         {"CPU-NUM", 4}};
    MetricPair pair = NormalizedTopdown::calculate_new_topdown_statistic_metric(counts, T::OstrelT5C, false);
    std::vector<std::string> names = ReportNewMetrics::TOPDOWN_METRICS;
    names.push_back("CPU-NUM");
    EXPECT_EQ(pair.first, names);
    // No resource-bound count on this model: resource bound 0, the core
    // bound takes the whole remainder of the backend.
    std::vector<Value> expected = {50.0, 20.0, 10.0, 10.0, 10.0, 7.5, 2.5, 20.0, 10.0, 10.0, 0.0, 4};
    // With 8000 slots, retiring is 4000/8000 = 50, frontend 1600/8000 = 20 and bad speculation
    // (4800 - 4000)/8000 = 10, which leaves 20 for the backend. The 75 and 25 mispredict counts
    // split the 10 into 7.5 and 2.5.
    EXPECT_EQ(pair.second, expected);
}

TEST(TopdownStatistic, OverfullLevelOneIsScaledAndLevelTwoFollows) {
    // OstrelT5: retiring 50, frontend 40, bad speculation 20 -> backend -10.
    EventCounts counts = {{"cpu_cycles", 1000}, {"inst_retired", 2000}, {"fetch_bubble", 1600}, {"inst_spec", 2800},
                          {"r201d", 200},       {"br_mis_pred", 300},   {"r2013", 100},         {"r7001", 500},
                          {"r7004", 100},       {"r7005", 100},         {"r7000", 50}};
    MetricPair pair = NormalizedTopdown::calculate_new_topdown_statistic_metric(counts, T::OstrelT5, false);
    ASSERT_EQ(pair.second.size(), 11u);
    // There are 4 x 1000 slots, and the backend's -10 is clamped to 0, so the remaining shares add
    // up to 110. Each is divided by 1.1: 50 becomes 45.45, 40 becomes 36.36 and 20 becomes 18.18.
    EXPECT_EQ(pair.second[0], Value(45.45));
    EXPECT_EQ(pair.second[1], Value(36.36));
    EXPECT_EQ(pair.second[4], Value(18.18));
    EXPECT_EQ(number(pair.second[7]), 0.0);
    // Level 2 adds up to its parent, up to rounding.
    EXPECT_NEAR(number(pair.second[2]) + number(pair.second[3]), 36.36, 0.011);
    // Both children are rounded to two decimals, so their sum can miss the rounded parent by 0.01;
    // the tolerance is just above that.
    EXPECT_NEAR(number(pair.second[5]) + number(pair.second[6]), 18.18, 0.011);
    EXPECT_EQ(number(pair.second[8]) + number(pair.second[9]) + number(pair.second[10]), 0.0);
}

TEST(TopdownStatistic, MoreRetiredThanSpeculatedCountsAsNoBadSpeculation) {
    EventCounts counts = {{"cpu_cycles", 1000}, {"inst_retired", 2000}, {"fetch_bubble", 800}, {"inst_spec", 1600}};
    MetricPair pair = NormalizedTopdown::calculate_new_topdown_statistic_metric(counts, T::OstrelT5, false);
    // retiring 50, frontend 20, bad speculation -10 -> 0, backend 40: sum 110.
    EXPECT_EQ(pair.second[0], Value(45.45));
    EXPECT_EQ(pair.second[1], Value(18.18));
    EXPECT_EQ(number(pair.second[4]), 0.0);
    // The backend is the remainder before clamping: 100 - 50 - 20 + 10 = 40. Taken after clamping
    // it would be 30, the sum would be 100 and nothing would be scaled.
    EXPECT_EQ(pair.second[7], Value(36.36));
}

TEST(TopdownNormalisation, LevelOneCases) {
    struct Case {
        std::vector<Value> in;
        std::vector<Value> out;
    };
    // Sums below 100 are scaled up too: 10, 10, 10, 20 add up to 50, so each doubles. When
    // clamping leaves a sum of 0, the zeros are returned without a division.
    const std::vector<Case> cases = {
        {{50.0, 40.0, 20.0, -10.0}, {45.45, 36.36, 18.18, 0.0}},
        {{25.0, 25.0, 25.0, 25.0}, {25.0, 25.0, 25.0, 25.0}},
        {{-1.0, -2.0, 0, 0}, {0, 0, 0, 0}},
        {{10, 10, 10, 20}, {20.0, 20.0, 20.0, 40.0}},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizedTopdown::normalized_topdown_l1(c.in), c.out);
}

TEST(TopdownNormalisation, EachLevelTwoGroupFollowsItsOwnParent) {
    // Two parents with the same value keep apart; zero parents keep their
    // clamped values when the group sums to 0 and shrink to 0 otherwise.
    auto result = NormalizedTopdown::normalized_topdown_l2(
        {{10.0, {4.0, 4.0}}, {10.0, {1.0, 9.0}}, {0, {0, -3.0}}, {20.0, {30.0, -5.0, 10.0}}});
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0], (std::vector<Value>{5.0, 5.0}));
    EXPECT_EQ(result[1], (std::vector<Value>{1.0, 9.0}));
    EXPECT_EQ(result[2], (std::vector<Value>{0, 0}));
    // Clamping comes before scaling: 30, -5, 10 becomes 30, 0, 10 with sum 40, and the parent 20
    // halves each. Results keep the order of the input groups.
    EXPECT_EQ(result[3], (std::vector<Value>{15.0, 0.0, 5.0}));
}

TEST(BasicMicroarchStatistic, RatiosPerThousandInstructions) {
    EventCounts counts = {{"cpu_cycles", 2000},       {"instructions", 1000},    {"cache-misses", 5},
                          {"branch-misses", 2},       {"l1d_cache_refill", 40},  {"l1i_cache_refill", 10},
                          {"l2d_cache_refill", 3},    {"l2i_cache_refill", 1},   {"dTLB-load-misses", 7},
                          {"iTLB-load-misses", 1234}, {"r102f", 15},             {"CPU-NUM", 2}};
    // With 1000 instructions each rate equals its raw count, so a mixed-up row shows at once. The
    // first value is 1000/2000 = 0.5 instructions per cycle, and the second is the plain
    // instruction count.
    MetricPair t5 = NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(counts, T::OstrelT5, false);
    std::vector<std::string> names = ReportNewMetrics::BASIC_MICROARCH_METRICS;
    names.push_back("CPU-NUM");
    EXPECT_EQ(t5.first, names);
    EXPECT_EQ(t5.second, (std::vector<Value>{0.5, 1000, 5.0, 2.0, 40.0, 10.0, 3.0, 1.0, 7.0, 1234.0, 2}));
    // OstrelT5B subtracts prefetch refills from L1I refills, never below 0.
    MetricPair t5b = NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(counts, T::OstrelT5B, false);
    // 10 refills less 15 prefetch refills would be -5, hence the clamp to 0.
    EXPECT_EQ(t5b.second[5], Value(0.0));

    MetricPair none = NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(
        {{"cpu_cycles", 0}, {"instructions", 0}, {"cache-misses", 9}}, T::OstrelT5, false);
    EXPECT_EQ(none.first, ReportNewMetrics::BASIC_MICROARCH_METRICS);
    // Without instructions there is nothing to divide by, so even the 9 cache misses give an
    // integer 0.
    EXPECT_EQ(none.second, std::vector<Value>(10, Value(0)));
}

TEST(X86Statistic, NeedsTheX86CalculatorAndNormalisesItsResult) {
    // Without a calculator the x86 result is an empty pair, not a list of zeros, so callers can
    // tell it from a real measurement.
    EXPECT_TRUE(NormalizedTopdown::calculate_new_topdown_statistic_metric({}, T::TypeIntelX86, true).first.empty());
    EXPECT_TRUE(
        NormalizedTopdown::calculate_new_basic_microarch_statistic_metric({}, T::TypeAMDX86, false).first.empty());

    X86TopdownSource calculator;
    calculator.topdown = [](const EventCounts&, int, bool) {
        return MetricPair{ReportNewMetrics::TOPDOWN_METRICS_INTEL_X86, {60.0, 30.0, -5.0, 30.0}};
    };
    calculator.basic = [](const EventCounts&, int, bool) { return std::vector<Value>(9, Value(1.5)); };
    MetricPair topdown =
        NormalizedTopdown::calculate_new_topdown_statistic_metric({{"CPU-NUM", 8}}, T::TypeIntelX86, true, &calculator);
    // The stub's -5 becomes 0, the sum is 120, and 60, 30, 30 shrink to 50, 25, 25. CPU-NUM is
    // added from the counts after scaling and so keeps its 8.
    EXPECT_EQ(topdown.second, (std::vector<Value>{50.0, 25.0, 0.0, 25.0, 8}));
    EXPECT_EQ(topdown.first.back(), "CPU-NUM");
    MetricPair basic =
        NormalizedTopdown::calculate_new_basic_microarch_statistic_metric({}, T::TypeAMDX86, false, &calculator);
    EXPECT_EQ(basic.first, ReportNewMetrics::BASIC_MICROARCH_METRICS_X86);
}

}  // namespace
}  // namespace ostprof
