// The words of hotspot sampling that the collector writes and the report
// reads back: the name that stands in for a missing symbol or module, the
// two sampled events and the two function types of an entry.
#pragma once

#include <string>

namespace ostprof {

struct AnalysisParam {
    inline static const std::string UNKNOWN = "UNKNOWN";
    // Function and module of a frame that lies in no known mapping (a
    // return address of a broken call chain, code generated at run time).
    inline static const std::string UNKNOWN_FRAME = "[unknown]";
};

struct HotSpotEvents {
    inline static const std::string CYCLES = "cycles";
    // What the library samples instead of cycles where the machine has no
    // cycle counter (most virtual machines): periods are nanoseconds.
    inline static const std::string CPU_CLOCK = "cpu-clock";
    // Blocked time of a followed thread.
    inline static const std::string CONTEXT_SWITCHES = "context-switches";
};

// What the counts of a hotspot result measure.
struct HotspotUnit {
    // Its key under "Hotspot" in the result file.
    inline static const std::string KEY = "unit";
    inline static const std::string CYCLES = "cycles";
    inline static const std::string NANOSECONDS = "ns";
};

struct HotSpotType {
    inline static const std::string ON_CPU = "on-cpu";
    inline static const std::string OFF_CPU = "off-cpu";
};

}  // namespace ostprof
