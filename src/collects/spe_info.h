// The SPE collector of Ostrel machines: a serial collector of the scheduler
// that samples retired loads whose latency reaches a minimum through the
// Statistical Profiling Extension, in its slice of every interval. It keeps
// each interval's sample array under the interval's time stamp; after the
// run it sorts the sampled latencies into the L2-miss band (20 to 80 cycles)
// and the L3-miss band (100 cycles and more) and makes one "Miss Latency"
// table per interval with each band's largest, smallest and mean latency,
// which the result saver puts beside the interval's microarchitecture
// tables. When a read finds that the kernel cannot do SPE, the collector
// says so once and from then on only keeps its turns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collects/base_serial_collector.h"
#include "corvo/task.h"
#include "utils/config.h"
#include "utils/value.h"

namespace ostprof {

class WorkloadEvent;

// One stored map of the SPE list: its "SPE Metrics" entry, the time stamp
// of each interval merged into it with the interval's samples (the "Miss
// Latency" collection). Empty once the kernel was found unable to do SPE.
struct SpeRawData {
    std::vector<std::pair<double, std::shared_ptr<corvo::PmuData>>> spe_metrics;
};

class SpeInfo : public BaseSerialCollector {
public:
    inline static const std::string NAME = "SpeInfo";
    // Columns of the "Miss Latency" table.
    inline static const std::vector<std::string> LATENCY_HEADER = {"time", "latency", "cycles_max", "cycles_min",
                                                                   "cycles_avg"};

    // Opens the SPE sampling task at once; throws PmuOpenError when the
    // library refuses it. `interval` is the collector's slice in seconds,
    // `pid` the followed process (absent: the whole system),
    // `workload_event` the start event of a launched workload (null
    // without one).
    SpeInfo(double interval, const CollectConfig& config, std::optional<int64_t> pid, WorkloadEvent* workload_event);
    ~SpeInfo() override;
    SpeInfo(const SpeInfo&) = delete;
    SpeInfo& operator=(const SpeInfo&) = delete;

    // The task attributes for the configuration and target.
    static corvo::PmuAttr pmu_attr(const SpeConfig& config, std::optional<int64_t> pid, bool launched_workload);

    // The "Miss Latency" table of one interval from its sampled latencies:
    // the header and one row per band with samples (L2, then L3), each
    // with the time stamp, the band's row name, its largest, smallest and
    // mean latency (truncated toward zero); empty when no band has one.
    static Table latency_table(const std::vector<uint16_t>& latencies, double time_stamp);

    std::string name() const override { return NAME; }
    void interval_collect() override;
    void get_raw_data(CollectedList& stored_data) override;
    CollectedList preprocess_data(CollectedList& data, Progressor& progressor) override;
    void exit_parse() override;
    void close_pmu() override;

    double time_stamp() const { return time_stamp_; }
    int collected_intervals() const { return collected_intervals_; }
    bool kernel_supported() const { return kernel_supported_; }

private:
    // Merges one "SPE Metrics" entry into the store list, keeping the list
    // in step with the number of collected intervals.
    void record(CollectedList& stored_data, SpeRawData entry) const;
    // The latency table of one interval's samples; empty when the parse is
    // being stopped.
    Table build_latency_table(const corvo::PmuData& samples, double time_stamp) const;

    std::optional<int64_t> pid_;
    WorkloadEvent* workload_event_;
    SpeConfig spe_;
    corvo::PmuTask task_;
    double time_stamp_ = 0;
    int collected_intervals_ = 0;
    bool kernel_supported_ = true;
    bool warned_incomplete_ = false;
    // The last slice did not start (an interrupt came first).
    bool skipped_ = false;
    std::atomic<bool> exit_flag_{false};
};

}  // namespace ostprof
