/*
 * Computes on Value operands by asking each for its number and returning integer 0 where the
 * missing operand or zero divisor leaves nothing to compute. Integer pairs take a separate path in
 * differences and products, so they are not passed through double; other results are rounded half
 * to even. The plain double forms apply the same zero check and return 0.0.
 */
#include "utils/safe_math.h"

#include "utils/number_format.h"

namespace ostprof {

namespace {

bool both_int(const Value& a, const Value& b) { return a.is_int() && b.is_int(); }

}  // namespace

// Only doubles are rounded; integers and values without a number come back as they are.
Value SafeMath::safe_round(const Value& value, std::optional<int> ndigits) {
    if (!ndigits || !value.is_double()) return value;
    return round_half_even(value.as_double(), *ndigits);
}

Value SafeMath::safe_divide(const Value& n, const Value& d, int ndigits, double scale) {
    auto nv = n.number();
    auto dv = d.number();
    if (!nv || !dv || *dv == 0.0) return Value(0);
    // Scaled before rounding: 1 / 3 with scale 100 and 2 digits gives 33.33, while rounding first
    // would give 33.
    return round_half_even(*nv / *dv * scale, ndigits);
}

Value SafeMath::safe_minus(const Value& a, const Value& b, int ndigits) {
    auto av = a.number();
    auto bv = b.number();
    if (!av || !bv) return Value(0);
    if (both_int(a, b)) return Value(a.as_int() - b.as_int());
    return round_half_even(*av - *bv, ndigits);
}

Value SafeMath::safe_multiply(const Value& a, const Value& b, int ndigits) {
    auto av = a.number();
    auto bv = b.number();
    if (!av || !bv) return Value(0);
    if (both_int(a, b)) return Value(a.as_int() * b.as_int());
    return round_half_even(*av * *bv, ndigits);
}

Value SafeMath::safe_plus(const Value& a, const Value& b, int ndigits) {
    const bool has_a = a.number().has_value();
    const bool has_b = b.number().has_value();
    if (!has_a && !has_b) return Value(0);
    // One missing operand leaves the other as the sum, unlike safe_minus and safe_multiply, where
    // it makes the result 0.
    const Value sum = !has_a ? ValueSum(b).value() : !has_b ? ValueSum(a).value() : add_values(a, b);
    return safe_round(sum, ndigits);
}

Value SafeMath::safe_percent(const Value& data, const Value& divisor, int decimals) {
    auto dv = data.number();
    auto sv = divisor.number();
    if (!sv || *sv == 0.0) return Value(0);
    if (!dv) return Value(0);
    return round_half_even(*dv / *sv * 100.0, decimals);
}

// A value without a number is returned unchanged, and a bound without one is ignored. The upper
// bound is tested against the result of the lower one, so it wins when the two cross: 5 with min
// 10 and max 8 becomes 10, then 8.
Value SafeMath::safe_range(const Value& value, const Value& min, const Value& max) {
    auto v = value.number();
    if (!v) return value;
    Value out = value;
    if (auto lo = min.number(); lo && *v < *lo) out = min;
    if (auto hi = max.number(); hi && out.number().value() > *hi) out = max;
    return out;
}

double SafeMath::divide(double n, double d, int ndigits, double scale) {
    // Only an exact zero is caught; a tiny divisor still divides.
    if (d == 0.0) return 0.0;
    return round_half_even(n / d * scale, ndigits);
}

double SafeMath::percent(double data, double divisor, int decimals) {
    if (divisor == 0.0) return 0.0;
    return round_half_even(data / divisor * 100.0, decimals);
}

}  // namespace ostprof
