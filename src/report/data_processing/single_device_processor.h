// Per-device time series: the device tables of a result (CPUs, home agents,
// network interfaces, disks, PCIe ports, PA devices, DDRC channels) turned
// around into one table per device with one row per timestamp. Rows of
// several groups taken at the same time are merged into one device row. On
// request the raw per-CPU event counts become per-CPU metric tables
// (microarchitecture, top-down, OS and soft-interrupt rates).
#pragma once

#include <string>
#include <vector>

#include "report/command_options.h"
#include "report/data_processing/category_processors.h"
#include "report/data_processing/time_series_data_calculation.h"
#include "report/result_document.h"
#include "report/system_data.h"

namespace ostprof::report {

// The device tables of one kind and the groups that contributed to them,
// in result order.
struct DeviceSeries {
    DeviceTables devices;
    std::vector<std::string> groups;
};

class SingleDeviceTimeSeriesValueCalculation {
public:
    virtual ~SingleDeviceTimeSeriesValueCalculation() = default;

    // Every group whose first column is named `target` contributes its other
    // columns (each name once, after "time_num" and "time"). Each row goes to
    // the table of its device, named by the row's first value in upper case;
    // a row at a time text the device already has is merged into that row
    // (its non-zero values are copied over), otherwise it is appended.
    // Devices in order of first appearance. Linear in the number of rows.
    static DeviceSeries get_all_timestamp_specified_timeseries(const ResultDocument& result,
                                                               const std::string& target, double interval);
};

class SingleDeviceProcessor : public SingleDeviceTimeSeriesValueCalculation {
public:
    // With `per_cpu` the processor type and hyper-threading flag of the
    // result are read (a result without them throws).
    SingleDeviceProcessor(const ResultDocument& result, const CommandOptions& options, bool per_cpu,
                          const CpuTypeResolver& resolver = resolve_named_cpu_type);

    // Every kind that has a device, in the order CPUs (only with the per-CPU
    // flag and not for a collection that followed a pid), HHA, network
    // interfaces, disks, PCIe, PA, DDRC.
    SingleDeviceResult process_single_devices() const;

    // The raw per-CPU tables converted row by row to metrics: the
    // microarchitecture, top-down, OS and soft-interrupt columns of the
    // contributing groups, in this order. Rows without any value are dropped.
    DeviceTables convert_cpu_tables(const DeviceSeries& raw) const;

private:
    const ResultDocument& result_;
    CommandOptions options_;
    bool per_cpu_;
    ProcessorArchitecture arch_;
};

}  // namespace ostprof::report
