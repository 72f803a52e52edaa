// The four metric groups of the core counting task: top-down, memory
// (cache and TLB misses, with the cycles), OS software events and
// instruction mix. Each names its core events for the processor model and
// builds its table of one interval: following a process, one row of sums;
// system-wide, one row per core ("cpu0", "cpu1", ...).
#pragma once

#include <string>
#include <vector>

#include "collects/microarch/metric_group_manager.h"
#include "utils/cpu_check.h"

namespace ostprof::microarch {

// A group whose table has one column per event: the event's counts, under
// the event's name or a title of its own.
class CoreMetricGroupManager : public MetricGroupManager {
public:
    struct Column {
        std::string event;
        std::string title;
    };

    Table compute_metric(double time_stamp, const ScaledCounts& counts) const override;
    const std::vector<Column>& columns() const { return columns_; }

protected:
    CoreMetricGroupManager(CPUType cpu_type, bool follows_process)
        : cpu_type_(cpu_type), follows_process_(follows_process) {}

    CPUType cpu_type_;
    bool follows_process_;
    // The table's columns after "time" (and "CPU" system-wide).
    std::vector<Column> columns_;
};

// Top-down: cycles, retired and speculated instructions, the model's fetch
// bubble, fetch-bubble-equals-6, ROB flush and memory-stall events, execution
// stalls, branch mispredictions and, on OstrelT5 only, resource stalls.
class TopDownMetricManager : public CoreMetricGroupManager {
public:
    // Throws for a processor type without top-down events (the small board,
    // x86 and unknown types).
    TopDownMetricManager(CPUType cpu_type, bool follows_process);
    const std::string& name() const override;
    void generate_events() override;
};

// Cache, branch and TLB misses with the instruction count; its table also
// carries the cycles, in its first column.
class MemoryMetricManager : public CoreMetricGroupManager {
public:
    MemoryMetricManager(CPUType cpu_type, bool follows_process);
    const std::string& name() const override;
    void generate_events() override;
};

// Context switches, migrations and page faults, counted by the kernel.
class OSMetricManager : public CoreMetricGroupManager {
public:
    OSMetricManager(CPUType cpu_type, bool follows_process);
    const std::string& name() const override;
    void generate_events() override;
};

// Speculated and retired instructions and the speculated instructions per
// kind (loads, stores, integer, SIMD, floating point, crypto, branches,
// barriers), under the instruction keys as column titles.
class InstructionMetricManager : public CoreMetricGroupManager {
public:
    InstructionMetricManager(CPUType cpu_type, bool follows_process);
    const std::string& name() const override;
    void generate_events() override;
};

}  // namespace ostprof::microarch
