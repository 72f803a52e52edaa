// Time keys of application logs: the clock text "YYYY-MM-DD HH:MM:SS" with
// or without a point and decimals, as the parsers and the general template
// store them. Reading one as a number (whole microseconds of that clock
// time counted as if it were UTC), writing one back, and cutting its
// decimals to the report interval's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostprof::application {

// Microseconds of the clock time `key` ("YYYY-MM-DD HH:MM:SS" optionally
// followed by "." and 1 or more digits; digits past the sixth are cut), or
// nothing when it is not of that form or not a real date and time.
std::optional<int64_t> clock_micros(std::string_view key);

// The clock text of `micros` with `decimals` (0 to 6) digits of the second,
// cut, not rounded; no point for 0.
std::string clock_text(int64_t micros, int decimals);

// `key` with exactly `decimals` digits after the point: a longer fraction
// is cut, a shorter or missing one padded with zeros, and with 0 decimals
// the point goes too.
std::string truncate_time_key(std::string_view key, int decimals);

// Seconds east of UTC of a "+HH:MM" or "-HH:MM" text (hours up to 14,
// minutes below 60), or nothing when the text is not of that form.
std::optional<int> parse_utc_offset(std::string_view text);

// The clock times of application logs are read at this offset unless the
// report is told otherwise.
inline constexpr int DEFAULT_LOG_UTC_OFFSET_SECONDS = 8 * 3600;

}  // namespace ostprof::application
