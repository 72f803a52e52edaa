// Which charts a table of the report workbook gets. The catalogue maps a
// time-series group name ("Topdown", "Mem_info", ...) or a device key
// ("CPU", "NETWORK DEVICE", ...) to the charts of that table: title, axis
// titles, the columns drawn and the sheet column the chart stands in. It
// depends on the processor type of the result (ARM or Intel/AMD column
// layouts, 10 or 11 topdown columns) and on whether the collection was
// system-wide (the OS tables of a process collection have other columns).
// Application log tables get their charts from their kind's descriptor
// (application_kinds.h). Selection is a pure function of the table's title,
// its sheet and its width, so it is tested without a workbook.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/cpu_check.h"

namespace ostprof::report {

// Sheet columns (from 0 = column A) where the charts of a table start.
inline constexpr int CPU_METRICS_SCATTER_INSERT_COL = 18;            // S
inline constexpr int MEMORY_ACCESS_SCATTER_INSERT_COL = 13;          // N
inline constexpr int IO_AND_NET_METRICS_SCATTER_INSERT_COL = 13;     // N
inline constexpr int CPU_SCATTER_INSERT_COL = 30;                    // AE, per-CPU sheets
inline constexpr int X86_CPU_SCATTER_INSERT_COL = 24;                // Y, per-CPU sheets on x86
inline constexpr int DDRC_DEVICE_SCATTER_INSERT_COL = 6;             // G
inline constexpr int HHA_DEVICE_SCATTER_INSERT_COL = 6;              // G
inline constexpr int NETWORK_DEVICE_SCATTER_INSERT_COL = 10;         // K
// A disk table fills columns A to J (time, time text and eight disk
// columns), so its charts start right of it.
inline constexpr int IO_DEVICE_SCATTER_INSERT_COL = 10;              // K
inline constexpr int PA_DEVICE_SCATTER_INSERT_COL = 12;              // M
inline constexpr int PCIE_DEVICE_SCATTER_INSERT_COL = 4;             // E

// Device keys looked for in a sheet title, in this order.
inline constexpr const char* CPU_DEVICE_KEY = "CPU";
inline constexpr const char* NETWORK_DEVICE_KEY = "NETWORK DEVICE";
inline constexpr const char* IO_DEVICE_KEY = "IO DEVICE";
inline constexpr const char* DDRC_DEVICE_KEY = "DDRC DEVICE";
inline constexpr const char* HHA_DEVICE_KEY = "HHA DEVICE";
inline constexpr const char* PA_DEVICE_KEY = "PA DEVICE";
inline constexpr const char* PCIE_DEVICE_KEY = "PCIE DEVICE";

// One chart: its title, axis titles, the columns it draws (from 0; column
// 0 is the elapsed time) and the column of its top-left corner.
struct TablePlotInfo {
    std::string graph_name;
    std::string x_unit = "Time (s)";
    std::string y1_unit;
    // A title for a second value axis; the catalogue gives one but draws
    // nothing on it.
    std::optional<std::string> y2_unit;
    int x_col_offset = 0;
    std::vector<int> y1_col_offsets;
    std::optional<std::vector<int>> y2_col_offsets;
    int insert_col = 0;

    friend bool operator==(const TablePlotInfo&, const TablePlotInfo&) = default;
};

using ChartCatalogue = std::map<std::string, std::vector<TablePlotInfo>>;

// Number of topdown columns of a result: 10 for the processors without the
// resource-bound event (OstrelT5B, OstrelT5G), else 11.
int top_down_num(CPUType cpu_type);

// The charts of every time-series group and device key for a result of
// `cpu_type`, collected system-wide or for one process.
ChartCatalogue build_chart_catalogue(CPUType cpu_type, bool is_sys_collect);

// How a table's charts were found.
enum class ChartRule {
    GroupName,    // the title is a catalogue name
    DeviceKey,    // the title contains a device key
    Application,  // an application log table: its kind's charts
    Default,      // none of the above: every column on one chart
};

struct ChartChoice {
    ChartRule rule = ChartRule::Default;
    std::vector<TablePlotInfo> charts;
};

// The charts of the time-series or device table titled `title`, whose
// widest row has `table_width` cells (the block's right column). The first
// rule that applies picks them: a catalogue name; a device key contained in
// the title; else the default chart.
ChartChoice select_charts(const ChartCatalogue& catalogue, const std::string& title, int table_width);

// The default chart of a table: every column, the time text included, on
// one chart right of the table.
ChartChoice default_charts(const std::string& title, int table_width);

}  // namespace ostprof::report
