/*
 * Holds match_os_samples to a slow reference that finds, for each PMU time, the index of the first
 * OS time whose rounded distance lies within the window. Hand-picked edge cases and seeded random
 * runs both go through expect_same_as_scan, which compares the two answers slot by slot. One
 * further result is written out literally, so that the reference is not the sole judge.
 */
#include "collects/timeline_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "utils/number_format.h"

namespace ostprof {
namespace {

// The matching rule written as plainly as possible: every PMU time scans
// the OS times from the first.
std::vector<std::optional<size_t>> scan_every_time(const std::vector<double>& os,
                                                   const std::vector<std::optional<double>>& pmu, double window) {
    // One slot per PMU time, each starting empty, so an absent time or one without a match stays
    // nullopt and the later indices do not shift.
    std::vector<std::optional<size_t>> out(pmu.size());
    for (size_t i = 0; i < pmu.size(); ++i) {
        if (!pmu[i]) continue;
        for (size_t j = 0; j < os.size(); ++j) {
            // The distance is rounded to hundredths before the comparison. With a zero window and
            // OS times 100.0, 100.004 and 100.006, the PMU time 100.006 skips the first (0.006
            // becomes 0.01) and takes index 1 (0.002 becomes 0).
            if (round_half_even(std::fabs(os[j] - *pmu[i]), 2) <= window) {
                out[i] = j;
                // Stopping here makes the lowest index win, not the nearest time; with OS times
                // out of order this is position in the list, not age.
                break;
            }
        }
    }
    return out;
}

void expect_same_as_scan(const std::vector<double>& os, const std::vector<std::optional<double>>& pmu, double window) {
    const auto expected = scan_every_time(os, pmu, window);
    const auto actual = match_os_samples(os, pmu, window);
    // Sizes must agree before the loop indexes both lists. A failed ASSERT leaves this helper
    // only, so the caller goes on to its next case.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "PMU time " << i << " of " << pmu.size() << ", window " << window;
    }
}

TEST(MatchOsSamples, EdgeCasesGiveWhatTheScanGives) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> os;
        std::vector<std::optional<double>> pmu;
        double window;
    };
    const Case cases[] = {
        {"no OS samples", {}, {100.0, 101.0}, 1.0},
        {"no PMU times", {100.0}, {}, 1.0},
        {"absent PMU times", {100.0, 101.0}, {std::nullopt, 101.0, std::nullopt}, 1.0},
        // 1.004 rounds to 1.0 and matches; 1.006 rounds to 1.01 and does not;
        // exactly half a hundredth is decided on the binary value.
        {"window edges", {100.0}, {101.004, 98.996, 101.006, 98.994, 101.005, 98.995}, 1.0},
        {"first of two within the window", {99.2, 100.9, 101.2}, {101.0}, 1.0},
        {"one OS sample serves several rounds", {100.0}, {99.5, 100.0, 100.5}, 0.5},
        {"equal OS times", {100.0, 100.0, 100.0, 102.0}, {100.1, 101.9}, 0.5},
        {"PMU times going back", {100.0, 101.0, 102.0, 103.0}, {102.0, 100.1, 103.2, 101.0, 99.0}, 0.5},
        {"OS times out of order", {103.0, 100.0, 102.0, 100.2, 101.0}, {100.1, 102.5, 100.0, 104.0}, 0.5},
        {"unusable OS times", {nan, 100.0, inf, -inf, 101.0}, {100.0, 101.0, nan, inf}, 1.0},
        {"zero window", {100.0, 100.004, 100.006}, {100.0, 100.006}, 0.0},
        {"negative window", {100.0}, {100.0}, -0.5},
        {"infinite window", {nan, 5.0, 100.0}, {100.0, nan}, inf},
        {"NaN window", {100.0}, {100.0}, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_scan(c.os, c.pmu, c.window);
    }
    // The first case that motivated the rule, spelled out.
    const auto m = match_os_samples({99.2, 100.9, 101.2, 105.5}, {101.0, 103.0, 106.49}, 1.0);
    // 101.0 is 1.8 from 99.2 but 0.1 from 100.9, giving index 1; 103.0 is 1.8 from 101.2 and 2.5
    // from 105.5, giving nothing; 106.49 is 0.99 from 105.5, giving index 3.
    EXPECT_EQ(m, (std::vector<std::optional<size_t>>{1, std::nullopt, 3}));
}

TEST(MatchOsSamples, RandomRunsGiveWhatTheScanGives) {
    // The fixed seed repeats the same draws on each execution, so a failing run number can be
    // reproduced.
    std::mt19937_64 rng(20250109);
    std::uniform_real_distribution<double> jitter(-0.6, 0.6);
    std::uniform_int_distribution<int> coin(0, 9);
    for (int run = 0; run < 400; ++run) {
        SCOPED_TRACE(run);
        const double interval = std::vector<double>{0.1, 0.5, 1.0, 2.0, 5.0}[static_cast<size_t>(run % 5)];
        // Half the interval, to hundredths: 0.1 gives 0.05 and 5.0 gives 2.5.
        const double window = round_half_even(interval * 0.5, 2);
        // Sizes go from 0 to 63 in steps of 7, so empty lists on either side come up too.
        const size_t n_os = static_cast<size_t>(coin(rng) * 7);
        const size_t n_pmu = static_cast<size_t>(coin(rng) * 7);
        const double start = 1765633722.0 + jitter(rng);
        std::vector<double> os;
        for (size_t j = 0; j < n_os; ++j) {
            // Mostly one sample per interval, some missing or doubled, and in
            // a quarter of the runs a clock that steps back.
            double t = start + static_cast<double>(j) * interval + jitter(rng) * interval;
            if (run % 4 == 3 && coin(rng) == 0) t -= 3 * interval;
            if (coin(rng) == 0 && !os.empty()) t = os.back();
            os.push_back(t);
        }
        std::vector<std::optional<double>> pmu;
        for (size_t i = 0; i < n_pmu; ++i) {
            if (coin(rng) == 0) {
                pmu.push_back(std::nullopt);
                continue;
            }
            double t = start + static_cast<double>(i) * interval + jitter(rng) * interval;
            if (run % 3 == 2 && coin(rng) == 0) t -= 2 * interval;
            // Some times sit a few thousandths from the edge of an OS
            // sample's window, where the rounding of the distance decides.
            if (!os.empty() && coin(rng) < 3) {
                // The offset runs from -0.005 to +0.004 around the window, on both sides of where
                // the rounded distance stops matching.
                const double edge = window + 0.001 * (coin(rng) - 5);
                t = os[static_cast<size_t>(coin(rng)) % os.size()] + (coin(rng) % 2 ? edge : -edge);
            }
            pmu.push_back(t);
        }
        expect_same_as_scan(os, pmu, window);
    }
}

}  // namespace
}  // namespace ostprof
