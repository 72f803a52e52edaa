// Per-timestamp aggregations of the group tables of a result document: the
// time dimension that the summary removes is kept, so every group becomes a
// table with one row per collection timestamp. Every table made here starts
// with the columns "time_num" (elapsed seconds at the end of the interval:
// the timestamp's position in its own group times the interval) and "time"
// (the clock time of the sample at UTC+08:00 with as many fractional digits
// as the interval has). The category processors of the time series and the
// application-data processing build on this base.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/command_options.h"
#include "report/data_processing/category_processors.h"
#include "report/result_document.h"
#include "report/system_data.h"
#include "utils/normalized_topdown.h"
#include "utils/value.h"

namespace ostprof::report {

// The sums of one timestamp holding rows: metric name to sum over the
// timestamp's rows (plus "CPU-NUM" for per-CPU tables), with its time columns.
struct TimestampSums {
    Value time_num;
    std::string time;
    EventCounts sums;
};

// A per-timestamp sum table and the sums mappings it was made of.
struct TimestampSumsResult {
    Table table;
    std::vector<TimestampSums> sums;
};

// The processor type and hyper-threading flag of a result.
struct ProcessorArchitecture {
    int cpu_type = 0;
    bool hyper_thread = false;
};

// Reads "Cpu Type" and "Hyper Thread" of "System Architecture"; a result
// without them throws, as it cannot be summarised either.
ProcessorArchitecture read_processor_architecture(const ResultDocument& result, const CpuTypeResolver& resolver);

class TimeSeriesDataCalculation {
public:
    TimeSeriesDataCalculation(const ResultDocument& result, const CommandOptions& options)
        : result_(result), options_(options) {}
    virtual ~TimeSeriesDataCalculation() = default;

    // The category of the result (an empty one when absent), logging that
    // its processing starts and, when it holds no table, that it is empty.
    const ResultCategory& get_data(const std::string& category) const;
    // The category's time-series tables, in output order, none empty.
    virtual NamedTables process_data() const = 0;

    // "time_num" of the `position`-th timestamp (1-based): position times
    // the interval, rounded to 2 places.
    static Value time_num(size_t position, double interval);
    // "time_num" and "time" of the `position`-th timestamp of a group.
    static Row time_columns(size_t position, const TimestampRows& entry, double interval);

    // Per timestamp holding rows: the sum of every metric column over its
    // rows; per-CPU tables leave out the CPU column and end with the CPU
    // count of the first timestamp. Also gives the sums mappings.
    static TimestampSumsResult calculate_single_timestamp_cpu_sum(const ResultTable& table, double interval);
    // Per timestamp holding rows: the sums divided by the CPU count of the
    // first timestamp, truncated; per-CPU tables end with that count.
    static Table calculate_single_timestamp_cpu_mean(const ResultTable& table, double interval);
    // Per timestamp holding rows: every column after the first summed over
    // the rows and divided by the row count of the first timestamp (2
    // places), then that count under "{first column}-NUM".
    static Table calculate_single_timestamp_numa_mean(const ResultTable& table, double interval);
    // Per timestamp: the mean of every column over its rows (2 places), 0
    // for a timestamp without rows.
    static Table calculate_single_timestamp_no_sub_indicator_mean(const ResultTable& table, double interval);
    // Per timestamp: total read and write bandwidth over all channels.
    static Table calculate_single_timestamp_ddrc_device_metrics(const ResultTable& table, double interval);
    // Per timestamp: the three counts summed over all home agents.
    static Table calculate_single_timestamp_hha_device_metrics(const ResultTable& table, double interval);
    // One row per row of a timestamp that holds `value`, with the row's
    // values after its first; an empty table when no row holds it.
    static Table get_indicator_data(const ResultTable& table, double interval, const std::string& value);

protected:
    const ResultDocument& result_;
    CommandOptions options_;
};

}  // namespace ostprof::report
