// The machine a run measures. Normally that is the machine the program runs
// on, whose procfs and sysfs are at "/". A simulated machine (a testing aid,
// commands/simulated_machine.h) keeps them under a directory of its own,
// beside the text that its lscpu prints; everything that describes the
// measured machine (processor detection, lscpu facts, the online CPU count,
// the OS collectors, process checks) asks here instead of assuming "/".
// The open-file limit and the low-memory guard stay with the real machine:
// they protect the running process, which lives there either way.
#pragma once

#include <string>

#include "utils/cpu_check.h"

namespace ostprof {

// "/" unless a simulated machine is active; then its directory.
const std::string& machine_root();
bool machine_is_simulated();

// Makes the directory the measured machine for the rest of the process.
// Called once at start, before any thread is created and before the
// processor type is first asked for.
void set_simulated_machine_root(std::string root);

// Files of a simulated machine beside its proc and sys directories.
struct SimulatedMachineFiles {
    // The output of /usr/bin/lscpu on that machine.
    static constexpr const char* LSCPU = "lscpu.txt";
    // The output of lspci there.
    static constexpr const char* LSPCI = "lspci.txt";
    // The kernel's machine name (as uname gives it), under the root.
    static constexpr const char* ARCH = "proc/sys/kernel/arch";
};

// What /usr/bin/lscpu prints on the measured machine; throws like
// run_lscpu when it cannot be had.
std::string machine_lscpu();

// What lspci prints on the measured machine; throws like run_lspci.
std::string machine_lspci();

// Number of online logical CPUs of the measured machine.
int machine_online_cpus();

// Where processor detection gets its facts for the measured machine.
CpuProbe machine_cpu_probe();

}  // namespace ostprof
