// Running the whole program on a simulated machine: a testing aid for
// machines that are not at hand (scripts/simulate, tests/fixtures/machines).
//
// A simulated machine is a directory holding the procfs and sysfs files the
// program reads (proc/..., sys/...), the text lscpu prints on it
// (lscpu.txt) and a script for the PMU library test double (pmu_script.json)
// that makes its counters count. The environment variable
// OSTPROF_SIMULATED_MACHINE names that directory.
//
// Why a production run cannot trip it by accident: the variable is honoured
// only when the test double of the PMU library, libfakecorvo.so, lies in
// the program's library directory and identifies itself as the double. The
// double is built for the tests and never installed, so an installed
// program (and any program whose libraries are the real ones) ignores the
// variable with a warning and measures the machine it runs on. When the
// variable is honoured, the double is the only PMU library the process
// loads: no real counter is opened, and every file the run reads about the
// machine comes from the simulated directory.
#pragma once

#include <optional>
#include <string>

namespace ostprof::commands {

inline constexpr const char* SIMULATED_MACHINE_VARIABLE = "OSTPROF_SIMULATED_MACHINE";
inline constexpr const char* PMU_DOUBLE_LIBRARY = "libfakecorvo.so";
inline constexpr const char* SIMULATED_PMU_SCRIPT = "pmu_script.json";

// Enters the simulated machine named by `machine_dir` with the double at
// `double_path`: loads the double as the PMU and symbol library, hands it
// the machine's script and makes the directory the measured machine.
// Returns the reason when it cannot (and then changes nothing).
std::optional<std::string> enter_simulated_machine(const std::string& machine_dir, const std::string& double_path);

// At program start: enters the machine that OSTPROF_SIMULATED_MACHINE names,
// with the double from the program's library directory. Does nothing when
// the variable is unset or empty; prints a warning and does nothing when
// the variable cannot be honoured.
void enter_simulated_machine_if_requested();

}  // namespace ostprof::commands
