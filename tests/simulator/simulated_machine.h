// Running the program's subcommands on a simulated machine: a testing aid
// for machines that are not at hand (scripts/simulate, tests/fixtures/machines).
// It lives in the test suite's simulator (ostprof-simulated), which is built
// with the tests and never installed; the program itself has no way in.
//
// A simulated machine is a directory holding the procfs and sysfs files the
// program reads (proc/..., sys/...), the text lscpu prints on it
// (lscpu.txt) and a script for the PMU library test double (pmu_script.json)
// that makes its counters count. In a simulated run the double is the only
// PMU library the process loads: no real counter is opened, every file the
// run reads about the machine comes from the simulated directory, and the
// result's "System Architecture" names the simulated machine.
#pragma once

#include <optional>
#include <string>

#include "commands/run_target.h"

namespace ostprof::simulator {

inline constexpr const char* PMU_DOUBLE_LIBRARY = "libfakecorvo.so";
inline constexpr const char* SIMULATED_PMU_SCRIPT = "pmu_script.json";

// Prepares a run on the simulated machine in `machine_dir` with the double at
// `double_path`: loads the double, hands it the machine's script and fills
// `target` with the machine and the double as the PMU libraries. Returns the
// reason when it cannot (and then leaves `target` as it was).
std::optional<std::string> enter_simulated_machine(const std::string& machine_dir, const std::string& double_path,
                                                   commands::RunTarget& target);

}  // namespace ostprof::simulator
