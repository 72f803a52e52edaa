/*
 * Builds one table per metric group with a row for each timestamp, and also supplies the
 * per-device tables, the collection timeline and the application tables laid over it. Each
 * category processor takes its category from the result document and hands its groups one by one
 * to add_table together with the aggregation that suits them. Groups whose metrics are computed
 * from event counts pass through from_sums, which works on the sums of one timestamp at a time.
 * TimeSeriesMetricsProcessor checks the architecture first, then runs the four processors in a
 * fixed order and the device step last.
 */
#include "report/data_processing/time_series_metrics_processor.h"

#include <algorithm>
#include <cstdio>

#include "report/data_processing/service_data_processor.h"
#include "report/data_processing/single_device_processor.h"
#include "report/data_processing/statistical_value_calculation.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "x86/metrics/x86_metric_calculator.h"

namespace ostprof::report {

namespace {

const Logger& time_series_metrics_processor_logger() { return get_logger("report.time_series"); }

using D = DataNameConstants;
using TSC = TimeSeriesDataCalculation;

// Runs `build` on group `name` of `category` when it is there and keeps the
// result when it has data rows; logs `missing` at debug otherwise.
template <typename Build>
void add_table(NamedTables& out, const ResultCategory& category, const std::string& name, const char* missing,
               Build&& build) {
    const ResultTable* group = category.find(name);
    if (group == nullptr) {
        time_series_metrics_processor_logger().debug("{}", missing);
        return;
    }
    Table table = build(*group);
    // Row 0 is the header, so a size of 1 means titles without data and 0 means nothing was
    // computed. Both are dropped without a log line; `missing` is logged only when the group
    // itself is absent.
    if (table.size() > 1) out.emplace_back(name, std::move(table));
}

// One row per timestamp of the per-timestamp sums, each through `compute`
// (names and values); the header comes from the first timestamp's names.
// Nothing when the computation gives no names.
template <typename Compute>
Table from_sums(const std::vector<TimestampSums>& all_sums, Compute&& compute) {
    Table out;
    for (const TimestampSums& sums : all_sums) {
        // The metrics are computed from the summed counts of the timestamp, so a ratio is a ratio
        // of sums and not a mean of ratios.
        MetricPair pair = compute(sums.sums);
        if (out.empty()) {
            // This can only be reached at the first timestamp, because the header is pushed right
            // after it. The names are therefore read once, and `compute` must give the same names
            // in the same order each time: later values are placed by position.
            if (pair.first.empty()) return {};
            Row header{Value(D::TIME_NUM), Value(D::TIME)};
            for (const auto& name : pair.first) header.emplace_back(name);
            out.push_back(std::move(header));
        }
        // Two leading cells match the two time titles of the header, so three metrics give five
        // cells in the header and in each row.
        Row row{sums.time_num, Value(sums.time)};
        row.insert(row.end(), pair.second.begin(), pair.second.end());
        out.push_back(std::move(row));
    }
    return out;
}

// The instruction names as time-series column titles: without the leading
// blanks that mark sub-items in the summary.
std::vector<std::string> instruction_titles() {
    std::vector<std::string> titles;
    for (const auto& name : ReportNewMetrics::INSTRUCTION_METRICS) {
        // A name of blanks alone makes find_first_not_of return npos, and substr would throw on
        // that. The min clamps it to the length: "  ab" is cut at 2 and gives "ab", while four
        // blanks are cut at 4 and give an empty title.
        titles.push_back(name.substr(std::min(name.find_first_not_of(' '), name.size())));
    }
    return titles;
}

}  // namespace

// The architecture is read once here and kept, so process_data can apply the same processor type
// and hyper-threading flag to each topdown computation without needing the resolver again.
CPUTimeSeriesMetricsProcessor::CPUTimeSeriesMetricsProcessor(const ResultDocument& result,
                                                             const CommandOptions& options,
                                                             const CpuTypeResolver& resolver)
    : TimeSeriesDataCalculation(result, options), arch_(read_processor_architecture(result, resolver)) {}

NamedTables CPUTimeSeriesMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::CPU_METRICS);
    const double interval = options_.interval;
    NamedTables out;
    // Without this exit, an empty category would log a missing-data line for each of its groups.
    if (category.tables.empty()) return out;
    const int cpu_type = arch_.cpu_type;
    const bool hyper_thread = arch_.hyper_thread;

    // The order of the add_table calls is the order of the tables on the sheet. The lambdas
    // capture locals by reference, which holds because add_table runs them before it returns.
    add_table(out, category, D::COMMON_MICROARCH, "No Common Microarchitecture Indicators data collected",
              [&](const ResultTable& t) {
                  return from_sums(TSC::calculate_single_timestamp_cpu_sum(t, interval).sums, [&](const EventCounts& s) {
                      return NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(
                          s, cpu_type, hyper_thread, &x86::report_topdown_source());
                  });
              });
    add_table(out, category, D::TOPDOWN, "No Topdown data collected.", [&](const ResultTable& t) {
        return from_sums(TSC::calculate_single_timestamp_cpu_sum(t, interval).sums, [&](const EventCounts& s) {
            return NormalizedTopdown::calculate_new_topdown_statistic_metric(s, cpu_type, hyper_thread,
                                                                             &x86::report_topdown_source());
        });
    });
    // The CPU sum calculation returns both raw sums and a finished table; this group needs no
    // derived metrics and takes the table as it is.
    add_table(out, category, D::OS_METRICS, "No OS metrics data collected.",
              [&](const ResultTable& t) { return TSC::calculate_single_timestamp_cpu_sum(t, interval).table; });
    add_table(out, category, D::INSTRUCTION, "No instruction distribution data collected.", [&](const ResultTable& t) {
        // Built at the first use and shared by later calls, since the titles don't depend on the
        // result.
        static const std::vector<std::string> titles = instruction_titles();
        return from_sums(TSC::calculate_single_timestamp_cpu_sum(t, interval).sums, [&](const EventCounts& s) {
            // Only the second row, the values, is used, and `titles` stands in for the names. The
            // two are matched by position, so the values must keep the order of
            // INSTRUCTION_METRICS. at() throws if there is no second row.
            Table distribution = StatisticalValueCalculation::calculate_instruction_distribution(s);
            return MetricPair{titles, distribution.at(1)};
        });
    });
    // This group and the ones below get a finished table from the calculation, so the choice of
    // function alone decides how the rows of one timestamp are combined.
    add_table(out, category, D::LOAD_AVERAGE, "No load_avg data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_no_sub_indicator_mean(t, interval);
    });
    add_table(out, category, D::SOFT_IRQS, "No softirqs data collected.",
              [&](const ResultTable& t) { return TSC::calculate_single_timestamp_cpu_mean(t, interval); });
    add_table(out, category, D::CPU_STATUS, "No cpu_stat data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_no_sub_indicator_mean(t, interval);
    });
    add_table(out, category, D::CPU_FREQUENCY, "No cpu_freq data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_no_sub_indicator_mean(t, interval);
    });
    add_table(out, category, D::CPU_PERCENTAGE, "No cpu_percent data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_no_sub_indicator_mean(t, interval);
    });
    return out;
}

