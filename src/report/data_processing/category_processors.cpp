/*
 * Reduces the groups of the CPU, memory, IO and network categories of a result to small summary
 * tables. Each process_data fetches its category, enters run_category for the messages and the
 * empty case, and there passes one group after another to summarise, which applies the aggregation
 * chosen for that group. Tables land in the output in the order of those calls, so moving a call
 * moves its table. The CPU processor also needs the processor type and the hyper-thread flag,
 * which its constructor reads first.
 */
#include "report/data_processing/category_processors.h"

#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "x86/metrics/x86_metric_calculator.h"

namespace ostprof::report {

namespace {

const Logger& category_processors_logger() { return get_logger("report.summary"); }

using D = DataNameConstants;
constexpr int PLACES_2 = DataFormatConstants::DECIMAL_PLACES_2;
constexpr int PLACES_0 = DataFormatConstants::DECIMAL_PLACES_0;

// Runs `reduce` on group `name` of `category` when it is there and keeps a
// non-empty result; logs `missing` at debug otherwise.
template <typename Reduce>
void summarise(SummaryGroups& out, const ResultCategory& category, const std::string& name, const char* missing,
               Reduce&& reduce) {
    const ResultTable* group = category.find(name);
    if (group == nullptr) {
        category_processors_logger().debug("{}", missing);
        return;
    }
    // `reduce` runs only for a group that was found, so the reducers need no test for a missing
    // one. An empty table is dropped here, which means that a group listed in the output has at
    // least one row.
    Table table = reduce(*group);
    if (!table.empty()) out.emplace_back(name, std::move(table));
}

// Lays the metric names and their values out as a table of two rows, names first. Without names
// the result is an empty table, which makes summarise leave the group out.
Table pair_table(const MetricPair& pair) {
    if (pair.first.empty()) return {};
    Row names;
    for (const auto& n : pair.first) names.emplace_back(n);
    return {std::move(names), pair.second};
}

// Shared frame of every category: enter and leave messages, the empty case.
template <typename Body>
SummaryGroups run_category(const ResultCategory& category, const std::string& name, const char* leave_message,
                           Body&& body) {
    category_processors_logger().debug("Enter the {} data processing logic.", name);
    SummaryGroups out;
    if (category.tables.empty()) {
        category_processors_logger().debug("No {} data collected.", name);
    } else {
        body(out);
    }
    // Reached for a category without tables as well, so the debug log pairs each enter message
    // with a leave message unless a reducer throws.
    category_processors_logger().debug("{}", leave_message);
    return out;
}

// Turns a missing entry into an exception that names its key. The returned reference points into
// the optional, so it holds only as long as the result document does.
template <typename T>
const T& architecture_entry(const std::optional<T>& entry, const std::string& key) {
    if (!entry) {
        throw OstprofError("The \"" + D::SYSTEM_ARCHITECTURE + "\" entry of the result has no \"" + key + "\".");
    }
    return *entry;
}

}  // namespace

// The cast gives the plain number that CpuTypeResolver returns and the CPU processor stores.
int resolve_named_cpu_type(const std::string& stored_text) {
    return static_cast<int>(CPUModel::string_to_cpu_type(stored_text));
}

CPUSummaryMetricsProcessor::CPUSummaryMetricsProcessor(const ResultDocument& result, const CpuTypeResolver& resolver)
    : StatisticalValueCalculation(result) {
    const SystemArchitecture& arch = result.system_architecture;
    // Both entries are fetched before the resolver is called, so it gets a text that was really
    // stored. A result lacking both is reported for the processor type, which is looked up first.
    const std::string& type = architecture_entry(arch.cpu_type, D::CPU_TYPE);
    const bool hyper_thread = architecture_entry(arch.hyper_thread, D::HYPTER_THREAD);
    cpu_type_ = resolver(type);
    hyper_thread_ = hyper_thread;
}

// The first four groups start from the per-CPU sums over the timestamps. Microarchitecture,
// topdown and instruction figures are derived from `sums`, while the OS metrics use the finished
// `table` of the same call. The remaining groups are averaged directly.
SummaryGroups CPUSummaryMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::CPU_METRICS);
    return run_category(category, D::CPU_METRICS, "Leave the CPU statistics data processing logic.", [&](SummaryGroups& out) {
        summarise(out, category, D::COMMON_MICROARCH, "No Common Microarchitecture Indicators data collected",
                  [&](const ResultTable& t) {
                      // Sums are taken first and the metrics worked out from the totals, which is
                      // not the same as averaging a metric per timestamp: 1/2 and 9/10 average
                      // 0.7, but their totals give 10/12, about 0.83.
                      auto totals = calculate_all_timestamp_cpu_sum(t);
                      return pair_table(NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(
                          totals.sums, cpu_type_, hyper_thread_, &x86::report_topdown_source()));
                  });
        summarise(out, category, D::TOPDOWN, "No Topdown data collected.", [&](const ResultTable& t) {
            auto totals = calculate_all_timestamp_cpu_sum(t);
            return pair_table(NormalizedTopdown::calculate_new_topdown_statistic_metric(
                totals.sums, cpu_type_, hyper_thread_, &x86::report_topdown_source()));
        });
        summarise(out, category, D::OS_METRICS, "No OS metrics data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_cpu_sum(t).table; });
        summarise(out, category, D::INSTRUCTION, "No instruction distribution data collected.", [](const ResultTable& t) {
            return calculate_instruction_distribution(calculate_all_timestamp_cpu_sum(t).sums);
        });
        summarise(out, category, D::LOAD_AVERAGE, "No load_avg data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_no_sub_indicator_mean(t, PLACES_2); });
        summarise(out, category, D::SOFT_IRQS, "No softirqs data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_cpu_mean(t); });
        // This group is given PLACES_0, while the neighbouring plain means get PLACES_2.
        summarise(out, category, D::CPU_STATUS, "No cpu_stat data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_no_sub_indicator_mean(t, PLACES_0); });
        summarise(out, category, D::CPU_FREQUENCY, "No cpu_freq data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_no_sub_indicator_mean(t, PLACES_2); });
        summarise(out, category, D::CPU_PERCENTAGE, "No cpu_percent data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_no_sub_indicator_mean(t, PLACES_2); });
    });
}

// The choice of aggregation follows the shape of the group. DDRC and HHA are averaged per
// sub-indicator, memory and swap figures have none and use the plain mean, and miss latency has a
// reduction of its own.
SummaryGroups MemorySummaryMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::MEMORY_ACCESS_METRICS);
    return run_category(category, D::MEMORY_ACCESS_METRICS, "Leave the memory access statistics data processing logic.",
                        [&](SummaryGroups& out) {
                            summarise(out, category, D::DDRC, "No DDRC data collected.", [](const ResultTable& t) {
                                return calculate_all_timestamp_mean(t, PLACES_2);
                            });
                            summarise(out, category, D::HHA, "No HHA RX data collected.", [](const ResultTable& t) {
                                return calculate_all_timestamp_mean(t, PLACES_2);
                            });
                            summarise(out, category, D::MISS_LATENCY, "No miss latency data collected.",
                                      [](const ResultTable& t) { return calculate_max_and_min_timestamp_mean(t); });
                            summarise(out, category, D::MEMORY_INFO, "No mem_info data collected.",
                                      [](const ResultTable& t) {
                                          return calculate_all_timestamp_no_sub_indicator_mean(t, PLACES_2);
                                      });
                            summarise(out, category, D::SWAP_MEMORY, "No swap_mem data collected.",
                                      [](const ResultTable& t) {
                                          return calculate_all_timestamp_no_sub_indicator_mean(t, PLACES_2);
                                      });
                        });
}

SummaryGroups IOSummaryMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::IO_METRICS);
    return run_category(category, D::IO_METRICS, "Leave the IO statistics data processing logic.", [&](SummaryGroups& out) {
        summarise(out, category, D::PCIE, "No PCIE data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_mean(t, PLACES_2); });
        summarise(out, category, D::PA, "No pa data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_mean(t, PLACES_2); });
        // The columns of this group depend on how the collection was made, so is_sys_collect_ has
        // to describe the same result that is being summarised. The per-device mean needs a device
        // column that the plain table of a process collection is not expected to have.
        summarise(out, category, D::IO_INFO, "No io_info data collected.", [&](const ResultTable& t) {
            return is_sys_collect_ ? calculate_all_timestamp_mean(t, PLACES_2)
                                   : calculate_all_timestamp_no_sub_indicator_mean(t, PLACES_2);
        });
    });
}

// Network figures are averaged per device whatever the collection mode, so this processor needs no
// flag like the one of the IO processor.
SummaryGroups NetSummaryMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::NET_METRICS);
    return run_category(category, D::NET_METRICS, "Leave the Net statistics data processing logic.", [&](SummaryGroups& out) {
        summarise(out, category, D::NETWORK_INFO, "No net_info data collected.",
                  [](const ResultTable& t) { return calculate_all_timestamp_mean(t, PLACES_2); });
    });
}

}  // namespace ostprof::report
