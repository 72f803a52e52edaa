/*
 * Maps table titles to charts whose columns are fixed positions counted from 0, and picks the
 * charts for a given title. build_chart_catalogue() fills the map in layers for a CPU type and a
 * collection mode; a later layer overwrites entries of the same key, which is how the x86 layouts
 * displace the ARM ones. select_charts() then tries the exact title, next a device key inside the
 * title, and last default_charts(). As the positions are not checked against a header, a table
 * builder that adds or moves a column needs the matching numbers changed here.
 */
#include "report/chart_catalogue.h"

#include <array>
#include <utility>

#include "utils/define_constant.h"
#include "utils/text.h"

namespace ostprof::report {

namespace {

using DN = DataNameConstants;

// Columns first..last, both included.
std::vector<int> cols(int first, int last) {
    // A last below first gives an empty list, as cols(0, -1) does for a table of width 0.
    std::vector<int> out;
    for (int c = first; c <= last; ++c) out.push_back(c);
    return out;
}

// Fills the first value axis alone; a caller that wants a unit on the second axis sets it on the
// returned object.
TablePlotInfo chart(std::string title, std::string y_title, std::vector<int> columns, int insert_col) {
    TablePlotInfo info;
    info.graph_name = std::move(title);
    info.y1_unit = std::move(y_title);
    info.y1_col_offsets = std::move(columns);
    info.insert_col = insert_col;
    return info;
}

constexpr const char* kCount = "count";
constexpr const char* kPerKilo = "Per Kilo Instructions";
constexpr const char* kIpc = "Instructions Per Cycle";
constexpr const char* kTopdownPercent = "percent (%)";
constexpr const char* kPercent = "percent(%)";
constexpr const char* kGb = "GB";
constexpr const char* kMbPerSecond = "MB/s";
constexpr const char* kKbPerSecond = "KB/s";

// The microarchitecture charts: instructions, IPC, then the three MPKI
// charts over the given column lists.
std::vector<TablePlotInfo> microarch_charts(const std::vector<int>& l1_l2, const std::vector<int>& tlb, int insert_col,
                                            bool ipc_first) {
    // Columns 2 to 5 have the same meaning in every layout that uses this function. The L1/L2 and
    // TLB columns are parameters because ARM tables have them at 6-9 and 10-11, x86 tables at 6-8
    // and 9-10.
    TablePlotInfo instructions = chart(DN::COMMON_MICROARCH_INSTRUCTIONS, kCount, {3}, insert_col);
    TablePlotInfo ipc = chart(DN::COMMON_MICROARCH_IPC, kIpc, {2}, insert_col);
    std::vector<TablePlotInfo> out;
    // The flag changes just the order of the first two charts, not the columns they draw.
    if (ipc_first) {
        out = {ipc, instructions};
    } else {
        out = {instructions, ipc};
    }
    out.push_back(chart(DN::COMMON_MICROARCH_MPKI_AND_BPKI, kPerKilo, {4, 5}, insert_col));
    out.push_back(chart(DN::COMMON_MICROARCH_L1_AND_L2_MPKI, kPerKilo, l1_l2, insert_col));
    out.push_back(chart(DN::COMMON_MICROARCH_TLB_MPKI, kPerKilo, tlb, insert_col));
    return out;
}

// Entries of the CPU, memory and IO time-series groups whatever the
// collection mode.
void add_common_entries(ChartCatalogue& c, int td) {
    const int cpu = CPU_METRICS_SCATTER_INSERT_COL;
    c[DN::COMMON_MICROARCH] = microarch_charts(cols(6, 9), {10, 11}, cpu, false);
    // The topdown table has td columns from column 2 on, with the level-1 columns 2, 3, 6 and 9
    // standing among their level-2 parts. The last part ends at td + 1: columns 10 to 12 when td
    // is 11, 10 to 11 when it is 10.
    c[DN::TOPDOWN] = {
        chart("Topdown(%)-L1", kTopdownPercent, {2, 3, 6, 9}, cpu),
        chart("Topdown(%)-Frontend Bound L2", kTopdownPercent, {4, 5}, cpu),
        chart("Topdown(%)-Bad Speculation L2", kTopdownPercent, {7, 8}, cpu),
        chart("Topdown(%)-Backend Bound L2", kTopdownPercent, cols(10, td + 1), cpu),
    };
    c[DN::OS_METRICS] = {chart("OS Metrics", kCount, cols(2, 4), cpu)};
    // The eight main instruction classes, without their sub-classes.
    c[DN::INSTRUCTION] = {chart("Instruction Distribution", "percent", {2, 5, 6, 7, 8, 9, 13, 17}, cpu)};
    c[DN::SOFT_IRQS] = {chart("Softirqs", "count/s", cols(2, 5), cpu)};
    c[DN::CPU_FREQUENCY] = {chart("CPU_freq", "MHz", cols(2, 4), cpu)};
    c[DN::LOAD_AVERAGE] = {chart("Load_avg", kPercent, cols(2, 4), cpu)};

    const int mem = MEMORY_ACCESS_SCATTER_INSERT_COL;
    c[DN::DDRC] = {chart("DDRC", kMbPerSecond, {2, 3}, mem)};
    c[DN::HHA] = {chart("HHA", kCount, cols(2, 4), mem)};
    c[DN::L2_MISS_LATENCY] = {chart(DN::L2_MISS_LATENCY, "cycles", cols(2, 4), mem)};
    c[DN::L3_MISS_LATENCY] = {chart(DN::L3_MISS_LATENCY, "cycles", cols(2, 4), mem)};

    const int io = IO_AND_NET_METRICS_SCATTER_INSERT_COL;
    // One table feeds two charts, five columns for each direction, so that the directions are not
    // mixed in one picture.
    c[DN::PA] = {
        chart("PA2Ring bandwidth", kMbPerSecond, cols(2, 6), io),
        chart("Ring2PA bandwidth", kMbPerSecond, cols(7, 11), io),
    };
    c[DN::PCIE] = {chart("PCIe bandwidth", kMbPerSecond, {2, 3}, io)};
}

// The OS tables whose columns differ between a system-wide and a process
// collection.
void add_mode_entries(ChartCatalogue& c, bool is_sys_collect) {
    const int cpu = CPU_METRICS_SCATTER_INSERT_COL;
    const int mem = MEMORY_ACCESS_SCATTER_INSERT_COL;
    const int io = IO_AND_NET_METRICS_SCATTER_INSERT_COL;
    // Both branches fill the same five keys, so these titles are found in either mode. The
    // positions are not interchangeable: column 4 of the memory table is a percentage in a process
    // collection, while the system-wide charts leave it out.
    if (is_sys_collect) {
        c[DN::CPU_STATUS] = {chart(DN::CPU_STATUS, kCount, cols(2, 4), cpu)};
        // Busy shares, waiting and interrupt shares, idle and virtualisation.
        c[DN::CPU_PERCENTAGE] = {
            chart(DN::CPU_PERCENTAGE, kPercent, {2, 4, 5}, cpu),
            chart(DN::CPU_PERCENTAGE, kPercent, {6, 7, 8}, cpu),
            chart(DN::CPU_PERCENTAGE, kPercent, {3, 9, 10, 11}, cpu),
        };
        // Built ahead of the list because chart() has no parameter for the second axis unit.
        TablePlotInfo with_percent_axis = chart(DN::MEMORY_INFO, kGb, {7, 8}, mem);
        with_percent_axis.y2_unit = "percent (%)";
        c[DN::MEMORY_INFO] = {
            chart(DN::MEMORY_INFO, kGb, {2, 3, 5, 6}, mem),
            with_percent_axis,
            chart(DN::MEMORY_INFO, kGb, cols(9, 12), mem),
        };
        c[DN::SWAP_MEMORY] = {
            chart(DN::SWAP_MEMORY, kGb, cols(2, 4), mem),
            chart(DN::SWAP_MEMORY, kGb, {6, 7}, mem),
        };
        // Columns of one unit share a chart and the rest stand alone, which makes six charts out
        // of columns 2 to 9.
        c[DN::IO_INFO] = {
            chart(DN::IO_INFO, "count/s", {2}, io),  chart(DN::IO_INFO, kKbPerSecond, {3, 4, 5}, io),
            chart(DN::IO_INFO, "KB", {6}, io),       chart(DN::IO_INFO, kCount, {7}, io),
            chart(DN::IO_INFO, "ms", {8}, io),       chart(DN::IO_INFO, "Percent (%)", {9}, io),
        };
    } else {
        c[DN::CPU_STATUS] = {chart(DN::CPU_STATUS, kCount, {2, 3}, cpu)};
        c[DN::CPU_PERCENTAGE] = {chart(DN::CPU_PERCENTAGE, kPercent, cols(2, 6), cpu)};
        c[DN::MEMORY_INFO] = {
            chart(DN::MEMORY_INFO, kGb, {2, 3}, mem),
            chart(DN::MEMORY_INFO, kPercent, {4}, mem),
        };
        c[DN::SWAP_MEMORY] = {chart(DN::SWAP_MEMORY, kGb, cols(2, 4), mem)};
        c[DN::IO_INFO] = {chart(DN::IO_INFO, kKbPerSecond, cols(2, 4), io)};
    }
}

void add_net_entry(ChartCatalogue& c) {
    const int net = IO_AND_NET_METRICS_SCATTER_INSERT_COL;
    // The columns are split as in the network device entry, 2-3, 4-5, 6-8 and 9, so a change to
    // the column layout concerns both places.
    c[DN::NETWORK_INFO] = {
        chart("Net_info(Pck/s)", "Pck/s", {2, 3}, net),
        chart("Net_info(KB/s)", kKbPerSecond, {4, 5}, net),
        chart("Net_info(Pck/s)", "Pck/s", {6, 7, 8}, net),
        chart("Net_info(KB/s)", "Percent (%)", {9}, net),
    };
}

// Per-CPU charts of an ARM result: microarchitecture (columns 2-11), the
// topdown columns, then OS metrics and soft interrupts after them.
std::vector<TablePlotInfo> arm_cpu_device_charts(int td) {
    // The topdown numbers are those of the group table moved right by 10, the width of the
    // microarchitecture block: 2, 3, 6, 9 become 12, 13, 16, 19.
    const int col = CPU_SCATTER_INSERT_COL;
    std::vector<TablePlotInfo> out = microarch_charts(cols(6, 9), {10, 11}, col, false);
    out.push_back(chart("Topdown(%)-L1", kTopdownPercent, {12, 13, 16, 19}, col));
    out.push_back(chart("Topdown(%)-L2", kTopdownPercent, {14, 15}, col));
    out.push_back(chart("Topdown(%)-L2", kTopdownPercent, {17, 18}, col));
    out.push_back(chart("Topdown(%)-L2", kTopdownPercent, cols(20, td + 11), col));
    // Everything behind the topdown block shifts with its width. With td = 11 the OS metrics are
    // at 23-25 and the soft interrupts at 26-29; with td = 10 both start one column earlier.
    out.push_back(chart("OS Metrics", kCount, cols(td + 12, td + 14), col));
    out.push_back(chart("Softirqs", "count/s", cols(td + 15, td + 18), col));
    return out;
}

// Per-CPU charts of an x86 result with `topdown` level-1 columns (4 on
// Intel, 5 on AMD) after the nine microarchitecture columns.
std::vector<TablePlotInfo> x86_cpu_device_charts(int topdown) {
    const int col = X86_CPU_SCATTER_INSERT_COL;
    std::vector<TablePlotInfo> out = microarch_charts(cols(6, 8), {9, 10}, col, true);
    // First column after the topdown block, which itself starts at 11. Four topdown columns fill
    // 11-14 and put the OS metrics at 15-17 and the soft interrupts at 18-21; five move both right
    // by one.
    const int os = 11 + topdown;
    out.push_back(chart("Topdown(%)-L1", kTopdownPercent, cols(11, os - 1), col));
    out.push_back(chart("OS Metrics", kCount, cols(os, os + 2), col));
    out.push_back(chart("Softirqs", "count/s", cols(os + 3, os + 6), col));
    return out;
}

// Fills an entry for each of the seven keys that select_charts() looks for inside a title; a new
// device key has to be added in both places.
void add_device_entries(ChartCatalogue& c, int td) {
    c[CPU_DEVICE_KEY] = arm_cpu_device_charts(td);
    const int net = NETWORK_DEVICE_SCATTER_INSERT_COL;
    c[NETWORK_DEVICE_KEY] = {
        chart("Total Packets", "Packets/s", {2, 3}, net),
        chart("Throughput", kKbPerSecond, {4, 5}, net),
        chart("Compression & Multicast", "Packets/s", {6, 7, 8}, net),
        chart("Interface Utilization", "%", {9}, net),
    };
    // The columns of a disk table: tps, rkB/s, wkB/s, dkB/s, areq-sz,
    // aqu-sz, await, %util.
    const int io = IO_DEVICE_SCATTER_INSERT_COL;
    c[IO_DEVICE_KEY] = {
        chart("Transactions", "Transactions/s", {2}, io),
        chart("Throughput", kKbPerSecond, {3, 4, 5}, io),
        chart("Average Request Size", "KB", {6}, io),
        chart("Average Queue Size", "requests", {7}, io),
        chart("Average Wait", "ms", {8}, io),
        chart("Utilization", "%", {9}, io),
    };
    // The DDRC and HHA device tables are drawn from one column further right than their group
    // tables, 3 instead of 2, while PA and PCIe below keep the group tables' positions.
    c[DDRC_DEVICE_KEY] = {chart("DDRC Bandwidth", kMbPerSecond, {3, 4}, DDRC_DEVICE_SCATTER_INSERT_COL)};
    c[HHA_DEVICE_KEY] = {chart("HHA RX Operations", kCount, {3, 4, 5}, HHA_DEVICE_SCATTER_INSERT_COL)};
    c[PA_DEVICE_KEY] = {
        chart("PA2Ring Bandwidth", kMbPerSecond, cols(2, 6), PA_DEVICE_SCATTER_INSERT_COL),
        chart("Ring2PA Bandwidth", kMbPerSecond, cols(7, 11), PA_DEVICE_SCATTER_INSERT_COL),
    };
    c[PCIE_DEVICE_KEY] = {chart("Bandwidth", kMbPerSecond, {2, 3}, PCIE_DEVICE_SCATTER_INSERT_COL)};
}

// Replaces the three entries whose columns differ on x86 and leaves the others as they are. It has
// to run after the common and device entries, which would otherwise write the ARM layouts back.
void add_x86_entries(ChartCatalogue& c, CPUType cpu_type) {
    c[DN::COMMON_MICROARCH] = microarch_charts(cols(6, 8), {9, 10}, CPU_METRICS_SCATTER_INSERT_COL, false);
    const int topdown = cpu_type == CPUType::TypeAMDX86 ? 5 : 4;
    c[CPU_DEVICE_KEY] = x86_cpu_device_charts(topdown);
    // The level-1 columns stand side by side here, 2-5 for four of them and 2-6 for five, and
    // there are no level-2 charts.
    c[DN::TOPDOWN] = {chart("Topdown(%)-L1", kTopdownPercent, cols(2, 1 + topdown), CPU_METRICS_SCATTER_INSERT_COL)};
}

}  // namespace

// Number of topdown columns in an ARM table. x86 types get 11 as well, but the entries computed
// from it are replaced by add_x86_entries().
int top_down_num(CPUType cpu_type) {
    return cpu_type == CPUType::OstrelT5B || cpu_type == CPUType::OstrelT5G ? 10 : 11;
}

ChartCatalogue build_chart_catalogue(CPUType cpu_type, bool is_sys_collect) {
    const int td = top_down_num(cpu_type);
    ChartCatalogue catalogue;
    // Later entries replace earlier ones of the same name.
    add_common_entries(catalogue, td);
    add_mode_entries(catalogue, is_sys_collect);
    add_net_entry(catalogue);
    add_device_entries(catalogue, td);
    if (CPUModel::is_x86_type(cpu_type)) add_x86_entries(catalogue, cpu_type);
    return catalogue;
}

ChartChoice select_charts(const ChartCatalogue& catalogue, const std::string& title, int table_width) {
    // The exact title goes first, so a title that equals a device key is reported as GroupName;
    // DeviceKey means the key is just a part of the title.
    if (auto it = catalogue.find(title); it != catalogue.end()) return {ChartRule::GroupName, it->second};
    static constexpr std::array<const char*, 7> kDeviceKeys = {CPU_DEVICE_KEY,  NETWORK_DEVICE_KEY, IO_DEVICE_KEY,
                                                               DDRC_DEVICE_KEY, HHA_DEVICE_KEY,     PA_DEVICE_KEY,
                                                               PCIE_DEVICE_KEY};
    // The first key found in the title decides, so the array order matters for a title that
    // contains two of them. A key without an entry gives an empty chart list, not the default
    // chart.
    for (const char* key : kDeviceKeys) {
        if (!contains(title, key)) continue;
        auto it = catalogue.find(key);
        return {ChartRule::DeviceKey, it != catalogue.end() ? it->second : std::vector<TablePlotInfo>{}};
    }
    return default_charts(title, table_width);
}

// Also used by select_application_charts() for titles its kind does not know. A table of width 5
// draws columns 0 to 4 and puts the chart at column 5, the first one free.
ChartChoice default_charts(const std::string& title, int table_width) {
    // Every column, the time text included, on one chart right of the table.
    return {ChartRule::Default, {chart(title, kCount, cols(0, table_width - 1), table_width)}};
}

}  // namespace ostprof::report
