// Kafka server.log lines: "[2025-03-01 10:00:00,123] WARN Fetch failed
// (kafka.server.ReplicaFetcherThread)".
#include "application/application_parsers.h"
#include "application/application_constants.h"
#include "application/line_layout.h"

namespace ostprof::application {

// Klass and Information are split at the last " (" of the line, because the message group is
// greedy. "Fetch failed (id 3) (kafka.server.X)" gives the message "Fetch failed (id 3)" and the
// class "(kafka.server.X)", parentheses included.
KafkaParser::KafkaParser()
    : ApplicationParser(
          "kafka",
          {{"serverLogParser",
            line_layout(R"(^\[)" + ParserFormat::TIME_STR + "] " + ParserFormat::LEVEL_STR + R"( (.*) (\(.*))", true,
                        {"Time", "Level", "Klass", "Information"},
                        [](const std::vector<std::string_view>& g, RecordDraft& record, TextArena& arena) {
                            auto time = captured_time_key(g[1], arena);
                            // line_layout counts this line in records.skipped and adds no row for
                            // it.
                            if (!time) return LineOutcome::Skipped;
                            record.time = *time;
                            record.values.push_back(g[2]);
                            // The class is pushed before the message, since values must follow the
                            // header order and not the order in the line.
                            record.values.push_back(g[4]);
                            record.values.push_back(g[3]);
                            return LineOutcome::Kept;
                        })}}) {}

std::string KafkaParser::log_key(const std::string&, const std::string& file_stem) const {
    return "KafkaLog--" + file_stem;
}

}  // namespace ostprof::application
