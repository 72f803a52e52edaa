/*
 * Checks the text form of doubles and the rounding to a number of decimals. Fixed tables pin the
 * layout and the tie cases; loops with seeded generators then try many more values and draw the
 * same ones on each run with the same library. Both loops use strtod as the independent judge, and
 * the results have to be equal, not merely close.
 */
#include "utils/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace ostprof {
namespace {

TEST(FormatDouble, MatchesShortestRoundTripLayout) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows bracket the switch to exponent form: 0.0001 and the 16-digit 1234567890123456.0
    // stay plain, while 1e-05 and 1e+16 do not.
    const Case cases[] = {
        {12.0, "12.0"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e+16, "1e+16"},
        {1234567890123456.0, "1234567890123456.0"},
        {1765633722.5123458, "1765633722.5123458"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.5e300, "1.5e+300"},
        {123456789.0, "123456789.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {1e22, "1e+22"},
        {100.25, "100.25"},
    };
    // Comparing text is what tells -0.0 from 0.0, as the two doubles are equal under ==.
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
    EXPECT_EQ(format_double(std::nan("")), "nan");
    EXPECT_EQ(format_double(-INFINITY), "-inf");
}

TEST(FormatDouble, ReadsBackToTheSameDouble) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> exp(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        // Drawing the exponent spreads the samples over some 60 decades; a uniform draw of the
        // value itself would nearly always land near the top.
        double v = std::pow(10.0, exp(rng)) * (rng() % 2 ? 1 : -1);
        std::string t = format_double(v);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
    }
}

TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
    struct Case {
        double value;
        int ndigits;
        double expected;
    };
    // Negative digit counts round left of the point: 1250.0 at -2 is 12.5 hundreds, a tie, and
    // goes to the even 12, giving 1200.0.
    const Case cases[] = {
        {2.675, 2, 2.67},    // binary value lies below the tie
        {0.125, 2, 0.12},    // exact tie goes to even
        {0.375, 2, 0.38},    // exact tie goes to even (upwards)
        {12.5, 0, 12.0},     {13.5, 0, 14.0},     {-12.5, 0, -12.0},
        {1.005, 2, 1.0},     {2.5, 0, 2.0},       {1.15, 1, 1.1},
        {1.25, 1, 1.2},      {1.35, 1, 1.4},      {1234.5678, 2, 1234.57},
        {-0.0049, 2, -0.0},  {1e20, 2, 1e20},     {3.14159, 4, 3.1416},
        {1765633722.5123458, 2, 1765633722.51},   {1250.0, -2, 1200.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_half_even(c.value, c.ndigits), c.expected) << c.value << " @" << c.ndigits;
    }
}

TEST(RoundHalfEven, FastPathAgreesWithExactConversion) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (int i = 0; i < 50000; ++i) {
        double v = dist(rng);
        // Also hit exact and near ties: multiples of 1/8.
        if (i % 3 == 0) v = std::floor(v) + 0.125 * static_cast<double>(rng() % 8);
        for (int n : {0, 1, 2, 4}) {
            double exact = std::strtod(format_fixed(v, n).c_str(), nullptr);
            ASSERT_EQ(round_half_even(v, n), exact) << v << " @" << n;
        }
    }
}

}  // namespace
}  // namespace ostprof
