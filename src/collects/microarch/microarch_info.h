// The hardware-event collector of Ostrel machines. It owns the core, uncore
// and device counting tasks (pmu_managers.h), counts in its slice of every
// interval and keeps each interval's records untouched; after the run it
// scales every count from the slice to the whole interval, routes the
// counts to the metric groups and stores their tables, one set per
// interval. With sub-reports on, each interval is also turned into tables
// and printed right after its slice.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "collects/base_serial_collector.h"
#include "collects/microarch/metric_group_manager.h"
#include "collects/microarch/micro_params.h"
#include "collects/microarch/pmu_managers.h"
#include "corvo/pmu.h"

namespace ostprof::microarch {

// The raw data of one interval: the end of its slice, the seconds the slice
// counted and the records each open task returned ("Core Metric", "Uncore
// Metric", "Device Metric"). The library's arrays are released once the
// interval is pre-processed.
struct MicroRawData {
    double time_stamp = 0;
    // The counts are scaled from this length to the whole interval: the
    // slice it was counted in, which a stop may have cut short.
    double slice = 0;
    std::optional<corvo::PmuData> core;
    std::optional<corvo::PmuData> uncore;
    std::optional<corvo::PmuData> device;
};

class MicroarchInfo : public BaseSerialCollector {
public:
    // Builds the task owners and their groups and opens the tasks; a task
    // that does not open is left out with a warning, and its groups get no
    // data. Throws when a group cannot be made for the processor.
    explicit MicroarchInfo(MicroParams params);
    ~MicroarchInfo() override;
    MicroarchInfo(const MicroarchInfo&) = delete;
    MicroarchInfo& operator=(const MicroarchInfo&) = delete;

    std::string name() const override { return "MicroarchInfo"; }
    void interval_collect() override;
    void get_raw_data(CollectedList& stored_data) override;
    CollectedList preprocess_data(CollectedList& data, Progressor& progressor) override;
    void exit_parse() override;
    void close_pmu() override;

    // The scaled counts of one interval: each record's count times
    // raw_interval / (the interval's own slice), truncated toward zero,
    // under its event name.
    ScaledCounts scale_counts(const MicroRawData& raw) const;
    // The tables of one interval, in the order "Common Microarchitecture
    // Metrics", "Topdown", "OS Metrics", "INSTRUCTION" (and the uncore and
    // device groups' after them); empty when no task returned records.
    TableSet interval_tables(const MicroRawData& raw) const;

    const MicroCoreMetricPmuManager& core_manager() const { return *core_; }
    const MicroUncoreMetricPmuManager& uncore_manager() const { return *uncore_; }
    const MicroDeviceMetricPmuManager& device_manager() const { return *device_; }
    // End of the last collected slice, seconds since the epoch.
    double time_stamp() const { return time_stamp_; }
    // Number of the next sub-report; absent when sub-reports are off.
    std::optional<int> sub_report_num() const { return sub_report_num_; }

private:
    void open_pmu();
    CollectedList preprocess(CollectedList& data, Progressor* progressor);
    // Sub-reports and the PA interval file: the interval's tables at once.
    std::optional<TableSet> interval_preprocess(const MicroRawData& raw);
    void sub_report_print(const TableSet& tables);

    MicroParams params_;
    std::unique_ptr<MicroCoreMetricPmuManager> core_;
    std::unique_ptr<MicroUncoreMetricPmuManager> uncore_;
    std::unique_ptr<MicroDeviceMetricPmuManager> device_;
    double time_stamp_;
    // Seconds the last slice counted; absent before the first slice (the
    // slice length set is taken then).
    std::optional<double> counted_;
    // The last slice did not start (an interrupt came first): nothing to read.
    bool skipped_ = false;
    std::optional<int> sub_report_num_;
    std::atomic<bool> exit_flag_{false};
};

}  // namespace ostprof::microarch
