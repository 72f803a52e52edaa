// The words of hotspot sampling that the collector writes and the report
// reads back: the name that stands in for a missing symbol or module, the
// two sampled events and the two function types of an entry.
#pragma once

#include <string>

namespace ostprof {

struct AnalysisParam {
    inline static const std::string UNKNOWN = "UNKNOWN";
};

struct HotSpotEvents {
    inline static const std::string CYCLES = "cycles";
    // Blocked time of a followed thread.
    inline static const std::string CONTEXT_SWITCHES = "context-switches";
};

struct HotSpotType {
    inline static const std::string ON_CPU = "on-cpu";
    inline static const std::string OFF_CPU = "off-cpu";
};

}  // namespace ostprof
