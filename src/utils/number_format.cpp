#include "utils/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ostprof {

void append_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    size_t epos = sci.find('e');
    std::string_view mantissa = sci.substr(0, epos);
    int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    char digits[32];
    size_t ndigits = 0;
    for (char c : mantissa) {
        if (c != '.') digits[ndigits++] = c;
    }
    // Drop trailing zeros of the digit string (to_chars never produces them
    // except for zero itself, but keep this robust).
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;

    if (negative) out += '-';
    int decpt = exponent + 1;  // position of the decimal point in the digits
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-decpt), '0');
            out.append(digits, ndigits);
        } else if (static_cast<size_t>(decpt) >= ndigits) {
            out.append(digits, ndigits);
            out.append(static_cast<size_t>(decpt) - ndigits, '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<size_t>(decpt));
            out += '.';
            out.append(digits + decpt, ndigits - static_cast<size_t>(decpt));
        }
        return;
    }
    out += digits[0];
    if (ndigits > 1) {
        out += '.';
        out.append(digits + 1, ndigits - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int absexp = exponent < 0 ? -exponent : exponent;
    if (absexp < 10) out += '0';
    out += std::to_string(absexp);
}

std::string format_double(double value) {
    std::string out;
    append_double(out, value);
    return out;
}

std::string format_fixed(double value, int decimals) {
    char buf[400];
    int n = std::snprintf(buf, sizeof(buf), "%.*f", decimals, value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof(buf)) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
    big.resize(static_cast<size_t>(n));
    return big;
}

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double round_exact(double value, int ndigits) {
    if (ndigits >= 0) {
        // glibc's printf converts the exact binary value and rounds ties to
        // even, which is exactly the rounding we want.
        std::string text = format_fixed(value, ndigits);
        return std::strtod(text.c_str(), nullptr);
    }
    double pow = std::pow(10.0, -ndigits);
    double q = value / pow;
    double r = std::nearbyint(q);  // default rounding mode: ties to even
    return r * pow;
}

}  // namespace

double round_half_even(double value, int ndigits) {
    if (!std::isfinite(value) || value == 0.0) return value;
    if (ndigits > 308) return value;
    if (ndigits >= 0 && ndigits <= 22) {
        // Fast path: scale, and when the fraction is clearly away from a tie
        // the scaled product's rounding error cannot change the direction.
        double scale = kPow10[ndigits];
        double y = value * scale;
        double ay = std::fabs(y);
        if (ay < 4503599627370496.0) {  // 2^52: fraction still representable
            double floor_y = std::floor(ay);
            double frac = ay - floor_y;
            double margin = 8 * std::numeric_limits<double>::epsilon() * (ay < 1 ? 1 : ay);
            if (std::fabs(frac - 0.5) > margin) {
                double k = frac < 0.5 ? floor_y : floor_y + 1;
                // k and scale are exact, so the quotient is the double nearest
                // to the decimal k / 10^n, the same as parsing its text.
                double r = k / scale;
                return std::copysign(r, value);
            }
        } else {
            // One unit of the last kept decimal is below the value's own
            // spacing: the rounded decimal's nearest double is the value.
            return value;
        }
    }
    return round_exact(value, ndigits);
}

}  // namespace ostprof
