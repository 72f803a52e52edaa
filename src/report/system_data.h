// What `report` hands from its processing steps to the workbook writer: the
// system architecture, the summary, the time-series tables, the per-device
// tables and how the collection was started. The tables are plain `Table`s
// (header row first) so the writer needs to know nothing of how they were
// computed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/command_options.h"
#include "report/result_document.h"
#include "report/table_printer.h"
#include "utils/value.h"

namespace ostprof::report {

// Tables under a name, in order (group names, device names, log tables).
using NamedTables = std::vector<std::pair<std::string, Table>>;

// Category name to its time-series tables ("CPU Metrics", "Memory Access
// Metrics", "IO Metrics", "Net Metrics", in this order), each table with
// "time_num" and "time" as its first two columns.
using TimeSeriesResult = std::vector<std::pair<std::string, NamedTables>>;

// The per-device tables of one kind of device (CPUs, HHA, network
// interfaces, disks, PCIe, PA, DDRC): device name to table.
using DeviceTables = NamedTables;
// Every kind that has at least one device, in the kind order above.
using SingleDeviceResult = std::vector<DeviceTables>;

// Application display name ("Mysql", "Redis", ...) to its log tables.
using ApplicationTables = std::vector<std::pair<std::string, NamedTables>>;

struct SystemData {
    SystemArchitecture sys_arch_data;
    SummaryResult statistic_data;
    TimeSeriesResult time_series_result;
    SingleDeviceResult single_device_result;
    CommandOptions cmd_option;
};

}  // namespace ostprof::report
