// The collection scheduler: PMU collectors sharing every interval by passing
// a token around a ring, OS sampling in a thread of its own, then parsing.
// With PMU collectors, one OS sample closes every round of the ring (taken
// when its last slice ends, or when a stop cuts the round short), so the OS
// samples cover exactly the span the PMU collection covered and each round
// knows its OS sample. Without them, the OS samples keep their own
// schedule. Every thread it starts is joined before it returns; every wait,
// a slice included, also wakes on an interrupt or on the scheduler's own
// stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "collects/base_serial_collector.h"
#include "collects/collect_context.h"
#include "collects/collected_data.h"
#include "collects/result_spill.h"
#include "utils/clock.h"
#include "utils/wake_event.h"

namespace ostprof {

class MacroCollector;

// The four result lists of a run, each written by one thread at a time.
struct CollectResults {
    CollectedList counting;
    CollectedList sampling;
    CollectedList spe;
    MacroList macro;
    // Beside `macro`: the PMU round each OS sample closes (position k of the
    // PMU lists is round k). Empty when the OS samples ran on their own
    // schedule, without PMU collectors.
    std::vector<int64_t> macro_rounds;
    bool all_empty() const { return counting.empty() && sampling.empty() && spe.empty() && macro.empty(); }
};

class ParallelCollectExecutor {
public:
    // Builds a PMU collector of a kind; throws when its sessions cannot be
    // opened, gives none for a kind this build has no collector for.
    // `start_on_exec` is true only for the collector whose slice comes first
    // (the first one created): only its sessions may start on the exec of a
    // launched workload, every other one counts in its own slices only.
    using Factory = std::function<std::unique_ptr<BaseSerialCollector>(CollectorKind kind, double practical_interval,
                                                                       bool start_on_exec)>;
    using MacroFactory = std::function<std::unique_ptr<MacroCollector>()>;

    // Chooses and creates the collectors of the context's platform that the
    // configuration enables. `context` must outlive the executor, and so
    // must `clock`, which paces the slices and the OS samples (tests give
    // one they advance themselves).
    explicit ParallelCollectExecutor(const CollectContext& context, Factory factory = {},
                                     MacroFactory macro_factory = {}, const Clock& clock = Clock::real());
    ~ParallelCollectExecutor();
    ParallelCollectExecutor(const ParallelCollectExecutor&) = delete;
    ParallelCollectExecutor& operator=(const ParallelCollectExecutor&) = delete;

    // Collects until the duration ends, an interrupt arrives or the profiled
    // process is gone. `on_start` runs once, right before the first slice
    // (without PMU collectors, right after the first OS sample): the moment
    // a launched workload is let go, so that the collector whose slice comes
    // first starts on its exec.
    void run(const std::function<void()>& on_start = {});
    // Turns raw PMU data into tables, stopping early on an interrupt.
    void data_parse();
    // Closes every collector's PMU sessions (also done on destruction).
    void release();

    // Sends every interval to `spill` as it is taken instead of keeping it
    // in memory: each PMU record is parsed into its tables right after its
    // slice, and the lists are read back from the spill the first time
    // results() is asked for after the run (already parsed, so data_parse
    // has nothing left to do). A failed write to the spill stops the
    // collection like an interrupt. Call before run.
    void spill_to(std::unique_ptr<ResultSpill> spill);
    const ResultSpill* spill() const { return spill_.get(); }

    CollectResults& results() {
        restore_spilled();
        return results_;
    }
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
    // The OS samples of a run with PMU collectors: one per closed round.
    void follow_rounds(MacroCollector& macro);
    // The OS samples of a run without: every interval on their own.
    void own_schedule(MacroCollector& macro);
    // Notes the end of a turn of the ring: the last position closes the
    // round; a slice cut by a stop closes it too.
    void end_turn(size_t position, bool slice_ran);
    void start_once();
    bool pid_gone() const;
    // An interrupt, or the scheduler's own stop after a failure to start.
    bool stopping() const;
    CollectedList& list_of(CollectorKind kind);
    void mark_unhealthy(size_t position);
    // Where an OS sample goes: the spill, or the macro list.
    void keep_os_sample(MacroRecord sample);
    // Parses the records a slice added to `stored` and moves them to the
    // spill.
    void spill_records(BaseSerialCollector& collector, CollectorKind kind, CollectedList& stored);
    // Reads the spilled lists back into results_.
    void restore_spilled();

    const CollectContext& context_;
    const Clock& clock_;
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
    // Set by the macro thread once its first sample is taken (or it ended).
    WakeEvent macro_ready_;
    // Set whenever a round closes; the macro thread takes its sample then.
    WakeEvent round_closed_;
    std::mutex round_mutex_;
    int64_t rounds_closed_ = 0;       // guarded by round_mutex_
    bool slice_since_close_ = false;  // guarded by round_mutex_
    std::function<void()> on_start_;
    std::once_flag started_;
    CollectResults results_;
    std::unique_ptr<ResultSpill> spill_;
    bool run_over_ = false;
    bool restored_ = false;
    std::atomic<int64_t> intervals_done_{0};
    bool released_ = false;
};

}  // namespace ostprof
