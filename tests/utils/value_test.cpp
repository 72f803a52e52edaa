#include "utils/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "utils/json_io.h"
#include "utils/safe_math.h"

namespace ostprof {
namespace {

// A pointer is not a cell: it used to turn silently into a boolean.
static_assert(!std::is_constructible_v<Value, const int*>);
static_assert(!std::is_constructible_v<Value, int*>);
static_assert(!std::is_constructible_v<Value, const Value*>);
static_assert(!std::is_constructible_v<Value, std::nullptr_t>);
static_assert(std::is_constructible_v<Value, const char*>);
static_assert(std::is_constructible_v<Value, char*>);

TEST(Value, CountsBeyondTheIntegerRangeBecomeDoublesInsteadOfWrapping) {
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    constexpr uint64_t two_63 = uint64_t{1} << 63;
    struct Case {
        uint64_t in;
        Value out;
    };
    const Case cases[] = {
        {0, Value(0)},
        {static_cast<uint64_t>(INT64_MAX), Value(INT64_MAX)},
        {two_63, Value(9223372036854775808.0)},
        {top, Value(18446744073709551615.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Value(static_cast<unsigned long long>(c.in)), c.out);
        EXPECT_EQ(Value(static_cast<unsigned long>(c.in)), c.out);
        // The same for unsigned numbers read from JSON text.
        EXPECT_EQ(from_json(parse_json(std::to_string(c.in))), c.out);
    }
    char text[] = "cpu0";
    EXPECT_EQ(Value(static_cast<char*>(text)), Value("cpu0"));
}

TEST(ValueSum, OneRuleForTheKindOfASum) {
    struct Case {
        const char* name;
        std::vector<Value> cells;
        Value sum;
    };
    const Case cases[] = {
        {"nothing is the integer 0", {}, Value(0)},
        {"integers stay integers", {Value(2), Value(40)}, Value(42)},
        {"a double makes the sum a double", {Value(2), Value(0.5), Value(1)}, Value(3.5)},
        {"booleans count as 0 and 1", {Value(true), Value(false), Value(2)}, Value(3)},
        {"texts and absent cells add nothing", {Value("cpu0"), Value(), Value(7)}, Value(7)},
        {"an integer sum leaving 64 bits goes on as a double",
         {Value(INT64_MAX), Value(1)},
         Value(static_cast<double>(INT64_MAX) + 1.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueSum sum;
        for (const auto& v : c.cells) sum.add(v);
        EXPECT_EQ(sum.value(), c.sum);
    }
    // A sum started from a value is that value exactly, sign of zero included;
    // the summary's column sums start from the integer 0.
    EXPECT_TRUE(std::signbit(add_values(Value(-0.0), Value(-0.0)).as_double()));
    ValueSum column;
    column.add(Value(-0.0));
    EXPECT_FALSE(std::signbit(column.value().as_double()));
    // SafeMath adds with the same rule and rounds doubles only.
    EXPECT_EQ(SafeMath::safe_plus(Value(true), Value(2)), Value(3));
    EXPECT_EQ(SafeMath::safe_plus(Value(1), Value(0.125)), Value(1.12));
    EXPECT_EQ(SafeMath::safe_plus(Value(INT64_MAX), Value(INT64_MAX)), Value(1.8446744073709552e19));
}

}  // namespace
}  // namespace ostprof