NamedTables MemoryTimeSeriesMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::MEMORY_ACCESS_METRICS);
    const double interval = options_.interval;
    NamedTables out;
    if (category.tables.empty()) return out;

    add_table(out, category, D::DDRC, "No DDRC data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_ddrc_device_metrics(t, interval);
    });
    add_table(out, category, D::HHA, "No HHA RX data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_hha_device_metrics(t, interval);
    });
    // Both latency tables come from the one "Miss Latency" group; a class
    // without rows gives no table.
    const ResultTable* latency = category.find(D::MISS_LATENCY);
    // The pairs hold addresses of the name constants, so no string is copied. The same name
    // selects the rows in the group and titles the table.
    for (const auto& [name, missing] : {std::pair{&D::L2_MISS_LATENCY, "No l2 miss latency data collected."},
                                        std::pair{&D::L3_MISS_LATENCY, "No l3 miss latency data collected."}}) {
        // Unlike in add_table, a missing group and a group without rows of this class both end at
        // the log line. With only L2 rows present, the L2 table is kept and the L3 message is
        // logged.
        Table table = latency == nullptr ? Table{} : TSC::get_indicator_data(*latency, interval, *name);
        if (table.size() > 1) {
            out.emplace_back(*name, std::move(table));
        } else {
            time_series_metrics_processor_logger().debug("{}", missing);
        }
    }
    add_table(out, category, D::MEMORY_INFO, "No mem_info data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_no_sub_indicator_mean(t, interval);
    });
    add_table(out, category, D::SWAP_MEMORY, "No swap_mem data collected.", [&](const ResultTable& t) {
        return TSC::calculate_single_timestamp_no_sub_indicator_mean(t, interval);
    });
    return out;
}

NamedTables IOTimeSeriesMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::IO_METRICS);
    const double interval = options_.interval;
    NamedTables out;
    if (category.tables.empty()) return out;

    add_table(out, category, D::PCIE, "No PCIE data collected.",
              [&](const ResultTable& t) { return TSC::calculate_single_timestamp_numa_mean(t, interval); });
    add_table(out, category, D::PA, "No pa data collected.",
              [&](const ResultTable& t) { return TSC::calculate_single_timestamp_numa_mean(t, interval); });
    // This is the one group here whose aggregation depends on the collection mode; the two above
    // use the same one in either mode.
    add_table(out, category, D::IO_INFO, "No io_info data collected.", [&](const ResultTable& t) {
        return options_.is_sys_collect ? TSC::calculate_single_timestamp_numa_mean(t, interval)
                                       : TSC::calculate_single_timestamp_no_sub_indicator_mean(t, interval);
    });
    return out;
}

