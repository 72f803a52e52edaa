// What the microarchitecture collector is built with: its slice of the
// interval and the interval itself, what it follows, the configuration, the
// output directory of the per-interval files, and the facts of the run it
// needs about the machine (processor type, hyper-threading, the command as
// typed, the directory the machine's sysfs is under). The scheduler fills
// it from the collect context; tests choose the machine instead of
// inheriting the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/config.h"
#include "utils/cpu_check.h"

namespace ostprof {
class WorkloadEvent;
}

namespace ostprof::microarch {

struct MicroParams {
    // Seconds: the collector's slice of the interval (the interval divided
    // by the number of serial collectors).
    double interval = 1.0;
    // Seconds: the sampling interval chosen by the user.
    double raw_interval = 1.0;
    // The process to follow; absent means system-wide.
    std::optional<int64_t> pid;
    // Present when the tool launched the workload: the tasks then start
    // counting when it executes.
    WorkloadEvent* workload_event = nullptr;
    CollectConfig config;
    // Where the per-interval files go (absent: the current directory).
    std::optional<std::string> output_path;

    CPUType cpu_type = CPUType::OTHER;
    bool hyper_thread = false;
    // The program's arguments as typed, without the program name.
    std::vector<std::string> command;
    // The directory the measured machine's /proc and /sys are under.
    std::string machine_root = "/";
    // What lspci prints on the measured machine (throws when it cannot be
    // run); by default lspci is run.
    std::function<std::string()> lspci = run_lspci;
};

}  // namespace ostprof::microarch
