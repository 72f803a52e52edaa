// The hotspot collector: a serial collector of the scheduler that samples
// call stacks in its slice of every interval, system-wide ("cycles" on every
// core) or for a followed process (the library's default event, plus the
// time its threads spend blocked, sampled under "context-switches").
// Collection only keeps each interval's sample array; symbols are resolved
// after the run (delayed resolution, which also works for processes and
// libraries that are gone by then), and each interval becomes one hotspot
// result (hotspot_raw_data_parser.h) stored under the interval's time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "collects/base_serial_collector.h"
#include "collects/hotspot_raw_data_parser.h"
#include "corvo/task.h"
#include "utils/config.h"

namespace ostprof {

class WorkloadEvent;

// The raw data of one interval: the end of its slice and its samples, held
// until the interval is pre-processed.
struct HotspotRawData {
    double time_stamp = 0;
    std::shared_ptr<corvo::PmuData> samples;
};

class HotspotInfo : public BaseSerialCollector {
public:
    inline static const std::string NAME = "HotspotInfo";

    // Opens the sampling task at once; throws PmuOpenError when the library
    // refuses it. `interval` is the collector's slice in seconds, `pid` the
    // followed process (absent: the whole system), `workload_event` the start
    // event of a launched workload (null without one), `machine_root` where
    // the measured machine's sysfs is.
    HotspotInfo(double interval, const CollectConfig& config, std::optional<int64_t> pid,
                WorkloadEvent* workload_event, const std::string& machine_root = "/");
    ~HotspotInfo() override;
    HotspotInfo(const HotspotInfo&) = delete;
    HotspotInfo& operator=(const HotspotInfo&) = delete;

    // Whether the machine under `root` has a core PMU in sysfs (a device with
    // an events folder that is the processor's own: "cpu", "cpu_core",
    // "cpu_atom", "armv8_*", or one that lists "cpus" without a "cpumask").
    // Without one the library samples the CPU-clock timer instead of cycles.
    static bool machine_has_cycle_counter(const std::string& root);

    // The task attributes for the configuration and target.
    static corvo::PmuAttr pmu_attr(const HotspotConfig& config, std::optional<int64_t> pid, bool launched_workload);

    std::string name() const override { return NAME; }
    void interval_collect() override;
    void get_raw_data(CollectedList& stored_data) override;
    CollectedList preprocess_data(CollectedList& data, Progressor& progressor) override;
    void exit_parse() override;
    void close_pmu() override;

    double time_stamp() const { return time_stamp_; }

private:
    std::optional<int64_t> pid_;
    WorkloadEvent* workload_event_;
    HotspotConfig hotspot_;
    HotspotRawDataParser parser_;
    corvo::PmuTask task_;
    double time_stamp_ = 0;
    // The last slice did not start (an interrupt came first).
    bool skipped_ = false;
    std::atomic<bool> exit_flag_{false};
};

}  // namespace ostprof