NamedTables NetTimeSeriesMetricsProcessor::process_data() const {
    const ResultCategory& category = get_data(D::NET_METRICS);
    const double interval = options_.interval;
    NamedTables out;
    if (category.tables.empty()) return out;

    add_table(out, category, D::NETWORK_INFO, "No net_info data collected.",
              [&](const ResultTable& t) { return TSC::calculate_single_timestamp_numa_mean(t, interval); });
    return out;
}

// The options are copied but the document is only referenced, so it must outlive this object. The
// architecture read in the body is made for its exception alone and its value is dropped. It uses
// resolver_, because the parameter has been moved from by then.
TimeSeriesMetricsProcessor::TimeSeriesMetricsProcessor(const ResultDocument& result, const CommandOptions& options,
                                                       bool per_cpu, CpuTypeResolver resolver)
    : result_(result), options_(options), per_cpu_(per_cpu), resolver_(std::move(resolver)) {
    // A result that cannot tell its processor is refused up front, before
    // any table is built.
    read_processor_architecture(result_, resolver_);
}

// A category without data still gets its entry, with an empty list, so the series has four entries
// in this order. The workbook writer skips the empty ones.
std::pair<TimeSeriesResult, SingleDeviceResult> TimeSeriesMetricsProcessor::processing_micro_and_macro_data() const {
    TimeSeriesResult series;
    series.emplace_back(D::CPU_METRICS, CPUTimeSeriesMetricsProcessor(result_, options_, resolver_).process_data());
    time_series_metrics_processor_logger().debug("Leave the CPU time series data processing logic.");
    series.emplace_back(D::MEMORY_ACCESS_METRICS, MemoryTimeSeriesMetricsProcessor(result_, options_).process_data());
    time_series_metrics_processor_logger().debug("Leave the memory access time series data processing logic.");
    series.emplace_back(D::IO_METRICS, IOTimeSeriesMetricsProcessor(result_, options_).process_data());
    time_series_metrics_processor_logger().debug("Leave the IO time series data processing logic.");
    series.emplace_back(D::NET_METRICS, NetTimeSeriesMetricsProcessor(result_, options_).process_data());
    time_series_metrics_processor_logger().debug("Leave the Net time series data processing logic.");

    SingleDeviceResult devices = SingleDeviceProcessor(result_, options_, per_cpu_, resolver_).process_single_devices();
    return {std::move(series), std::move(devices)};
}

// Looks for a list of timestamps that two tables agree on. With the lists [1,2], [1,2,3] and
// [1,2,3], the second replaces the first because it is longer, and the third confirms it and ends
// the search. If no list is confirmed, the longest one found is returned, and without data the
// result is empty.
std::vector<double> TimeSeriesMetricsProcessor::get_range_time() const {
    std::vector<double> candidate;
    bool have_candidate = false;
    for (const std::string& name : ResultDocument::category_names()) {
        for (const ResultTable& table : result_.category(name).tables) {
            // Two tables without rows would otherwise agree with each other and end the search
            // with an empty timeline.
            if (table.data.empty()) continue;
            std::vector<double> times;
            times.reserve(table.data.size());
            for (const TimestampRows& entry : table.data) times.push_back(entry.time);
            if (!have_candidate) {
                candidate = std::move(times);
                have_candidate = true;
            } else if (times == candidate) {
                // Doubles are compared without tolerance, so the lists agree only when they have
                // the same length and equal timestamps throughout.
                return candidate;
            } else if (times.size() > candidate.size()) {
                // A list that differs but is not longer is ignored, so among equally long lists
                // the earliest stays.
                candidate = std::move(times);
            }
        }
    }
    return candidate;
}

// Handles a single application kind: the loop returns at the first entry that has files, in the
// key order of the map.
ApplicationResult TimeSeriesMetricsProcessor::processing_app_data(
    const std::map<SupportedApplication, std::vector<std::string>>& application_args, int log_utc_offset_seconds) const {
    for (const auto& [type, files] : application_args) {
        if (files.empty()) continue;
        const std::string word = application_to_type(type);
        std::printf("Analyzing %s data... Please wait.\n", word.empty() ? "app" : word.c_str());
        // Standard output is usually fully buffered when it is not a terminal; the flush shows the
        // message before the loading starts rather than after it.
        std::fflush(stdout);
        ApplicationResult result;
        result.parsed = application::load_application_data(type, files, options_.interval, log_utc_offset_seconds);
        // Needs result.parsed to be filled already. The offset and interval are the ones used for
        // loading, so the logs and the timeline are read on the same terms.
        result.tables = get_device_data(result.parsed, get_range_time(), type, options_.interval, log_utc_offset_seconds);
        return result;
    }
    return {};
}

}  // namespace ostprof::report
