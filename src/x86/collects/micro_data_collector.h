// The hardware-event collector of Intel and AMD machines: one counting task
// with every event the platform's metrics need, driven once per interval in
// its slice; after the run each interval's raw counts become per-CPU (or
// per-process) tables and, on Intel, memory-controller bandwidth per device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collects/base_serial_collector.h"
#include "collects/collect_context.h"
#include "corvo/task.h"
#include "utils/cpu_check.h"
#include "utils/value.h"
#include "x86/metrics/x86_metric_calculator.h"

namespace ostprof {
struct CollectConfig;
class WorkloadEvent;
}  // namespace ostprof

namespace ostprof::x86 {

// One metric group: its name, one metric per column and the column titles.
struct MetricGroupInfo {
    std::string metric_group_name;
    std::vector<PMUMetric> metrics;
    std::vector<std::string> basic_table_header;
};

// The core groups in the order their tables are built, then "DDRC".
const std::vector<MetricGroupInfo>& METRIC_GROUP_INFO_MAP();
// The metrics whose events are opened.
const std::vector<PMUMetric>& ALL_METRICS_LIST();

// The events that open alone in a system-wide counting task, in order; each
// one that does not is dropped with a warning.
std::vector<std::string> get_valid_events(const std::vector<std::string>& events);

// The reason shown for an event that did not open: the library's error text,
// except for the refusals that mean the machine has no such counter (the
// kernel's "no such event", "not supported" and "no such device"), which say
// so plainly.
std::string open_failure_reason(int error_number, const std::string& error_text);

// True for the events the kernel counts itself (context switches,
// migrations, page faults); every other event needs a hardware counter.
bool is_software_event(const std::string& event);

// Printed once before the first report of a run in which no hardware event
// opened: the hardware columns are then zeros, not measurements.
inline constexpr const char* NO_HARDWARE_EVENT_NOTICE =
    "Notice: no hardware event could be opened, so the hardware metrics of this run are not measured "
    "(IPC, MPKI, top-down and the other hardware counter columns show 0).";

// What the collector needs to know about the run and the machine it runs on.
struct X86Platform {
    CPUType cpu_type = CPUType::OTHER;
    bool hyper_thread = false;
    int cpu_count = 0;
    std::vector<std::string> cmd;  // command-line words after the program name

    // The facts of a collect run: processor type and hyper-threading from
    // the run's platform, its command words, and this machine's online CPUs.
    static X86Platform of_run(const CollectContext& context);
};

// The raw data of one interval: the end of its counting window, the
// library's count records and the seconds they were counted in (the slice,
// or less when a stop cut it short), from which they are scaled to the whole
// interval. The records are released once pre-processed.
struct X86RawData {
    double time_start = 0;
    std::shared_ptr<corvo::PmuData> counting;
    double slice = 0;
};

class MicroDataCollector : public BaseSerialCollector {
public:
    // Opens the counting task; throws when no event opens or the task does
    // not open (PmuOpenError). `interval` is the collector's slice,
    // `raw_interval` the full sampling interval; `uncore` names the run's
    // memory controllers (discover_run_devices; null for none).
    MicroDataCollector(double interval, double raw_interval, std::optional<int64_t> pid, WorkloadEvent* workload_event,
                       const CollectConfig& config, X86Platform platform, UncoreEventLookup uncore);
    ~MicroDataCollector() override;
    MicroDataCollector(const MicroDataCollector&) = delete;
    MicroDataCollector& operator=(const MicroDataCollector&) = delete;

    std::string name() const override { return "MicroDataCollector"; }
    void interval_collect() override;
    void get_raw_data(CollectedList& stored_data) override;
    CollectedList preprocess_data(CollectedList& data, Progressor& progressor) override;
    void exit_parse() override;
    void close_pmu() override;

    // Pre-processing without a progress line (sub-reports).
    CollectedList preprocess(CollectedList& data, Progressor* progressor);

    // The events kept after the trial opening, in order.
    const std::vector<std::string>& events() const { return events_; }
    // Whether at least one kept event counts in hardware.
    bool hardware_events_opened() const { return hardware_events_opened_; }
    // The notice the run's summary starts with: NO_HARDWARE_EVENT_NOTICE when
    // no hardware event opened and no sub-report has shown it yet.
    std::optional<std::string> pending_report_notice() const;
    double time_start() const { return time_start_; }
    std::optional<int> sub_report_num() const { return sub_report_num_; }
    const X86MetricCalculator& calculator() const { return calculator_; }

private:
    void open_pmu();
    // Event name to its counts of one interval, scaled from the `slice`
    // seconds they were counted in to the whole interval.
    CollectionCounts flatten(const corvo::PmuData& data, double slice) const;
    Table compute_core_event_metric_group(const MetricGroupInfo& group, const CollectionCounts& counts,
                                          double time) const;
    Table compute_ddrc_metric_group(const CollectionCounts& counts, double time) const;
    void sub_report_print(const CollectedRecord& record);

    double raw_interval_;
    std::optional<int64_t> pid_;
    WorkloadEvent* workload_event_;
    const CollectConfig* config_;
    X86Platform platform_;
    X86MetricCalculator calculator_;
    double time_start_;
    // Seconds the last slice counted; absent before the first slice.
    std::optional<double> counted_;
    // The last slice did not start (an interrupt came first).
    bool skipped_ = false;
    corvo::PmuTask task_;
    std::vector<std::string> events_;
    bool hardware_events_opened_ = false;
    bool notice_shown_ = false;  // by a sub-report
    std::optional<int> sub_report_num_;
    std::atomic<bool> exit_flag_{false};
};

}  // namespace ostprof::x86
