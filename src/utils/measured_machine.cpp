#include "utils/machine_root.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utils/os_error.h"
#include "utils/text.h"

namespace ostprof {

namespace {

std::string& root_storage() {
    static std::string root = "/";
    return root;
}

std::string read_machine_file(const std::string& relative) {
    const std::string path = (std::filesystem::path(machine_root()) / relative).string();
    std::ifstream in(path);
    if (!in) throw std::runtime_error(os_error_text(errno, path));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Number of CPUs in a CPU list such as "0-63,96-127"; 0 when malformed.
int cpu_list_count(std::string_view text) {
    text = trim(text);
    int count = 0;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const size_t dash = part.find('-');
        const std::string lo(part.substr(0, dash));
        const std::string hi(dash == std::string_view::npos ? part : part.substr(dash + 1));
        char* end_lo = nullptr;
        char* end_hi = nullptr;
        const long a = std::strtol(lo.c_str(), &end_lo, 10);
        const long b = std::strtol(hi.c_str(), &end_hi, 10);
        if (lo.empty() || hi.empty() || *end_lo != '\0' || *end_hi != '\0' || b < a || a < 0) return 0;
        count += static_cast<int>(b - a + 1);
    }
    return count;
}

}  // namespace

const std::string& machine_root() { return root_storage(); }

bool machine_is_simulated() { return root_storage() != "/"; }

void set_simulated_machine_root(std::string root) { root_storage() = root.empty() ? "/" : std::move(root); }

std::string machine_lscpu() {
    if (!machine_is_simulated()) return run_lscpu();
    return read_machine_file(SimulatedMachineFiles::LSCPU);
}

std::string machine_lspci() {
    if (!machine_is_simulated()) return run_lspci();
    return read_machine_file(SimulatedMachineFiles::LSPCI);
}

int machine_online_cpus() {
    if (machine_is_simulated()) {
        try {
            const int n = cpu_list_count(read_machine_file("sys/devices/system/cpu/online"));
            if (n > 0) return n;
        } catch (const std::exception&) {
            // A machine without the file has one CPU, as below.
        }
        return 1;
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

CpuProbe machine_cpu_probe() {
    CpuProbe probe;
    if (!machine_is_simulated()) return probe;
    probe.root = machine_root();
    probe.machine = [] {
        try {
            return std::string(trim(read_machine_file(SimulatedMachineFiles::ARCH)));
        } catch (const std::exception&) {
            return std::string();
        }
    };
    probe.lscpu = [] { return read_machine_file(SimulatedMachineFiles::LSCPU); };
    return probe;
}

}  // namespace ostprof
