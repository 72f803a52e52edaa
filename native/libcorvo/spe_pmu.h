// The SPE units a kernel offers, found under a root directory: one event
// source per unit (arm_spe_0, ...) with its perf type, the cores it covers,
// the fields of its format files and its capabilities; and the translation
// of a task's SPE attributes (data filter, event filter, minimum latency)
// into the config words of that unit's events. Owns nothing but what it read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "libcorvo/pmu.h"

namespace corvo_lib {

// One field of a PMU format file ("config2:0-11", "config:16",
// "config:0-7,32-35"): the config word (0 for config, 1 for config1, ...,
// up to 4) and its bit ranges, lowest value bits first.
struct FormatField {
    int word = 0;
    std::vector<std::pair<unsigned, unsigned>> ranges;  // (low bit, high bit)
    unsigned width() const;
};
bool parse_format_field(const std::string& text, FormatField& out);

struct SpePmu {
    std::string name;  // directory name, e.g. arm_spe_0
    uint32_t type = 0;
    std::vector<int> cpus;  // from cpumask, ascending
    std::map<std::string, FormatField> format;
    std::map<std::string, uint64_t> caps;  // caps/ files that hold a number (decimal or 0x hex)

    const FormatField* field(const std::string& field_name) const;
};

// The SPE units under `root` (/sys/bus/event_source/devices/arm_spe_*), in
// name order. A unit whose type or cpumask cannot be read is left out.
std::vector<SpePmu> find_spe_pmus(const std::string& root);

// The config words of a task's events on one unit: [0] config, [1] config1,
// [2] config2.
struct SpeConfigWords {
    uint64_t word[3] = {0, 0, 0};
};

// Puts the task's filters into the unit's format fields. The operation-type
// filters, the event filter and the minimum latency are written where the
// unit has their fields (the library applies them to the decoded records in
// any case); timestamps, physical addresses, the physical counter and
// jitter need their fields. False, with the last error set, for a data
// filter bit outside SPE_DATA_ALL or one the unit cannot set
// (LIBCORVO_ERR_INVALID_DATA_FILTER), an event filter with bits the unit
// does not filter on (LIBCORVO_ERR_INVALID_EVT_FILTER), or a minimum
// latency wider than the unit's field (LIBCORVO_ERR_INVALID_MIN_LATENCY).
bool spe_config_words(const SpePmu& pmu, const PmuAttr& attr, SpeConfigWords& out);

}  // namespace corvo_lib
