// MySQL 5.7 and 8.0 logs: the error log (one line per event, three
// independent searches for level, time and text), the slow query log and
// the general query log (entries over several lines, opened by a line with
// a time). MySQL writes its times with a zone, "Z" for UTC or "+hh:mm";
// those times are turned into clock times at the offset the report reads
// every log time at.
#include "application/application_constants.h"
#include "application/application_parsers.h"
#include "application/log_regex.h"

#include <memory>

namespace ostprof::application {

namespace {

constexpr const char* kIsoTime = R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.\d{3}))";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Seconds east of UTC of the zone written right after the time's digits
// (from `after` on in `line`): "Z", "+hh:mm" or "-hh:mm"; nothing when the
// time has no zone.
std::optional<int> zone_after(std::string_view line, size_t after) {
    while (after < line.size() && is_digit(line[after])) ++after;
    if (after < line.size() && line[after] == 'Z') return 0;
    if (after + 6 <= line.size()) return parse_utc_offset(line.substr(after, 6));
    return std::nullopt;
}

// The time key of a captured "YYYY-MM-DDTHH:MM:SS.fff" found in `line`,
// moved from its written zone (when it has one) to `log_offset`.
std::optional<std::string_view> mysql_time_key(std::string_view line, std::string_view captured, int log_offset,
                                               TextArena& arena) {
    std::string key(captured);
    key[10] = ' ';
    for (char& c : key) {
        if (c == ',') c = '.';
    }
    const std::optional<int64_t> clock = clock_micros(key);
    if (!clock) return std::nullopt;
    const size_t after = static_cast<size_t>(captured.data() - line.data()) + captured.size();
    if (auto zone = zone_after(line, after)) {
        return arena.keep(clock_text(*clock + (static_cast<int64_t>(log_offset) - *zone) * 1'000'000, 3));
    }
    return arena.keep(key);
}

// The text cut at its line feeds, without stripping (the slow log reads
// its "# Time" lines as written).
template <typename LineFunc>
void for_each_raw_line(std::string_view text, LineFunc&& func) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        func(text.substr(start, end - start));
        start = end + 1;
    }
}

struct Entry {
    std::string_view time;  // empty for an entry whose time is no real date
    std::string text;
};

ParseFunction system_log_parser(int log_offset) {
    auto level = std::make_shared<LogRegex>(ParserFormat::LEVEL_STR, true);
    auto time = std::make_shared<LogRegex>(kIsoTime);
    auto info = std::make_shared<LogRegex>(
        R"(^\S+\s+\S+\s+\[[^\]]+\]\s+\[[^\]]+\]\s+\[[^\]]+\]\s+(.*))");
    return [=](std::string_view text) {
        LogRecords records;
        records.headers = {"Time", "Level", "Information"};
        auto arena = std::make_shared<TextArena>();
        records.owners.push_back(arena);
        std::vector<std::string_view> level_groups, time_groups, info_groups;
        for_each_raw_line(text, [&](std::string_view raw) {
            const std::string_view line = trim(raw);
            if (!level->search(line, level_groups) || !time->search(line, time_groups) ||
                !info->search(raw, info_groups)) {
                return;
            }
            auto key = mysql_time_key(line, time_groups[1], log_offset, *arena);
            if (!key) {
                ++records.skipped;
                return;
            }
            records.add(*key, {level_groups[1], trim(info_groups[1])});
        });
        return records;
    };
}

ParseFunction slow_log_parser(int log_offset) {
    auto time = std::make_shared<LogRegex>(kIsoTime);
    auto query = std::make_shared<LogRegex>(R"(Query_time: (\d\.\d+))");
    auto lock = std::make_shared<LogRegex>(R"(Lock_time: (\d\.\d+))");
    auto sql = std::make_shared<LogRegex>("((select|update|delete|insert|set).*)", true);
    return [=](std::string_view text) {
        LogRecords records;
        records.headers = {"Time", "Query_time", "Lock_time", "SQL"};
        auto arena = std::make_shared<TextArena>();
        records.owners.push_back(arena);
        std::vector<Entry> entries;
        size_t skipped = 0;
        std::vector<std::string_view> groups;
        for_each_raw_line(text, [&](std::string_view line) {
            if (line.starts_with("# Time")) {
                if (!time->search(line, groups)) return;
                auto key = mysql_time_key(line, groups[1], log_offset, *arena);
                if (!key) {
                    // The entry is dropped; its lines must not join the one before.
                    ++skipped;
                    entries.push_back({std::string_view(), std::string()});
                    return;
                }
                entries.push_back({*key, std::string(line)});
                return;
            }
            if (entries.empty()) return;
            entries.back().text.append(trim(line));
            entries.back().text.push_back('\n');
        });
        std::vector<std::string_view> q, l, s;
        for (Entry& entry : entries) {
            if (entry.time.empty()) continue;
            for (char& c : entry.text) {
                if (c == '\n') c = ' ';
            }
            const std::string_view kept = arena->keep(entry.text);
            if (query->search(kept, q) && lock->search(kept, l) && sql->search(kept, s)) {
                records.add(entry.time, {q[1], l[1], trim(s[1])});
            }
        }
        records.skipped = records.empty() ? 0 : skipped;
        return records;
    };
}

ParseFunction general_log_parser(int log_offset) {
    auto comment = std::make_shared<LogRegex>(R"(/\*.+\*/)");
    auto blanks = std::make_shared<LogRegex>("[ \\t]+");
    auto time = std::make_shared<LogRegex>(kIsoTime);
    auto sql = std::make_shared<LogRegex>("((select|update|delete|insert|set).*)", true);
    return [=](std::string_view text) {
        LogRecords records;
        records.headers = {"Time", "SQL"};
        auto arena = std::make_shared<TextArena>();
        records.owners.push_back(arena);
        std::vector<Entry> entries;
        size_t skipped = 0;
        std::vector<std::string_view> groups;
        for_each_raw_line(text, [&](std::string_view raw) {
            const std::string cleaned = blanks->replace_all(comment->replace_all(raw, ""), " ");
            const std::string_view line = trim(cleaned);
            if (time->search(line, groups)) {
                auto key = mysql_time_key(line, groups[1], log_offset, *arena);
                if (!key) ++skipped;
                entries.push_back({key.value_or(std::string_view()), std::string(line)});
                return;
            }
            if (entries.empty() || line.empty()) return;
            // A statement over several lines: its lines joined by line feeds.
            entries.back().text.push_back('\n');
            entries.back().text.append(line);
        });
        std::vector<std::string_view> s;
        for (Entry& entry : entries) {
            if (entry.time.empty()) continue;
            for (char& c : entry.text) {
                if (c == '\n') c = ' ';
            }
            const std::string_view kept = arena->keep(entry.text);
            if (sql->search(kept, s)) records.add(entry.time, {trim(s[1])});
        }
        records.skipped = records.empty() ? 0 : skipped;
        return records;
    };
}

}  // namespace

MySqlParser::MySqlParser(int log_utc_offset_seconds)
    : ApplicationParser("mysql", {{"SystemLogParser", system_log_parser(log_utc_offset_seconds)},
                                  {"SlowLogParser", slow_log_parser(log_utc_offset_seconds)},
                                  {"GeneralLogParser", general_log_parser(log_utc_offset_seconds)}}) {}

std::string MySqlParser::log_key(const std::string& layout_name, const std::string&) const {
    constexpr std::string_view kSuffix = "Parser";
    return layout_name.ends_with(kSuffix) ? layout_name.substr(0, layout_name.size() - kSuffix.size()) : layout_name;
}

}  // namespace ostprof::application
