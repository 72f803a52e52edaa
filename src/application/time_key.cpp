/*
 * Converts between textual time keys ("2025-03-01 10:00:00.123") and microseconds since
 * 1970-01-01, so that times can be checked and shifted by plain arithmetic. clock_micros validates
 * a key and turns its date into a day count; clock_text goes the opposite way and hands its
 * six-digit fraction to truncate_time_key. No zone is applied in either direction: a caller adds
 * or subtracts the seconds that parse_utc_offset returns.
 */
#include "application/time_key.h"
#include "utils/text.h"

#include <array>
#include <cstdio>

namespace ostprof::application {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;

// The number of `count` digits at `pos`, or -1 when one is not a digit.
int digits_at(std::string_view text, size_t pos, size_t count) {
    // There is no bounds check, so callers must first make sure that `text` reaches pos + count.
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!is_ascii_digit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must already be known to lie in 1 to 12.
    return month == 2 && is_leap(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before. 2025-03-01 gives era 5, yoe 25, doy 0 and doe 9131, so 5
    // * 146097 + 9131 - 719468 = 20148 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is
// 1970-01-01; the last line adds the year back for January and February.
void civil_from_days(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365, so the last day of a leap year does not
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

}  // namespace

std::optional<int64_t> clock_micros(std::string_view key) {
    // The length test comes first: it makes the fixed positions below safe to read.
    if (key.size() < 19 || key[4] != '-' || key[7] != '-' || key[10] != ' ' || key[13] != ':' || key[16] != ':') {
        return std::nullopt;
    }
    const int year = digits_at(key, 0, 4);
    const int month = digits_at(key, 5, 2);
    const int day = digits_at(key, 8, 2);
    const int hour = digits_at(key, 11, 2);
    const int minute = digits_at(key, 14, 2);
    const int second = digits_at(key, 17, 2);
    // The -1 that digits_at returns for a non-digit fails these range tests too. A leap second
    // written as 60 is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    if (day > days_in_month(year, month)) return std::nullopt;
    int64_t fraction = 0;
    if (key.size() > 19) {
        if (key[19] != '.' || key.size() == 20) return std::nullopt;
        int64_t scale = 100000;
        for (size_t i = 20; i < key.size(); ++i) {
            if (!is_ascii_digit(key[i])) return std::nullopt;
            // ".123" adds 100000 + 20000 + 3000 = 123000. After six digits the scale is 0, so
            // further digits are still checked but add nothing.
            if (scale > 0) fraction += (key[i] - '0') * scale;
            scale /= 10;
        }
    }
    const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return ((days * 24 + hour) * 60 + minute) * 60 * kMicrosPerSecond + second * kMicrosPerSecond + fraction;
}

std::string clock_text(int64_t micros, int decimals) {
    int64_t seconds = micros / kMicrosPerSecond;
    int64_t fraction = micros % kMicrosPerSecond;
    // Division truncates toward zero, so times before 1970 need a borrow, first from the seconds
    // and then from the days. -1 becomes 1969-12-31 23:59:59.999999.
    if (fraction < 0) {
        fraction += kMicrosPerSecond;
        --seconds;
    }
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year = 0, month = 0, day = 0;
    civil_from_days(days, year, month, day);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", year, month, day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                  static_cast<long long>(fraction));
    std::string out(text);
    return truncate_time_key(out, decimals);
}

std::string truncate_time_key(std::string_view key, int decimals) {
    std::string out;
    const size_t point = key.find('.');
    std::string_view whole = point == std::string_view::npos ? key : key.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : key.substr(point + 1);
    out.reserve(whole.size() + 1 + static_cast<size_t>(decimals));
    out.append(whole);
    if (decimals <= 0) return out;
    out.push_back('.');
    const auto wanted = static_cast<size_t>(decimals);
    // Cuts without rounding, so no carry can reach the seconds: ".9996" at three decimals is
    // ".999". Short fractions are padded, ".5" to ".500", and a key without one gets ".000".
    out.append(fraction.substr(0, wanted));
    if (fraction.size() < wanted) out.append(wanted - fraction.size(), '0');
    return out;
}

std::optional<int> parse_utc_offset(std::string_view text) {
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
    const int hours = digits_at(text, 1, 2);
    const int minutes = digits_at(text, 4, 2);
    // Offsets run up to 14:00 on either side, so "+14:30" is refused.
    if (hours < 0 || minutes < 0 || hours > 14 || minutes > 59 || (hours == 14 && minutes > 0)) return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    // The sign covers hours and minutes together: "-03:30" is -12600.
    return text[0] == '-' ? -seconds : seconds;
}

}  // namespace ostprof::application
