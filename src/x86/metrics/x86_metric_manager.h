// Which events each x86 metric needs and how it is computed from their
// counts, for Intel (hyper-threading on and off) and AMD.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/value.h"
#include "x86/metrics/pmu_events.h"

namespace ostprof::x86 {

// One count of one event on one CPU or uncore device entry, already scaled
// to the whole sampling interval.
struct ProcessedPmuData {
    int64_t count = 0;
    int numa_id = 0;
};

// Collection shape: event text to its entries of one interval, in library
// order (one per CPU for core events, one per device entry for uncore ones).
using CollectionCounts = std::map<std::string, std::vector<ProcessedPmuData>, std::less<>>;
// Report shape: event text to one summed count.
using SummedCounts = std::map<std::string, Value>;

// Read access to either data shape for the formulas.
class MetricData {
public:
    explicit MetricData(const CollectionCounts& counts) : collection_(&counts) {}
    explicit MetricData(const SummedCounts& counts) : summed_(&counts) {}

    // The whole-system count of an event: the sum of its entries, or the
    // summed number; absent when the event has no data.
    Value value(std::string_view event) const;
    // The entries of an event in collection data; null when there are none
    // or the data is summed.
    const std::vector<ProcessedPmuData>* entries(std::string_view event) const;
    bool is_collection() const { return collection_ != nullptr; }

private:
    const CollectionCounts* collection_ = nullptr;
    const SummedCounts* summed_ = nullptr;
};

// One memory-controller entry of a bandwidth metric: "{device}_{node}",
// "Node {node}" and the megabytes moved in the interval.
struct DdrcDeviceValue {
    std::string device_key;
    std::string node;
    Value megabytes;
};

using MetricResult = std::variant<Value, std::vector<DdrcDeviceValue>>;

// An event a metric needs: a vocabulary event (with its member name) or a
// full uncore event name (empty member).
struct MetricEvent {
    std::string text;
    std::string member;
};

struct MetricConfig {
    std::vector<MetricEvent> events;
    std::function<MetricResult(const MetricData& data, int idx)> formula;
};

// Full uncore event names "{device}/{event id}/" of every memory controller
// for an event id; empty when there are none. A run builds one over the
// devices it discovered (device_manager.h); tests give fixed names.
using UncoreEventLookup = std::function<std::vector<std::string>(const std::string& event_id)>;

class X86MetricManager {
public:
    static constexpr int PER_SYS_FLAG = -1;
    static constexpr int PER_DEVICE_FLAG = -2;
    static constexpr int64_t BYTE_32 = 32;
    static constexpr int64_t MEGA_BYTE = 1048576;

    virtual ~X86MetricManager() = default;

    // The defined metrics in definition order.
    std::vector<PMUMetric> get_available_metrics() const;
    // The metric's configuration, or null when the manager lacks it.
    const MetricConfig* get_metric_config(PMUMetric metric) const;

protected:
    X86MetricManager();
    void define(PMUMetric metric, MetricConfig config);

private:
    std::vector<std::pair<PMUMetric, MetricConfig>> metrics_;
};

class IntelMetricManager : public X86MetricManager {
public:
    // `uncore`: where the memory-controller event names come from; without
    // one (null) the bandwidth metrics have no events.
    IntelMetricManager(bool hyper_thread_enabled, UncoreEventLookup uncore);

private:
    void add_ddrc_metric(PMUMetric metric, const PmuEvent& event);
    UncoreEventLookup uncore_;
};

class AmdMetricManager : public X86MetricManager {
public:
    AmdMetricManager();
};

}  // namespace ostprof::x86
