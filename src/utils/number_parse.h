// The one reader of numbers that come from files (application logs,
// templates, result files): decimal text, optionally signed, in integer,
// decimal or exponent form, taking the whole text. A number beyond the
// double range is no number (it is refused with the caller's own message,
// never an exception of the conversion); one below the smallest double
// reads as the nearest value, a subnormal or zero.
#pragma once

#include <optional>
#include <string_view>

namespace ostprof {

std::optional<double> parse_double(std::string_view text);

}  // namespace ostprof
