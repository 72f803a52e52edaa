// Arithmetic that never divides by zero and treats absent operands as 0.
// Results keep the number kinds of the operands the way the result file has
// always stored them: a quotient is a double, a sum or product of two
// integers stays an integer (sums follow ValueSum, utils/value.h), and the
// "nothing to compute" result is the integer 0.
#pragma once

#include <optional>

#include "utils/value.h"

namespace ostprof {

struct SafeMath {
    static Value safe_divide(const Value& n, const Value& d, int ndigits = 2, double scale = 1.0);
    static Value safe_minus(const Value& a, const Value& b, int ndigits = 2);
    static Value safe_multiply(const Value& a, const Value& b, int ndigits = 2);
    static Value safe_plus(const Value& a, const Value& b, int ndigits = 2);
    static Value safe_percent(const Value& data, const Value& divisor, int decimals);
    static Value safe_range(const Value& value, const Value& min, const Value& max);
    // Unchanged when `ndigits` is absent; integers stay integers.
    static Value safe_round(const Value& value, std::optional<int> ndigits);

    // Plain-double forms for hot computations that only deal in doubles.
    static double divide(double n, double d, int ndigits = 2, double scale = 1.0);
    static double percent(double data, double divisor, int decimals);
};

}  // namespace ostprof
