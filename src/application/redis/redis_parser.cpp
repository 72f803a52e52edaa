// Redis server logs: "1234:M 01 Mar 2025 10:00:00.123 * Ready to accept
// connections", a role mark after the pid and a level mark after the time.
#include <array>
#include <cstdio>

#include "application/application_parsers.h"
#include "application/line_layout.h"

namespace ostprof::application {

namespace {

// Month number of an English month abbreviation in any letter case, or 0.
int month_number(std::string_view name) {
    static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    // The layout's expression lets through words of up to ten characters, so "March" arrives here,
    // yields 0 and has its line skipped.
    if (name.size() != 3) return 0;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (size_t i = 0; i < kMonths.size(); ++i) {
        if (lower == kMonths[i]) return static_cast<int>(i) + 1;
    }
    return 0;
}

// "01 Mar 2025 10:00:00.123" as "2025-03-01 10:00:00.123".
std::optional<std::string_view> redis_time_key(std::string_view captured, TextArena& arena) {
    // Relies on the shape matched by the layout: a two-digit day and a blank put the month at 3.
    // For "01 Mar 2025 10:00:00.123" month_end is 6, the year starts at 7 and the clock at 12.
    const size_t month_end = captured.find(' ', 3);
    const int month = month_number(captured.substr(3, month_end - 3));
    if (month == 0) return std::nullopt;
    const std::string_view year = captured.substr(month_end + 1, 4);
    const std::string_view clock = captured.substr(month_end + 6);
    char text[40];
    // The views are not null-terminated, so each one is printed with an explicit length.
    std::snprintf(text, sizeof text, "%.*s-%02d-%.*s %.*s", 4, year.data(), month, 2, captured.data(),
                  static_cast<int>(clock.size()), clock.data());
    // The expression checks only the shape. This turns down dates such as 31 Feb, and also a comma
    // before the milliseconds, which the expression's "." would accept.
    if (!clock_micros(text)) return std::nullopt;
    // `text` is a local buffer, so the returned view has to come from the arena, which the records
    // hold on to.
    return arena.keep(text);
}

}  // namespace

// The role mark and the level mark are matched by a bare "." outside the groups, so neither
// reaches the record.
RedisParser::RedisParser()
    : ApplicationParser(
          "redis", {{"systemLogParser",
                     line_layout(R"(^(\d{1,10}):. (\d{2} \w{1,10} \d{4} \d{2}:\d{2}:\d{2}.\d{3}) . (.*))", false,
                                 {"Time", "pid", "Information"},
                                 [](const std::vector<std::string_view>& g, RecordDraft& record, TextArena& arena) {
                                     auto time = redis_time_key(g[2], arena);
                                     if (!time) return LineOutcome::Skipped;
                                     record.time = *time;
                                     record.values.push_back(g[1]);
                                     record.values.push_back(g[3]);
                                     return LineOutcome::Kept;
                                 })}}) {}

std::string RedisParser::log_key(const std::string&, const std::string& file_stem) const {
    return "RedisLog--" + file_stem;
}

}  // namespace ostprof::application
