// Event names to kernel event attributes: generic hardware, software and
// cache names, core PMU events from sysfs, raw codes, uncore PMU events and
// trace points. Every lookup goes through a root directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libcorvo/pmu.h"

namespace corvo_lib {

// Layout of one trace point, from its format file.
struct TraceFormat {
    std::string name;  // "system:event"
    uint64_t id = 0;
    std::vector<SampleRawField> fields;
    std::vector<std::unique_ptr<std::string>> texts;  // storage of the field texts
    const SampleRawField* find(const std::string& field) const;
};

enum class EventKind { Hardware, Software, Cache, Raw, CorePmu, Uncore, Tracepoint };

struct ResolvedEvent {
    std::string name;
    EventKind kind = EventKind::Hardware;
    uint32_t type = 0;
    uint64_t config = 0;
    uint64_t config1 = 0;
    uint64_t config2 = 0;
    // Uncore events count on the cores their PMU names (one per die or socket).
    std::vector<int> cpus;
    const TraceFormat* format = nullptr;  // trace points only
    // The generic "cycles" event: samples fall back to the CPU clock timer
    // where no hardware cycle counter exists.
    bool is_cycles = false;
};

class EventResolver {
public:
    explicit EventResolver(std::string root = "/");

    // Fills `resolved`; on failure sets the last error (LIBCORVO_ERR_INVALID_EVENT
    // with a message naming the event) and returns false.
    bool resolve(const std::string& name, ResolvedEvent& resolved) const;

    // Names of the events the machine offers, for one kind or all.
    std::vector<std::string> list(PmuEventType type) const;

    // Trace point layout by "system:event"; null when unknown. The layouts
    // live as long as the program.
    const TraceFormat* trace_format(const std::string& name) const;

    std::string tracefs_events_dir() const;
    std::string pmu_dir() const;
    // Names of the PMUs that count core events (x86 "cpu", ARM "armv8_*").
    std::vector<std::string> core_pmus() const;

private:
    bool resolve_pmu_terms(const std::string& pmu, const std::string& terms, ResolvedEvent& resolved,
                           std::string& why) const;
    std::string root_;
};

// Parses the text of a trace point format file; false when malformed.
bool parse_trace_format(const std::string& name, const std::string& text, TraceFormat& out);

}  // namespace corvo_lib
