// Load averages, CPU frequency, CPU time shares and context switches, for
// the whole system, for one process, or for the process tree of a launched
// workload.
//
// Per-process columns ("CPU_percent": %usr, %system, %guest, %wait, %CPU;
// "CPU_stat": cswch/s, nvcswch/s) cover every thread of the process. For a
// tree they are totals over its processes:
// - %usr, %system, %guest and %CPU: the time of every live member plus the
//   time of the descendants that ended and were reaped inside the tree (the
//   kernel hands a reaped child's time to its parent's children times), so
//   a child that ran and ended within the interval counts up to its exit.
// - %wait and the switch rates: the kernel keeps these per thread only and
//   hands nothing over when a thread or process ends, so they add up what
//   every live thread of every member gained since the previous sample; a
//   thread that ended after the previous sample is left out of that
//   interval.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/unique_handles.h"
#include "collects/base_collector.h"
#include "collects/process_tree.h"

namespace ostprof {

class CpuCollector : public BaseCollector {
public:
    // With a pid, `scope` chooses the process alone or its whole tree. A
    // tree collector scans /proc itself before every sample unless it is
    // given `shared_tree`, whose owner refreshes it before every sample.
    explicit CpuCollector(std::optional<int> pid = std::nullopt, std::string root = "/",
                          ProcessScope scope = ProcessScope::Process, std::shared_ptr<ProcessTree> shared_tree = nullptr);
    ~CpuCollector() override;

    ProcessScope scope() const { return tree_ ? ProcessScope::Tree : ProcessScope::Process; }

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
    // What one pass over the threads could read.
    struct ThreadRound {
        bool any_thread = false;  // the status file of some thread
        bool any_wait = false;    // the schedstat file of some thread
    };
    Table cpu_percent_process(const ThreadRound& threads);
    Table cpu_stat_process(const ThreadRound& threads);
    // Reads the switch counts and run-queue wait of every thread of the
    // process (or of every member of the tree) into thread_counts_.
    ThreadRound read_threads();
    void read_threads_of(int pid, ThreadRound& round);
    // utime, stime and guest_time in seconds, of the process or of the tree.
    bool process_times(std::array<double, 3>& cur);

    struct FreqEntry {
        std::string scaling_cur, cpuinfo_cur, scaling_min, scaling_max;
    };
    bool use_cpufreq_ = false;
    std::vector<FreqEntry> freq_entries_;
    std::vector<double> cpuinfo_mhz_;

    template <size_t N>
    struct RateState {
        std::array<double, N> values{};
        double time = 0;  // monotonic stamp
        bool valid = false;
    };
    RateState<10> cpu_times_;
    RateState<3> cpu_counts_;
    RateState<4> proc_times_;  // utime, stime, guest_time, run-queue wait
    RateState<2> proc_switches_;

    std::shared_ptr<ProcessTree> tree_;
    bool refresh_tree_ = false;
    // utime + cutime, stime + cstime, guest_time + cguest_time (ticks).
    MemberCounter<3> tree_times_;
    // Run-queue wait (s), voluntary and involuntary switches, per thread.
    MemberCounter<3> thread_counts_;

    // Status and schedstat files of the threads, kept open by thread id.
    struct ThreadFile {
        UniqueFd status_fd;
        UniqueFd schedstat_fd;  // empty on kernels without the file
        unsigned seen = 0;
    };
    std::unordered_map<int, ThreadFile> thread_files_;
    unsigned thread_round_ = 0;
    std::string thread_buf_;
    std::string path_buf_;
    std::string stat_path_;
};

}  // namespace ostprof
