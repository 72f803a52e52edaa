#include "utils/number_parse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ostprof {

std::optional<double> parse_double(std::string_view text) {
    // from_chars takes no "+" and no hexadecimal or "inf"/"nan" words in
    // the general format; a "+" before a digit or point is allowed here.
    if (text.size() >= 2 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    const char first = text[0] == '-' && text.size() > 1 ? text[1] : text[0];
    if (!(first >= '0' && first <= '9') && first != '.') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: beyond the largest double (refused) or below the
    // smallest normal one (read as the nearest subnormal or zero).
    const double near = std::strtod(std::string(text).c_str(), nullptr);
    if (!std::isfinite(near)) return std::nullopt;
    return near;
}

}  // namespace ostprof
