// The parsers of the six named applications, each with its layouts in
// trial order and its log keys:
//
//   MySqlParser       SystemLogParser (error log), SlowLogParser,
//                     GeneralLogParser; keys "SystemLog", "SlowLog",
//                     "GeneralLog" (one per kind: the records of every file
//                     of a kind are kept under it)
//   RedisParser       systemLogParser; "RedisLog--{stem}"
//   KafkaParser       serverLogParser; "KafkaLog--{stem}"
//   FlinkParser       systemLogParser; "FlinkLog--{stem}"
//   SparkParser       parse_system_dash_version_log,
//                     parse_system_slash_version_log; "SparkLog--{stem}"
//   OpenMerrowParser  SystemLogParser, Enterprise_system_log;
//                     "openMerrowLog--{stem}"
#pragma once

#include <string>

#include "application/application_info.h"
#include "application/time_key.h"

namespace ostprof::application {

class MySqlParser : public ApplicationParser {
public:
    // MySQL writes its times with their zone ("Z" for UTC, or "+hh:mm");
    // such times are turned into clock times at `log_utc_offset_seconds`,
    // the offset every other log time is read at.
    explicit MySqlParser(int log_utc_offset_seconds = DEFAULT_LOG_UTC_OFFSET_SECONDS);

protected:
    std::string log_key(const std::string& layout_name, const std::string& file_stem) const override;
};

class RedisParser : public ApplicationParser {
public:
    RedisParser();

protected:
    std::string log_key(const std::string& layout_name, const std::string& file_stem) const override;
};

class KafkaParser : public ApplicationParser {
public:
    KafkaParser();

protected:
    std::string log_key(const std::string& layout_name, const std::string& file_stem) const override;
};

class FlinkParser : public ApplicationParser {
public:
    FlinkParser();

protected:
    std::string log_key(const std::string& layout_name, const std::string& file_stem) const override;
};

class SparkParser : public ApplicationParser {
public:
    SparkParser();

protected:
    std::string log_key(const std::string& layout_name, const std::string& file_stem) const override;
};

class OpenMerrowParser : public ApplicationParser {
public:
    OpenMerrowParser();

protected:
    std::string log_key(const std::string& layout_name, const std::string& file_stem) const override;
};

}  // namespace ostprof::application
