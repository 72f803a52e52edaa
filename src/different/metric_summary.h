// The flattened form of a summary that two runs are compared in: group name
// to table name to metric name to value. Simple summary tables (one row of
// values) keep their name; device tables give one flattened table per
// device ("IO_info IO Device sda"); DDRC channels are only added up into
// "DDRC summary"; and disks, interfaces, PCIe ports and PA devices are also
// added up into "{table} Summary" tables, so that a change of the machine's
// total shows even when devices come and go.
#pragma once

#include <string>
#include <string_view>

#include "different/ordered_map.h"
#include "report/table_printer.h"
#include "utils/value.h"

namespace ostprof::different {

// Metric name to value.
using MetricValues = OrderedMap<Value>;
// Table name to its metrics.
using FlatTables = OrderedMap<MetricValues>;
// Group name ("CPU Metrics", ...) to its tables.
using FlatSummary = OrderedMap<FlatTables>;

struct MetricSummary {
    // For "IO_info", "Net_info", "PCIE" and "PA" (`metric_table_name`):
    // (re)starts the table "{name} Summary" of the group with "Total {m}" =
    // 0.0 for each metric m listed for that table, then adds every device
    // row's values into them, rounding to 2 decimals after each addition.
    // A header column outside the list removes the summary again (as soon
    // as a row reaches it); other tables are left alone.
    static void process_summary_metrics(const Table& metric_list, const std::string& metric_table_name,
                                        FlatSummary& parsed_sys_summary_data, const std::string& table_group_name);

    // (Re)starts "DDRC summary" with "Total ddrc_rd_bw MB/s" and "Total
    // ddrc_wr_bw MB/s" at 0.0 and adds every channel's read and write
    // bandwidth into them, rounding to 2 decimals after each addition.
    static void process_ddrc_metrics(const Table& metric_list, FlatSummary& parsed_sys_summary_data,
                                     const std::string& table_group_name);
};

// A device name as the flattened table name shows it: for HHA, PCIe and PA
// devices ("HHA DEVICE x") the label's first word is dropped, since the
// table name already says it.
std::string process_device_name(std::string_view device_name);

// Whether a summary table lists devices (its first column names them): more
// than two rows, or two rows whose second does not begin with a number.
bool is_device_table(const Table& table);

// Flattens every table of every group, in order.
FlatSummary parse_sys_summary_data(const report::SummaryResult& summary);

}  // namespace ostprof::different
