// The time series of a result document for the workbook: one table per
// metric group with one row per collection timestamp, under the four
// categories, and the per-device tables (one per CPU on request, home agent,
// network interface, disk, PCIe port, PA device and DDRC channel). The
// category processors here fix which per-timestamp aggregation each group
// gets; TimeSeriesMetricsProcessor runs them and the per-device step.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/application_loader.h"

#include "report/application_kinds.h"
#include "report/command_options.h"
#include "report/data_processing/category_processors.h"
#include "report/data_processing/time_series_data_calculation.h"
#include "report/result_document.h"
#include "report/system_data.h"

namespace ostprof::report {

class CPUTimeSeriesMetricsProcessor : public TimeSeriesDataCalculation {
public:
    // Reads the processor type and hyper-threading flag of the result; a
    // result without them throws.
    CPUTimeSeriesMetricsProcessor(const ResultDocument& result, const CommandOptions& options,
                                  const CpuTypeResolver& resolver = resolve_named_cpu_type);
    NamedTables process_data() const override;

private:
    ProcessorArchitecture arch_;
};

class MemoryTimeSeriesMetricsProcessor : public TimeSeriesDataCalculation {
public:
    using TimeSeriesDataCalculation::TimeSeriesDataCalculation;
    NamedTables process_data() const override;
};

class IOTimeSeriesMetricsProcessor : public TimeSeriesDataCalculation {
public:
    using TimeSeriesDataCalculation::TimeSeriesDataCalculation;
    // "IO_info" is a mean over disks in a system-wide collection and a plain
    // table otherwise.
    NamedTables process_data() const override;
};

class NetTimeSeriesMetricsProcessor : public TimeSeriesDataCalculation {
public:
    using TimeSeriesDataCalculation::TimeSeriesDataCalculation;
    NamedTables process_data() const override;
};

// What the application step gives the report.
struct ApplicationResult {
    application::ApplicationData parsed;
    std::optional<ApplicationTables> tables;
};

class TimeSeriesMetricsProcessor {
public:
    // Reads the processor type and hyper-threading flag of the result; a
    // result without them throws. `per_cpu` asks for one table per CPU.
    TimeSeriesMetricsProcessor(const ResultDocument& result, const CommandOptions& options, bool per_cpu = false,
                               CpuTypeResolver resolver = resolve_named_cpu_type);

    // The CPU, memory, IO and net time series, then the per-device tables.
    std::pair<TimeSeriesResult, SingleDeviceResult> processing_micro_and_macro_data() const;

    // The logs of the application kind, loaded and laid over the collection
    // timeline: the parsed data (for the service file) and the aligned
    // tables (absent when nothing overlaps). Without application files both
    // are empty. `log_utc_offset_seconds` is the
    // offset at which the logs' clock times are read. Faults of the logs
    // raise ParamsCheckException.
    ApplicationResult processing_app_data(const ApplicationArgs& application_args, int log_utc_offset_seconds) const;

    // The collection timeline (`_get_range_time`): the timestamps of the
    // first group table with data, replaced by a longer list of a later
    // table, until a table repeats the current list.
    std::vector<double> get_range_time() const;

private:
    const ResultDocument& result_;
    CommandOptions options_;
    bool per_cpu_;
    CpuTypeResolver resolver_;
};

}  // namespace ostprof::report
