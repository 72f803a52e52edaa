// The collection scheduler: OS sampling in a thread of its own, PMU
// collectors sharing every interval by passing a token around a ring, then
// parsing and saving.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collects/base_serial_collector.h"
#include "collects/collected_data.h"
#include "utils/config.h"
#include "utils/wake_event.h"

namespace ostprof {

class WorkloadStatus;
class WorkloadEvent;
class MacroCollector;

// The four result lists of a run, each written by one thread at a time.
struct CollectResults {
    CollectedList counting;
    CollectedList sampling;
    CollectedList spe;
    MacroList macro;
    bool all_empty() const { return counting.empty() && sampling.empty() && spe.empty() && macro.empty(); }
};

// The kinds of PMU collector, in the order they are created.
enum class CollectorKind { Micro, Hotspot, Spe };

class ParallelCollectExecutor {
public:
    // Builds a PMU collector of a kind; throws when its sessions cannot be
    // opened.
    using Factory = std::function<std::unique_ptr<BaseSerialCollector>(CollectorKind kind, double practical_interval)>;

    // `launched_workload`: `pid` is a workload that collect launched, whose
    // OS tables then cover its whole process tree.
    ParallelCollectExecutor(std::optional<std::string> output, int64_t duration, double interval, std::optional<int64_t> pid,
                            const CollectConfig& config, Factory factory = {},
                            std::function<std::unique_ptr<MacroCollector>()> macro_factory = {},
                            bool launched_workload = false);
    ~ParallelCollectExecutor();
    ParallelCollectExecutor(const ParallelCollectExecutor&) = delete;
    ParallelCollectExecutor& operator=(const ParallelCollectExecutor&) = delete;

    // Collects until the duration ends, an interrupt arrives or the profiled
    // process is gone.
    void run();
    // Turns raw PMU data into tables, stopping early on an interrupt.
    void data_parse();
    // Closes every collector's PMU sessions (also done on destruction).
    void release();

    CollectResults& results() { return results_; }
    const std::vector<CollectorKind>& enabled_kinds() const { return enabled_kinds_; }
    size_t collector_count() const { return collectors_.size(); }
    double slice_length() const;

    // The rounds of a run: ceil(duration / interval), or unlimited (-1) for
    // the default duration that means until stopped.
    static int64_t round_count(int64_t duration, double interval);

private:
    void serial_collect(size_t position);
    void macro_data_collect();
    bool pid_gone() const;
    CollectedList& list_of(CollectorKind kind);
    void mark_unhealthy(size_t position);
    // Sleeps up to `seconds`; returns early on an interrupt or when `stop`
    // is set.
    void pause(double seconds, const WakeEvent* stop) const;

    std::optional<std::string> output_;
    int64_t duration_;
    double interval_;
    std::optional<int64_t> pid_;
    const CollectConfig& config_;
    std::function<std::unique_ptr<MacroCollector>()> macro_factory_;
    bool launched_workload_;
    std::vector<CollectorKind> enabled_kinds_;
    std::vector<CollectorKind> created_kinds_;
    std::vector<std::unique_ptr<BaseSerialCollector>> collectors_;
    std::vector<std::unique_ptr<WakeEvent>> tokens_;
    std::unique_ptr<std::atomic<bool>[]> healthy_;
    mutable std::mutex slice_mutex_;
    double slice_length_ = 0;
    WakeEvent pmu_collect_finished_;
    CollectResults results_;
    bool released_ = false;
};

// The PMU collectors this build can create on this machine: on x86 the
// hardware-event collector for CollectorKind::Micro. `interval` is the full
// sampling interval; `workload_event` is present when collect launched the
// workload. Kinds without a collector yield none.
ParallelCollectExecutor::Factory default_collector_factory(double interval, std::optional<int64_t> pid,
                                                           const CollectConfig& config, WorkloadEvent* workload_event);

// The whole `collect` run after its options are checked.
void run_collector(const std::optional<std::string>& output, int64_t duration, double interval,
                   std::optional<int64_t> pid, const std::optional<std::string>& config_path,
                   WorkloadStatus& workload_status);

}  // namespace ostprof
