/*
 * Turns event counts into metric values, both for raw data split into entries and for the summed
 * counts of a report. The constructor picks the vendor's manager, which owns the metric
 * definitions, and indexes its events by member name. A metric found in that index is read
 * straight from the counts; any other goes through the formula in the manager's definition. The
 * report functions at the end pair the selector's vendor-specific columns with shared calculators
 * that have no uncore lookup. Missing definitions and counts of raw events give 0 rather than an
 * error.
 */
#include "x86/metrics/x86_metric_calculator.h"

#include <algorithm>
#include <stdexcept>

#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/normalized_topdown.h"
#include "utils/text.h"

namespace ostprof::x86 {

namespace {

const Logger& x86_metric_calculator_logger() { return get_logger("x86.metric_calculator"); }

}  // namespace

X86MetricCalculator::X86MetricCalculator(CPUType cpu_type, bool hyper_thread_enabled, UncoreEventLookup uncore) {
    if (cpu_type == CPUType::TypeIntelX86) {
        // Only Intel takes the uncore lookup and the hyper-threading flag; on AMD both are
        // ignored.
        manager_ = std::make_unique<IntelMetricManager>(hyper_thread_enabled, std::move(uncore));
    } else if (cpu_type == CPUType::TypeAMDX86) {
        manager_ = std::make_unique<AmdMetricManager>();
    } else {
        throw std::invalid_argument("unsupported cpu type: " + CPUModel::cpu_type_to_string(cpu_type));
    }
    metric_list_ = manager_->get_available_metrics();
    for (PMUMetric metric : metric_list_) {
        // The pointer needs no null check here, because the metric list comes from the same
        // manager.
        for (const auto& event : manager_->get_metric_config(metric)->events) {
            // Memory-controller events carry no member name and are left out; they would otherwise
            // share one empty key. An event used by several metrics, such as INSTRUCTIONS, is
            // entered once, as emplace keeps the first entry.
            if (!event.member.empty()) event_name_map_.emplace(event.member, event.text);
        }
    }
}

std::vector<std::string> X86MetricCalculator::get_events_by_metrics(const std::vector<PMUMetric>& metrics) const {
    std::vector<std::string> events;
    for (PMUMetric metric : metrics) {
        const MetricConfig* config = manager_->get_metric_config(metric);
        if (config == nullptr) {
            x86_metric_calculator_logger().debug("metric {} not exist.", metric_name(metric));
            continue;
        }
        for (const auto& event : config->events) {
            // Shared events must be opened once only: IPC followed by MPKI gives instructions,
            // cpu-cycles, cache-misses, with the second instructions dropped.
            if (std::find(events.begin(), events.end(), event.text) == events.end()) events.push_back(event.text);
        }
    }
    x86_metric_calculator_logger().debug("all events:{}", quoted_list(events));
    return events;
}

MetricResult X86MetricCalculator::metric_compute(PMUMetric metric, const MetricData& data, int idx) const {
    // The raw lookup comes before the formula. CONTEXT_SWITCHES, MIGRATIONS and PAGE_FAULTS have
    // both, and only this path can give them a value per entry, since their formulas return 0 for
    // any single index.
    auto raw = event_name_map_.find(metric_name(metric));
    if (raw != event_name_map_.end()) {
        // Summed counts have no entries to choose from, so idx is ignored.
        if (!data.is_collection()) {
            Value v = data.value(raw->second);
            return v.is_number() ? v : Value(0);
        }
        const auto* entries = data.entries(raw->second);
        if (entries == nullptr) return Value(0);
        // Has to come before the range check, which would turn the negative flag into 0. With
        // entry counts 10, 20 and 30 the flag gives 60, idx 1 gives 20 and idx 3 gives 0.
        if (idx == X86MetricManager::PER_SYS_FLAG) return data.value(raw->second);
        if (idx < 0 || static_cast<size_t>(idx) >= entries->size()) return Value(0);
        return Value((*entries)[static_cast<size_t>(idx)].count);
    }
    const MetricConfig* config = manager_->get_metric_config(metric);
    // Calling an empty std::function would throw, so a definition without a formula is treated
    // like a missing one.
    if (config == nullptr || !config->formula) {
        x86_metric_calculator_logger().debug("{} metric formula not exist.", metric_name(metric));
        return Value(0);
    }
    return config->formula(data, idx);
}

Value X86MetricCalculator::metric_value(PMUMetric metric, const MetricData& data, int idx) const {
    MetricResult result = metric_compute(metric, data, idx);
    if (const Value* v = std::get_if<Value>(&result)) return *v;
    return Value(0);
}

std::optional<std::vector<std::string>> X86MetricSelector::get_topdown_table_header() const {
    if (cpu_type_ == CPUType::TypeIntelX86) return ReportNewMetrics::TOPDOWN_METRICS_INTEL_X86;
    if (cpu_type_ == CPUType::TypeAMDX86) return ReportNewMetrics::TOPDOWN_METRICS_AMD_X86;
    return std::nullopt;
}

std::optional<std::vector<PMUMetric>> X86MetricSelector::get_topdown_metrics() const {
    // The values of report_topdown follow this order beside the header from
    // get_topdown_table_header, so a change here needs the same change in the titles.
    std::vector<PMUMetric> metrics = {PMUMetric::RETIRING, PMUMetric::Frontend_Bound, PMUMetric::Bad_Speculation,
                                      PMUMetric::Backend_Bound};
    if (cpu_type_ == CPUType::TypeIntelX86) return metrics;
    if (cpu_type_ == CPUType::TypeAMDX86) {
        metrics.push_back(PMUMetric::SMT_CONTENTION);
        return metrics;
    }
    return std::nullopt;
}

namespace {

// Report-side calculators: summed counts need no uncore devices, so these
// never ask the PMU library for them.
const X86MetricCalculator& report_calculator(int cpu_type_number, bool hyper_thread) {
    static const X86MetricCalculator intel_ht(CPUType::TypeIntelX86, true, nullptr);
    static const X86MetricCalculator intel(CPUType::TypeIntelX86, false, nullptr);
    static const X86MetricCalculator amd(CPUType::TypeAMDX86, false, nullptr);
    // Hyper-threading matters only on Intel, where it selects the events and the slots per cycle.
    // Any type number other than AMD's ends up with an Intel calculator.
    if (cpu_type_number == CpuTypeNumber::TypeAMDX86) return amd;
    return hyper_thread ? intel_ht : intel;
}

}  // namespace

namespace {

MetricPair report_topdown(const EventCounts& counts, int cpu_type, bool hyper_thread) {
    const X86MetricSelector selector(static_cast<CPUType>(cpu_type));
    auto header = selector.get_topdown_table_header();
    auto metrics = selector.get_topdown_metrics();
    // For any other processor the pair stays empty, without titles or values.
    if (!header || !metrics) return MetricPair{};
    const X86MetricCalculator& calculator = report_calculator(cpu_type, hyper_thread);
    const MetricData data(counts);
    MetricPair pair;
    pair.first = *header;
    for (PMUMetric metric : *metrics) {
        pair.second.push_back(calculator.metric_value(metric, data, X86MetricManager::PER_SYS_FLAG));
    }
    return pair;
}

std::vector<Value> report_basic(const EventCounts& counts, int cpu_type, bool hyper_thread) {
    const X86MetricCalculator& calculator = report_calculator(cpu_type, hyper_thread);
    const MetricData data(counts);
    std::vector<Value> values;
    // The values are returned without titles, so callers depend on this order.
    for (PMUMetric metric : {PMUMetric::IPC, PMUMetric::Path_Length, PMUMetric::MPKI, PMUMetric::BPKI,
                             PMUMetric::L1D_MPKI, PMUMetric::L1I_MPKI, PMUMetric::L2_MPKI, PMUMetric::DTLB_MPKI,
                             PMUMetric::ITLB_MPKI}) {
        values.push_back(calculator.metric_value(metric, data, X86MetricManager::PER_SYS_FLAG));
    }
    return values;
}

}  // namespace

const X86TopdownSource& report_topdown_source() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const X86TopdownSource source{report_topdown, report_basic};
    return source;
}

}  // namespace ostprof::x86
