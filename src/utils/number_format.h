// Number formatting and rounding shared by every writer of numbers.
#pragma once

#include <string>

namespace ostprof {

// Shortest text that reads back to the same double, laid out the way the
// result file has always written numbers: fixed notation with at least one
// decimal (12.0, 0.1, 1765633722.5123458) while the decimal point sits between
// 1e-4 and 1e16, exponent notation otherwise (1e-05, 1e+16), "nan", "inf".
std::string format_double(double value);

// Appends the same text to `out` without a temporary string.
void append_double(std::string& out, double value);

// Rounds to `ndigits` decimals: the nearest decimal to the exact binary value,
// exact ties to the even digit (2.675 -> 2.67, 0.125 -> 0.12, 12.5 -> 12.0).
// Negative `ndigits` round to tens, hundreds, ...
double round_half_even(double value, int ndigits);

// Formats with a fixed number of decimals (printf "%.Nf" semantics, exact
// binary value, ties to even).
std::string format_fixed(double value, int decimals);

}  // namespace ostprof
