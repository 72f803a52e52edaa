// The machine a run measures. Normally that is the machine the program runs
// on, whose procfs and sysfs are at "/". A simulated machine (a testing aid
// of the test suite, never part of the installed program) keeps them under
// a directory of its own, beside the text that lscpu and lspci print on it;
// everything that describes the measured machine (processor detection,
// lscpu facts, the online CPU count, the OS collectors, process checks)
// takes it from the value the run was given instead of assuming "/".
// The open-file limit and the low-memory guard stay with the real machine:
// they protect the running process, which lives there either way.
#pragma once

#include <memory>
#include <string>

#include "utils/cpu_check.h"

namespace ostprof {

// Files of a simulated machine beside its proc and sys directories.
struct SimulatedMachineFiles {
    // The output of /usr/bin/lscpu on that machine.
    static constexpr const char* LSCPU = "lscpu.txt";
    // The output of lspci there.
    static constexpr const char* LSPCI = "lspci.txt";
    // The kernel's machine name (as uname gives it), under the root.
    static constexpr const char* ARCH = "proc/sys/kernel/arch";
};

class MeasuredMachine {
public:
    // The machine the program runs on.
    MeasuredMachine() = default;
    // A simulated machine: its files under `root`, its results marked with
    // `name`.
    static MeasuredMachine simulated(std::string root, std::string name);

    // "/" for the machine the program runs on; the directory of a simulated
    // one.
    const std::string& root() const { return root_; }
    bool is_simulated() const { return !name_.empty(); }
    // The name a simulated machine's results carry; empty otherwise.
    const std::string& simulated_name() const { return name_; }

    // What /usr/bin/lscpu prints on the machine; throws like run_lscpu when
    // it cannot be had.
    std::string lscpu() const;
    // What lspci prints there; throws like run_lspci.
    std::string lspci() const;
    // Number of online logical CPUs.
    int online_cpus() const;
    // Its processor model, worked out once per machine.
    const CPUModel& cpu_model() const;

private:
    std::string root_ = "/";
    std::string name_;
    // A simulated machine's model; the running machine's is the process's.
    std::shared_ptr<const CPUModel> model_;
};

}  // namespace ostprof
