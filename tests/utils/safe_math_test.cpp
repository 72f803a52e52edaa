/*
 * Pins down arithmetic on Value operands that may be absent: the results for missing or zero
 * input, the rounding, the integer or double kind of the result, and clamping to a range.
 */
#include "utils/safe_math.h"

#include <gtest/gtest.h>

namespace ostprof {
namespace {

TEST(SafeMath, AbsentAndZeroOperandsGiveIntegerZero) {
    EXPECT_EQ(SafeMath::safe_divide(5, 0), Value(0));
    EXPECT_EQ(SafeMath::safe_divide(Value(), 3), Value(0));
    // An absent operand makes a difference 0 and not -3.5. A sum differs: there the operand that
    // is present is kept, as the next test shows.
    EXPECT_EQ(SafeMath::safe_minus(Value(), 3.5), Value(0));
    EXPECT_EQ(SafeMath::safe_multiply(2.5, Value()), Value(0));
    EXPECT_EQ(SafeMath::safe_plus(Value(), Value()), Value(0));
    EXPECT_EQ(SafeMath::safe_percent(3, 0, 2), Value(0));
}

TEST(SafeMath, RoundsHalfEvenOnTheBinaryValue) {
    // 2.675 has no exact binary form and is stored slightly lower, so it rounds down. 0.125 is
    // exact, a true tie, and goes to the even digit: 0.12.
    EXPECT_EQ(SafeMath::safe_plus(Value(), 2.675), Value(2.67));
    EXPECT_EQ(SafeMath::safe_plus(0.125, Value()), Value(0.12));
    EXPECT_EQ(SafeMath::safe_divide(1, 3), Value(0.33));
    // The third argument is the number of decimals and the fourth a factor applied before
    // rounding: 1 / 3 * 1000 gives 333.3333.
    EXPECT_EQ(SafeMath::safe_divide(1, 3, 4, 1000.0), Value(333.3333));
    EXPECT_EQ(SafeMath::safe_percent(1, 64, 2), Value(1.56));
    EXPECT_EQ(SafeMath::safe_minus(10.5, 0.25), Value(10.25));
}

TEST(SafeMath, KeepsIntegerKinds) {
    // Integer operands of sums, differences and products stay integers; a
    // quotient is always a double, even when it is whole.
    EXPECT_TRUE(SafeMath::safe_plus(2, 3).is_int());
    EXPECT_TRUE(SafeMath::safe_minus(7, 3).is_int());
    EXPECT_TRUE(SafeMath::safe_multiply(7, 3).is_int());
    EXPECT_EQ(SafeMath::safe_divide(6, 3), Value(2.0));
    EXPECT_EQ(SafeMath::safe_round(Value(7), 2), Value(7));
    // Without a number of decimals the value passes through unrounded.
    EXPECT_EQ(SafeMath::safe_round(Value(7.126), std::nullopt), Value(7.126));
}

TEST(SafeMath, RangeClampsToGivenBounds) {
    // An absent bound leaves that side open.
    EXPECT_EQ(SafeMath::safe_range(-3.0, 0, Value()), Value(0));
    EXPECT_EQ(SafeMath::safe_range(130.0, 0, 100), Value(100));
    EXPECT_EQ(SafeMath::safe_range(42.5, Value(), Value()), Value(42.5));
}

}  // namespace
}  // namespace ostprof
