// MySQL 5.7 and 8.0 logs: the error log (one line per event: time, thread,
// the level in its own brackets, the message), the slow query log and the
// general query log (entries over several lines, opened by a line with a
// time). MySQL writes its times with a zone, "Z" for UTC or "+hh:mm";
// those times are turned into clock times at the offset the report reads
// every log time at.
#include "application/application_constants.h"
#include "application/application_parsers.h"
#include "application/log_regex.h"
#include "utils/text.h"

#include <memory>

namespace ostprof::application {

namespace {

constexpr const char* kIsoTime = R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.\d{3}))";

// Seconds east of UTC of the zone written right after the time's digits
// (from `after` on in `line`): "Z", "+hh:mm" or "-hh:mm"; nothing when the
// time has no zone.
std::optional<int> zone_after(std::string_view line, size_t after) {
    while (after < line.size() && is_ascii_digit(line[after])) ++after;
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

// The level word of an error-log line's own bracketed field, as the
// report counts it: MySQL 8.0 writes "System", "Error", "Warning" and
// "Note", 5.7 "Note", "Warning" and "ERROR". Notes and system messages are
// informational. Nothing for any other word.
std::optional<std::string_view> error_log_level(std::string_view word) {
    const std::string upper = ascii_upper(std::string(word));
    if (upper == "NOTE" || upper == "SYSTEM" || upper == "INFO") return "INFO";
    if (upper == "WARNING" || upper == "WARN") return "WARNING";
    if (upper == "ERROR") return "ERROR";
    if (upper == "DEBUG") return "DEBUG";
    return std::nullopt;
}

// One error-log line of MySQL 5.7 or 8.0: the time with its zone, the
// thread id, the level in its own brackets, then in 8.0 the error code and
// the subsystem in brackets, then the message.
//   5.7: 2019-08-28T07:20:44.123456Z 0 [Warning] message
//   8.0: 2025-03-01T02:00:02.318211Z 0 [Warning] [MY-010068] [Server] message
constexpr const char* kErrorLine =
    R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})\d*(?:Z|[+-]\d{2}:\d{2})?\s+\d+\s+\[(\w+)\]\s+)"
    R"((?:\[MY-\d+\]\s+\[[^\]]*\]\s+)?(.*)$)";

ParseFunction system_log_parser(int log_offset) {
    auto regex = std::make_shared<LogRegex>(kErrorLine);
    return [=](std::string_view text) {
        LogRecords records;
        records.headers = {"Time", "Level", "Information"};
        auto arena = std::make_shared<TextArena>();
        records.owners.push_back(arena);
        std::vector<std::string_view> groups;
        for_each_stripped_line(text, [&](std::string_view line) {
            if (!regex->search(line, groups)) return;
            const std::optional<std::string_view> level = error_log_level(groups[2]);
            if (!level) return;
            auto key = mysql_time_key(line, groups[1], log_offset, *arena);
            if (!key) {
                ++records.skipped;
                return;
            }
            records.add(*key, {*level, trim(groups[3])});
        });
        return records;
    };
}

// Lines of the slow log that are not the statement: MySQL writes the
// session's database and the statement's start time before it.
bool is_session_line(std::string_view line, const LogRegex& use, const LogRegex& timestamp) {
    return use.search(line) || timestamp.search(line);
}

// The block MySQL writes when the server starts ("/usr/sbin/mysqld,
// Version: ... started with:", "Tcp port: ...", "Time Id Command
// Argument") ends the entry before it.
bool is_server_banner(std::string_view line) {
    return line.find(", Version: ") != std::string_view::npos || line.starts_with("Tcp port:") ||
           (line.starts_with("Time") && line.find("Command") != std::string_view::npos &&
            line.find("Argument") != std::string_view::npos);
}

struct SlowEntry {
    std::string_view time;  // empty for an entry whose time is no real date
    std::string comments;   // the "#" lines, joined by blanks
    std::string statement;  // the statement's lines, joined by blanks
    bool open = true;       // lines still join it
};

ParseFunction slow_log_parser(int log_offset) {
    auto time = std::make_shared<LogRegex>(kIsoTime);
    // Ten seconds and more have several digits before the point.
    auto query = std::make_shared<LogRegex>(R"(Query_time: (\d+\.\d+))");
    auto lock = std::make_shared<LogRegex>(R"(Lock_time: (\d+\.\d+))");
    auto sql = std::make_shared<LogRegex>("((select|update|delete|insert|set).*)", true);
    auto use = std::make_shared<LogRegex>(R"(^use [^;]+;$)", true);
    auto timestamp = std::make_shared<LogRegex>(R"(^SET timestamp=\d+;$)", true);
    return [=](std::string_view text) {
        LogRecords records;
        records.headers = {"Time", "Query_time", "Lock_time", "SQL"};
        auto arena = std::make_shared<TextArena>();
        records.owners.push_back(arena);
        std::vector<SlowEntry> entries;
        size_t skipped = 0;
        std::vector<std::string_view> groups;
        auto append = [](std::string& to, std::string_view piece) {
            if (!to.empty()) to.push_back(' ');
            to.append(piece);
        };
        for_each_raw_line(text, [&](std::string_view raw) {
            if (raw.starts_with("# Time")) {
                if (!time->search(raw, groups)) return;
                auto key = mysql_time_key(raw, groups[1], log_offset, *arena);
                if (!key) {
                    // The entry is dropped; its lines must not join the one before.
                    ++skipped;
                    entries.push_back({std::string_view(), {}, {}, true});
                    return;
                }
                entries.push_back({*key, std::string(trim(raw)), {}, true});
                return;
            }
            if (entries.empty() || !entries.back().open) return;
            const std::string_view line = trim(raw);
            if (line.empty()) return;
            if (is_server_banner(line)) {
                entries.back().open = false;
                return;
            }
            if (line.starts_with("#")) {
                append(entries.back().comments, line);
            } else if (!is_session_line(line, *use, *timestamp)) {
                append(entries.back().statement, line);
            }
        });
        std::vector<std::string_view> q, l, s;
        for (SlowEntry& entry : entries) {
            if (entry.time.empty()) continue;
            const std::string_view comments = arena->keep(entry.comments);
            const std::string_view statement = arena->keep(entry.statement);
            if (query->search(comments, q) && lock->search(comments, l) && sql->search(statement, s)) {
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
