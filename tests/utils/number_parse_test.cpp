/*
 * Pins which texts parse_double takes as one whole decimal number and which it answers with an
 * empty optional.
 */
#include "utils/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace ostprof {
namespace {

TEST(ParseDouble, ReadsWholeDecimalTextsAndRefusesTheRest) {
    // Several refused rows, such as " 5", "0x10", "inf" and "nan", are forms that strtod accepts,
    // so a bare strtod call would not pass this table.
    const std::pair<std::string_view, std::optional<double>> cases[] = {
        {"12", 12.0},
        {"-0.5", -0.5},
        {"+5", 5.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e5", 1e5},
        {"1.5E-3", 1.5e-3},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        // Beyond the double range: no number (a caller's own message).
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        // Below the smallest double: the nearest value.
        {"1e-400", 0.0},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"12,5", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Comparing optionals checks presence as well as value: "1e-400" must give a present 0.0,
        // not nullopt. The quotes make blanks and the empty text visible.
        EXPECT_EQ(parse_double(text), expected) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace ostprof
