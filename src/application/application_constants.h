// The fixed words of application log parsing: the header tags and KPI
// processing types of the general template, and the level group that
// several log layouts share.
#pragma once

#include <string>

namespace ostprof::application {

struct SupportHeaderTag {
    inline static const std::string TIME = "TIME";
    inline static const std::string LEVEL = "LEVEL";
    inline static const std::string INFORMATION = "INFORMATION";
};

struct SupportHeaderType {
    inline static const std::string SUM = "SUM";
    inline static const std::string AVG = "AVG";
};

struct ParserFormat {
    inline static const std::string LEVEL_STR = "(INFO|ERROR|WARNING|WARN|DEBUG)";
    // The time piece of the layouts that write "YYYY-MM-DD HH:MM:SS,fff".
    inline static const std::string TIME_STR = R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}.\d{3}))";
};

}  // namespace ostprof::application
