// The collection scheduler: OS sampling in a thread of its own, PMU
// collectors sharing every interval by passing a token around a ring, then
// parsing. Every thread it starts is joined before it returns; every wait
// also wakes on an interrupt or on the scheduler's own stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "collects/base_serial_collector.h"
#include "collects/collect_context.h"
#include "collects/collected_data.h"
#include "utils/wake_event.h"

namespace ostprof {

class MacroCollector;

// The four result lists of a run, each written by one thread at a time.
struct CollectResults {
    CollectedList counting;
    CollectedList sampling;
    CollectedList spe;
    MacroList macro;
    bool all_empty() const { return counting.empty() && sampling.empty() && spe.empty() && macro.empty(); }
};

class ParallelCollectExecutor {
public:
    // Builds a PMU collector of a kind; throws when its sessions cannot be
    // opened, gives none for a kind this build has no collector for.
    using Factory = std::function<std::unique_ptr<BaseSerialCollector>(CollectorKind kind, double practical_interval)>;
    using MacroFactory = std::function<std::unique_ptr<MacroCollector>()>;

    // Chooses and creates the collectors of the context's platform that the
    // configuration enables. `context` must outlive the executor.
    explicit ParallelCollectExecutor(const CollectContext& context, Factory factory = {},
                                     MacroFactory macro_factory = {});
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
    const std::vector<CollectorKind>& created_kinds() const { return created_kinds_; }
    size_t collector_count() const { return collectors_.size(); }
    // The collector created for a kind, or none.
    const BaseSerialCollector* collector(CollectorKind kind) const;
    double slice_length() const;
    // Intervals collected so far: OS samples kept, or without OS sampling
    // the rounds of the first PMU collector.
    int64_t intervals_done() const { return intervals_done_.load(); }

    // The rounds of a run: ceil(duration / interval), or unlimited (-1) for
    // the default duration that means until stopped.
    static int64_t round_count(int64_t duration, double interval);

private:
    void serial_collect(size_t position);
    void macro_data_collect();
    bool pid_gone() const;
    // An interrupt, or the scheduler's own stop after a failure to start.
    bool stopping() const;
    CollectedList& list_of(CollectorKind kind);
    void mark_unhealthy(size_t position);

    const CollectContext& context_;
    MacroFactory macro_factory_;
    std::vector<CollectorKind> enabled_kinds_;
    std::vector<CollectorKind> created_kinds_;
    std::vector<std::unique_ptr<BaseSerialCollector>> collectors_;
    std::vector<std::unique_ptr<WakeEvent>> tokens_;
    std::vector<char> healthy_;  // guarded by slice_mutex_
    mutable std::mutex slice_mutex_;
    double slice_length_ = 0;
    WakeEvent pmu_collect_finished_;
    WakeEvent stop_;
    CollectResults results_;
    std::atomic<int64_t> intervals_done_{0};
    bool released_ = false;
};

}  // namespace ostprof
