// The run-wide facts of one `collect` run, gathered once by the collect
// command and passed down to the scheduler and the collectors: where the
// result goes, how long and how often to sample, what to profile, the
// parsed configuration, the command as typed, the measured machine, the PMU
// libraries and the platform (processor type, hyper-threading and the PMU
// collector kinds it offers). Nothing below the collect command looks these
// up in globals, so tests choose the machine and the platform instead of
// inheriting the host's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/config.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/measured_machine.h"

namespace ostprof {

// The kinds of PMU collector, in the order they are created.
enum class CollectorKind { Micro, Hotspot, Spe };

// The configuration key of a kind: "micro", "hotspot", "spe".
const char* collector_kind_key(CollectorKind kind);

struct Platform {
    CPUType cpu_type = CPUType::OTHER;
    bool hyper_threading = false;
    // The PMU collector kinds this processor family offers, in creation
    // order; empty where PMU collection is not supported.
    std::vector<CollectorKind> pmu_collectors;

    bool x86() const { return CPUModel::is_x86_type(cpu_type); }
    bool ostrel() const { return CPUModel::is_ostrel_type(cpu_type); }
};

// The PMU library and the symbol library the run's PMU collectors call.
// Empty paths mean the program's own pair, loaded from its library folder
// on the first call into the binding.
struct PmuLibraries {
    std::string varnel_path;
    std::string corvo_path;

    bool program_default() const { return varnel_path.empty() && corvo_path.empty(); }
};

struct CollectContext {
    // Output directory; absent means the current directory.
    std::optional<std::string> output;
    // Seconds; the default INT32_MAX means until stopped.
    int64_t duration = DataFormatConstants::INT32_MAX_VALUE;
    // Seconds between samples.
    double interval = 1.0;
    // The profiled process: the `-p` pid or the launched workload.
    std::optional<int64_t> pid;
    // `pid` is a workload that collect launched; its OS tables then cover
    // its whole process tree.
    bool launched_workload = false;
    CollectConfig config;
    // The program's arguments as typed, without the program name.
    std::vector<std::string> command;
    Platform platform;
    // Whose procfs, sysfs and processes the run reads.
    MeasuredMachine machine;
    PmuLibraries pmu_libraries;
};

}  // namespace ostprof
