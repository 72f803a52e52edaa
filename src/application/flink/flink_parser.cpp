// Flink jobmanager and taskmanager logs: "2025-03-01 10:00:00,123 INFO 
// org.example.Job [] - Started", the level padded to five characters.
// Class names may hold "$" (inner classes), "_" and "-".
#include "application/application_parsers.h"
#include "application/application_constants.h"
#include "application/line_layout.h"

namespace ostprof::application {

// One layout covers these logs. The captured time becomes the record's key, and the other three
// captures are pushed in the order of the titles after "Time", so titles, groups and pushes must
// change together.
FlinkParser::FlinkParser()
    : ApplicationParser(
          "flink",
          {{"systemLogParser",
            line_layout(ParserFormat::TIME_STR + R"( (.{5}) ([a-zA-Z0-9.$_\- ]{0,256})\[] - (.*))", false,
                        {"Time", "Level", "Klass", "Information"},
                        [](const std::vector<std::string_view>& g, RecordDraft& record, TextArena& arena) {
                            auto time = captured_time_key(g[1], arena);
                            // A line can match the pattern and still hold no usable time; it is
                            // skipped, since a record needs a key.
                            if (!time) return LineOutcome::Skipped;
                            record.time = *time;
                            // The pattern takes exactly five characters, so the padded "INFO " is
                            // trimmed to "INFO".
                            record.values.push_back(trim(g[2]));
                            record.values.push_back(g[3]);
                            record.values.push_back(g[4]);
                            return LineOutcome::Kept;
                        })}}) {}

// The layout name plays no part: a stem "jobmanager" gives "FlinkLog--jobmanager".
std::string FlinkParser::log_key(const std::string&, const std::string& file_stem) const {
    return "FlinkLog--" + file_stem;
}

}  // namespace ostprof::application
