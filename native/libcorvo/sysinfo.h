// Processor topology and frequency from sysfs, under a root directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libcorvo/pmu.h"

namespace corvo_lib {

class SysInfo {
public:
    explicit SysInfo(std::string root = "/");

    const std::string& root() const { return root_; }
    // Online cores in ascending order.
    std::vector<int> online_cpus() const;
    // Highest core id + 1 of the possible cores.
    int possible_cpu_count() const;
    CpuTopology topology(int cpu) const;
    // Cores of a NUMA node or of a cluster; false when the id is unknown.
    bool numa_cores(unsigned node, std::vector<unsigned>& cores) const;
    bool cluster_cores(unsigned cluster, std::vector<unsigned>& cores) const;
    // Current frequency of a core in Hz, -1 when unknown.
    int64_t cpu_freq(unsigned cpu) const;
    // Highest frequency of a core in Hz, 0 when unknown.
    int64_t cpu_max_freq(unsigned cpu) const;

private:
    std::string cpu_dir(int cpu) const;
    std::string root_;
};

// Topology records of every possible core of the running machine; the
// records live as long as the program.
CpuTopology* machine_topology(int cpu);
const SysInfo& machine();

}  // namespace corvo_lib
