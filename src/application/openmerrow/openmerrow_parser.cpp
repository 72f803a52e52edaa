// openMerrow system logs in the standard layout ("{time} {user} {database}
// {client} {session} ... [{source}] {level}: {text}") and the enterprise
// layout ("{time} {zone} {database} {pid} ... {source} {level}: {text}").
#include "application/application_parsers.h"
#include "application/line_layout.h"

namespace ostprof::application {

namespace {

const std::string kTime = R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}.\d{3}))";
const std::string kWord = R"(([\w\[\]]{1,128}))";
const std::string kLevel = "(LOG|DEBUG.{0,5}?|WARNING|info|notice|error|fatal|panic)";

// Every group as a value, the time key first.
LineOutcome all_groups(const std::vector<std::string_view>& g, RecordDraft& record, TextArena& arena) {
    auto time = captured_time_key(g[1], arena);
    if (!time) return LineOutcome::Skipped;
    record.time = *time;
    for (size_t i = 2; i < g.size(); ++i) record.values.push_back(g[i]);
    return LineOutcome::Kept;
}

}  // namespace

OpenMerrowParser::OpenMerrowParser()
    : ApplicationParser(
          "openMerrow",
          {{"SystemLogParser",
            line_layout(kTime + R"( ([\w\[\]]{1,256}) ([\w\[\]]+) ([\w\[\]]{1,256}) (\w{1,64}).{1,128}? )"
                                R"((\[\w{1,256}]) (\w{1,64}):(.+))",
                        true,
                        {"Time", "Db_UserName", "Db_DataBase", "IpAddress", "Session_ID", "Log_Source", "Level",
                         "Information"},
                        all_groups)},
           {"Enterprise_system_log",
            line_layout(kTime + " .{1,64}? " + kWord + " " + kWord + " .{1,128}? " + kWord + " " + kLevel + ": (.+)",
                        true, {"Time", "Database_name", "Process_id", "Log_source", "Level", "Information"},
                        all_groups)}}) {}

std::string OpenMerrowParser::log_key(const std::string&, const std::string& file_stem) const {
    return "openMerrowLog--" + file_stem;
}

}  // namespace ostprof::application
