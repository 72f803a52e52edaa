// Load averages, CPU frequency, CPU time shares and context switches, for
// the whole system or for one process.
#pragma once

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "collects/base_collector.h"

namespace ostprof {

class CpuCollector : public BaseCollector {
public:
    explicit CpuCollector(std::optional<int> pid = std::nullopt, std::string root = "/");
    ~CpuCollector() override;

    // Whether "CPU_freq" is taken from the cpufreq directories (chosen once
    // at construction) rather than /proc/cpuinfo alone.
    bool uses_cpufreq() const { return use_cpufreq_; }

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    Table load_avg();
    Table cpu_freq();
    void cpu_system(MacroData& out);
    Table cpu_percent_process();
    Table cpu_stat_process();
    // Sums the voluntary and involuntary switch counts of every thread.
    bool thread_switches(double& voluntary, double& involuntary);

    struct FreqEntry {
        std::string scaling_cur, cpuinfo_cur, scaling_min, scaling_max;
    };
    bool use_cpufreq_ = false;
    std::vector<FreqEntry> freq_entries_;
    std::vector<double> cpuinfo_mhz_;

    template <size_t N>
    struct RateState {
        std::array<double, N> values{};
        double time = 0;
        bool valid = false;
    };
    RateState<10> cpu_times_;
    RateState<3> cpu_counts_;
    RateState<4> proc_times_;  // utime, stime, guest_time, run-queue wait
    RateState<2> proc_switches_;

    // Thread status files of the profiled process, kept open by thread id.
    struct ThreadFile {
        int fd;
        unsigned seen;
    };
    std::unordered_map<int, ThreadFile> thread_files_;
    unsigned thread_round_ = 0;
    std::string thread_buf_;
    std::string stat_path_, schedstat_path_, task_dir_;
};

}  // namespace ostprof
