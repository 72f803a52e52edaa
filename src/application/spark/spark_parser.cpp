// Spark logs in their two layouts: "2025-03-01 10:00:00,123 INFO
// SparkContext: Running Spark" and "25/03/01 10:00:00 INFO SparkContext:
// Running Spark" (two-digit year, whole seconds). The class ends at the
// first ": " after the level; the message may hold more of them
// ("Master: Started daemon with process name: 4711@node1").
#include <cstdio>

#include "application/application_parsers.h"
#include "application/application_constants.h"
#include "application/line_layout.h"

namespace ostprof::application {

namespace {

const std::vector<std::string> kHeaders = {"Time", "Level", "klass", "Information"};

// "25/03/01 10:00:00" as the time key "2025-03-01 10:00:00.000"; years
// 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068.
std::optional<std::string_view> slash_time_key(std::string_view captured, TextArena& arena) {
    const int yy = (captured[0] - '0') * 10 + (captured[1] - '0');
    const int year = yy >= 69 ? 1900 + yy : 2000 + yy;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%.*s-%.*s %.*s.000", year, 2, captured.data() + 3, 2, captured.data() + 6,
                  8, captured.data() + 9);
    if (!clock_micros(text)) return std::nullopt;
    return arena.keep(text);
}

LineOutcome make_row(std::optional<std::string_view> time, const std::vector<std::string_view>& g, RecordDraft& record) {
    if (!time) return LineOutcome::Skipped;
    record.time = *time;
    for (size_t i = 2; i <= 4; ++i) record.values.push_back(g[i]);
    return LineOutcome::Kept;
}

}  // namespace

SparkParser::SparkParser()
    : ApplicationParser(
          "spark",
          {{"parse_system_dash_version_log",
            line_layout("^" + ParserFormat::TIME_STR + " " + ParserFormat::LEVEL_STR + " (.*?): (.*)", true, kHeaders,
                        [](const std::vector<std::string_view>& g, RecordDraft& record, TextArena& arena) {
                            return make_row(captured_time_key(g[1], arena), g, record);
                        })},
           {"parse_system_slash_version_log",
            line_layout(R"(^(\d{2}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}) )" + ParserFormat::LEVEL_STR + " (.*?): (.*)",
                        true, kHeaders, [](const std::vector<std::string_view>& g, RecordDraft& record, TextArena& arena) {
                            return make_row(slash_time_key(g[1], arena), g, record);
                        })}}) {}

std::string SparkParser::log_key(const std::string&, const std::string& file_stem) const {
    return "SparkLog--" + file_stem;
}

}  // namespace ostprof::application
