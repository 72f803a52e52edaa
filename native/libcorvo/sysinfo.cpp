/*
 * Answers questions about cores by reading small sysfs files under a root directory, afresh on
 * each call. The per-core methods build their paths with cpu_dir. machine() is the one shared
 * instance for the running machine, and machine_topology() keeps a table built once from it.
 */
#include "sysinfo.h"

#include <mutex>

#include "common.h"

namespace corvo_lib {

SysInfo::SysInfo(std::string root) : root_(std::move(root)) {}

std::string SysInfo::cpu_dir(int cpu) const {
    return under_root(root_, "/sys/devices/system/cpu/cpu" + std::to_string(cpu));
}

std::vector<int> SysInfo::online_cpus() const {
    std::string text;
    std::vector<int> cpus;
    if (read_line(under_root(root_, "/sys/devices/system/cpu/online"), text) && parse_cpu_list(text, cpus)) {
        return cpus;
    }
    return cpus;
}

// The kernel's list is ascending, so its last id plus one is the count: "0-7" gives 8. Ids left
// out in between still count. Without that list the online cores serve, and 0 means that neither
// gave a core.
int SysInfo::possible_cpu_count() const {
    std::string text;
    std::vector<int> cpus;
    if (read_line(under_root(root_, "/sys/devices/system/cpu/possible"), text) && parse_cpu_list(text, cpus) &&
        !cpus.empty()) {
        return cpus.back() + 1;
    }
    auto online = online_cpus();
    return online.empty() ? 0 : online.back() + 1;
}

CpuTopology SysInfo::topology(int cpu) const {
    CpuTopology t{cpu, -1, -1};
    long long v = 0;
    if (read_int(cpu_dir(cpu) + "/topology/core_id", v)) t.coreId = static_cast<int>(v);
    if (read_int(cpu_dir(cpu) + "/topology/physical_package_id", v)) t.socketId = static_cast<int>(v);
    for (const auto& name : list_dir(cpu_dir(cpu))) {
        // The core's directory holds an entry such as "node1", whose digits give node 1; a bare
        // "node" or a name with other characters after it does not count.
        if (name.rfind("node", 0) == 0 && name.size() > 4 &&
            name.find_first_not_of("0123456789", 4) == std::string::npos) {
            t.numaId = std::stoi(name.substr(4));
            break;
        }
    }
    return t;
}

bool SysInfo::numa_cores(unsigned node, std::vector<unsigned>& cores) const {
    std::string text;
    std::vector<int> cpus;
    if (!read_line(under_root(root_, "/sys/devices/system/node/node" + std::to_string(node) + "/cpulist"), text) ||
        !parse_cpu_list(text, cpus)) {
        return false;
    }
    cores.assign(cpus.begin(), cpus.end());
    return true;
}

// Appends to `cores`, unlike numa_cores, which replaces the content. Pass an empty vector, because
// the result depends on whether it holds anything at the end.
bool SysInfo::cluster_cores(unsigned cluster, std::vector<unsigned>& cores) const {
    bool any_cluster_file = false;
    for (int cpu : online_cpus()) {
        long long id = 0;
        if (!read_int(cpu_dir(cpu) + "/topology/cluster_id", id)) continue;
        any_cluster_file = true;
        if (id == static_cast<long long>(cluster)) cores.push_back(static_cast<unsigned>(cpu));
    }
    return any_cluster_file && !cores.empty();
}

int64_t SysInfo::cpu_freq(unsigned cpu) const {
    long long khz = 0;
    const std::string dir = cpu_dir(static_cast<int>(cpu)) + "/cpufreq/";
    // sysfs gives kHz: 2600000 becomes 2600000000 Hz.
    if (read_int(dir + "scaling_cur_freq", khz) || read_int(dir + "cpuinfo_cur_freq", khz)) return khz * 1000;
    return -1;
}

int64_t SysInfo::cpu_max_freq(unsigned cpu) const {
    long long khz = 0;
    if (read_int(cpu_dir(static_cast<int>(cpu)) + "/cpufreq/cpuinfo_max_freq", khz)) return khz * 1000;
    return 0;
}

const SysInfo& machine() {
    static const SysInfo* info = new SysInfo("/");
    return *info;
}

CpuTopology* machine_topology(int cpu) {
    static std::once_flag once;
    static std::vector<CpuTopology>* topo = nullptr;
    std::call_once(once, [] {
        topo = new std::vector<CpuTopology>();
        int n = machine().possible_cpu_count();
        for (int c = 0; c < n; ++c) topo->push_back(machine().topology(c));
    });
    // The table is indexed by core id and does not grow after call_once, so pointers into it stay
    // valid.
    if (cpu < 0 || cpu >= static_cast<int>(topo->size())) return nullptr;
    return &(*topo)[cpu];
}

}  // namespace corvo_lib
