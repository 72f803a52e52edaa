// The single entry to the x86 metric vocabulary: the events to open for a
// list of metrics, raw counts per CPU or per memory-controller device during
// collection, and the derived metrics (IPC, MPKI, top-down shares) from the
// summed counts of a result file.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/cpu_check.h"
#include "utils/normalized_topdown.h"
#include "utils/value.h"
#include "x86/metrics/x86_metric_manager.h"

namespace ostprof::x86 {

class X86MetricCalculator {
public:
    // Throws std::invalid_argument "unsupported cpu type: {}" for a
    // processor that is neither Intel nor AMD x86. `uncore` names the
    // memory-controller events of Intel's bandwidth metrics (null: none).
    X86MetricCalculator(CPUType cpu_type, bool hyper_thread_enabled, UncoreEventLookup uncore);

    // The events of the metrics the manager defines, each once, in first-use
    // order; other metrics are skipped.
    std::vector<std::string> get_events_by_metrics(const std::vector<PMUMetric>& metrics) const;

    // The value of one metric. A metric that stands for a raw event of the
    // platform reads its count (idx -1: all entries summed, else entry idx,
    // 0 when missing); otherwise the metric's formula, 0 when undefined.
    MetricResult metric_compute(PMUMetric metric, const MetricData& data, int idx) const;
    // The same when a number is expected: a list result gives 0.
    Value metric_value(PMUMetric metric, const MetricData& data, int idx) const;

    const X86MetricManager& manager() const { return *manager_; }
    const std::vector<PMUMetric>& metric_list() const { return metric_list_; }
    // Member name to event text of every vocabulary event the manager's
    // metrics need.
    const std::map<std::string, std::string, std::less<>>& event_name_map() const { return event_name_map_; }

private:
    std::unique_ptr<X86MetricManager> manager_;
    std::vector<PMUMetric> metric_list_;
    std::map<std::string, std::string, std::less<>> event_name_map_;
};

// The vendor-specific top-down columns of the report.
class X86MetricSelector {
public:
    explicit X86MetricSelector(CPUType cpu_type) : cpu_type_(cpu_type) {}
    std::optional<std::vector<std::string>> get_topdown_table_header() const;
    std::optional<std::vector<PMUMetric>> get_topdown_metrics() const;

private:
    CPUType cpu_type_;
};

// The report's top-down and basic microarchitecture figures of x86 results,
// computed from summed counts by this calculator.
const X86TopdownSource& report_topdown_source();

}  // namespace ostprof::x86
