/*
 * Answers questions about the measured machine from one of two sources: the live system, or files
 * below the root of a simulated one. A non-empty name is what selects the files. The factory also
 * builds a CPUModel whose probe callbacks read below the same root, so the model and the text
 * methods describe the same machine.
 */
#include "utils/measured_machine.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utils/cpu_list.h"
#include "utils/os_error.h"
#include "utils/text.h"

namespace ostprof {

namespace {

std::string read_machine_file(const std::string& root, const std::string& relative) {
    const std::string path = (std::filesystem::path(root) / relative).string();
    std::ifstream in(path);
    // errno is read straight after the failed open, before another call can overwrite it.
    if (!in) throw std::runtime_error(os_error_text(errno, path));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

MeasuredMachine MeasuredMachine::simulated(std::string root, std::string name) {
    MeasuredMachine machine;
    machine.root_ = root.empty() ? "/" : std::move(root);
    // The name must not stay empty, or is_simulated() would be false and the live machine would be
    // queried. The root is already set here and is at least "/".
    machine.name_ = name.empty() ? machine.root_ : std::move(name);
    CpuProbe probe;
    probe.root = machine.root_;
    // The callbacks hold their own copy of the root, so they do not depend on the lifetime of this
    // local object. An unreadable ARCH file gives an empty string, while the lscpu callback lets
    // the exception through.
    probe.machine = [root = machine.root_] {
        try {
            return std::string(trim(read_machine_file(root, SimulatedMachineFiles::ARCH)));
        } catch (const std::exception&) {
            return std::string();
        }
    };
    probe.lscpu = [root = machine.root_] { return read_machine_file(root, SimulatedMachineFiles::LSCPU); };
    // Copies of a MeasuredMachine share this one immutable model.
    machine.model_ = std::make_shared<const CPUModel>(std::move(probe));
    return machine;
}

std::string MeasuredMachine::lscpu() const {
    if (!is_simulated()) return run_lscpu();
    return read_machine_file(root_, SimulatedMachineFiles::LSCPU);
}

std::string MeasuredMachine::lspci() const {
    if (!is_simulated()) return run_lspci();
    return read_machine_file(root_, SimulatedMachineFiles::LSPCI);
}

int MeasuredMachine::online_cpus() const {
    if (is_simulated()) {
        try {
            // An empty list is treated like an unreadable file, so the result is at least 1.
            const size_t n = parse_cpu_list(read_machine_file(root_, "sys/devices/system/cpu/online")).size();
            if (n > 0) return static_cast<int>(n);
        } catch (const std::exception&) {
            // A machine without the file has one CPU, as below.
        }
        return 1;
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// The qualified name is needed: a plain cpu_model() would find this member and call itself.
const CPUModel& MeasuredMachine::cpu_model() const { return model_ ? *model_ : ostprof::cpu_model(); }

}  // namespace ostprof
