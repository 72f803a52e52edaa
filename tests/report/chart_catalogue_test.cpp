// Which charts a workbook table gets: the selection rules in their order,
// the catalogue's entries per processor type and collection mode, the
// topdown column counts and the disk charts. (The application tables get
// theirs from their kinds: application_kinds_test.cpp.)
#include "report/chart_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "utils/define_constant.h"

namespace ostprof::report {
namespace {

using DN = DataNameConstants;
using ::testing::ElementsAreArray;

// The two values of is_sys_collect under readable names, for the case table and the loops over
// both modes.
constexpr bool kSystem = true;
constexpr bool kProcess = false;

// One chart as "title | y-axis title | columns @ insert column", with the
// second axis title when there is one: readable when a case fails.
std::string describe(const TablePlotInfo& info) {
    // The columns of a second axis are not part of the text; the parameterised test checks
    // separately that there are none.
    std::string text = fmt::format("{} | {} | {} @{}", info.graph_name, info.y1_unit,
                                   fmt::join(info.y1_col_offsets, ","), info.insert_col);
    // Appended only when the chart names a second axis, so the expected strings of the other
    // charts stay short and an unexpected second axis still fails the comparison.
    if (info.y2_unit) text += " | y2 " + *info.y2_unit;
    return text;
}

// Keeps the catalogue's order, which the cases check along with the contents. The x86 per-CPU
// sheets, for example, expect the IPC chart before the instruction chart, and the others expect
// them the other way round.
std::vector<std::string> describe(const std::vector<TablePlotInfo>& charts) {
    std::vector<std::string> out;
    for (const auto& c : charts) out.push_back(describe(c));
    return out;
}

// One table title looked up in the catalogue of one processor type and mode. The application chart
// tests define a struct of this name with other fields in the same outer namespace; the unnamed
// namespace keeps the two apart when both are linked into one program, so neither may be moved out
// of it.
struct SelectionCase {
    std::string name;  // case name
    std::string title;
    // The test does not pass this on: the selection sees only the title and the width, so a wrong
    // sheet name here goes unnoticed.
    std::string sheet;  // the sheet the table stands on, for reading the case
    CPUType cpu_type;
    bool is_sys_collect;
    // The number of columns, the two time columns included. The default chart takes its columns
    // and its place from it: a width of 3 gives columns 0,1,2 at 3. Catalogue charts are not cut
    // to it, as the CpuBeforePcie case shows, which has a width of 4 and still expects offsets up
    // to 28.
    int table_width;
    ChartRule rule;
    std::vector<std::string> charts;
};

// Carries only the parameter. A catalogue is built afresh for each case, so no case can affect
// another.
class ChartSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ChartSelection, PicksTheChartsOfTheTable) {
    const SelectionCase& c = GetParam();
    // The catalogue is a temporary that is gone after this statement, while the checks below still
    // read the choice. A ChartChoice therefore has to own its charts and must not refer into the
    // catalogue.
    const ChartChoice choice =
        select_charts(build_chart_catalogue(c.cpu_type, c.is_sys_collect), c.title, c.table_width);
    EXPECT_EQ(choice.rule, c.rule);
    EXPECT_THAT(describe(choice.charts), ElementsAreArray(c.charts));
    // These fields are missing from the described text, so they are checked here: the x axis is
    // always column 0, the time. No second axis columns are set either, not even for the Mem_info
    // chart that carries a second axis title.
    for (const auto& chart : choice.charts) {
        EXPECT_EQ(chart.x_col_offset, 0);
        EXPECT_EQ(chart.x_unit, "Time (s)");
        EXPECT_FALSE(chart.y2_col_offsets.has_value());
    }
}

// The beginnings of expected texts, without the insert column, because the same charts stand at 18
// on the time-series sheet and at 30 or 24 on the per-CPU sheets. They are std::string so that the
// cases can append to them with +, and they have to stay above the case table, which reads them
// while the globals are initialised in order.
const std::string kMicroInstructions = "Common Microarchitecture Metrics - INSTRUCTIONS | count | 3";
const std::string kMicroIpc = "Common Microarchitecture Metrics - IPC | Instructions Per Cycle | 2";
const std::string kMicroMpki = "Common Microarchitecture Metrics - MPKI & BPKI | Per Kilo Instructions | 4,5";
// Stops before the columns too, as their number depends on the processor. The Arm cases append
// four, 6 to 9, and the x86 cases three, 6 to 8, which moves the two TLB columns that follow from
// 10,11 to 9,10.
const std::string kMicroL1L2 = "Common Microarchitecture Metrics - L1 & L2 MPKI | Per Kilo Instructions | ";
const std::string kMicroTlb = "Common Microarchitecture Metrics - TLB MPKI | Per Kilo Instructions | ";

// On a per-CPU sheet each block of columns starts where the one before it ends. For T5B the
// topdown block starts at 12 and has 10 columns, so the OS metrics start at 22 and the softirqs at
// 25. T5 has one more backend column, 22, and both later blocks move up by one. On x86 the topdown
// block starts at 11 with four columns for Intel and five for AMD, so the OS metrics start at 15
// and 16. A change in one count therefore has to be followed through all the later offsets of its
// case.
const SelectionCase kSelectionCases[] = {
    // Time-series groups by name.
    {"TopdownOfT5B", "Topdown", "CPU Metrics_time", CPUType::OstrelT5B, kSystem, 13, ChartRule::GroupName,
     {"Topdown(%)-L1 | percent (%) | 2,3,6,9 @18", "Topdown(%)-Frontend Bound L2 | percent (%) | 4,5 @18",
      "Topdown(%)-Bad Speculation L2 | percent (%) | 7,8 @18",
      "Topdown(%)-Backend Bound L2 | percent (%) | 10,11 @18"}},
    {"TopdownOfT5", "Topdown", "CPU Metrics_time", CPUType::OstrelT5, kSystem, 14, ChartRule::GroupName,
     {"Topdown(%)-L1 | percent (%) | 2,3,6,9 @18", "Topdown(%)-Frontend Bound L2 | percent (%) | 4,5 @18",
      "Topdown(%)-Bad Speculation L2 | percent (%) | 7,8 @18",
      "Topdown(%)-Backend Bound L2 | percent (%) | 10,11,12 @18"}},
    {"TopdownOfT5G", "Topdown", "CPU Metrics_time", CPUType::OstrelT5G, kProcess, 13, ChartRule::GroupName,
     {"Topdown(%)-L1 | percent (%) | 2,3,6,9 @18", "Topdown(%)-Frontend Bound L2 | percent (%) | 4,5 @18",
      "Topdown(%)-Bad Speculation L2 | percent (%) | 7,8 @18",
      "Topdown(%)-Backend Bound L2 | percent (%) | 10,11 @18"}},
    {"TopdownOfIntel", "Topdown", "CPU Metrics_time", CPUType::TypeIntelX86, kSystem, 7, ChartRule::GroupName,
     {"Topdown(%)-L1 | percent (%) | 2,3,4,5 @18"}},
    {"TopdownOfAmd", "Topdown", "CPU Metrics_time", CPUType::TypeAMDX86, kSystem, 8, ChartRule::GroupName,
     {"Topdown(%)-L1 | percent (%) | 2,3,4,5,6 @18"}},
    {"MicroarchOfArm", DN::COMMON_MICROARCH, "CPU Metrics_time", CPUType::OstrelT5C, kSystem, 13,
     ChartRule::GroupName,
     {kMicroInstructions + " @18", kMicroIpc + " @18", kMicroMpki + " @18", kMicroL1L2 + "6,7,8,9 @18",
      kMicroTlb + "10,11 @18"}},
    {"MicroarchOfIntel", DN::COMMON_MICROARCH, "CPU Metrics_time", CPUType::TypeIntelX86, kSystem, 12,
     ChartRule::GroupName,
     {kMicroInstructions + " @18", kMicroIpc + " @18", kMicroMpki + " @18", kMicroL1L2 + "6,7,8 @18",
      kMicroTlb + "9,10 @18"}},
    {"Instructions", "INSTRUCTION", "CPU Metrics_time", CPUType::OstrelT5, kSystem, 18, ChartRule::GroupName,
     {"Instruction Distribution | percent | 2,5,6,7,8,9,13,17 @18"}},
    {"LoadAverage", "Load_avg", "CPU Metrics_time", CPUType::OstrelT5, kProcess, 5, ChartRule::GroupName,
     {"Load_avg | percent(%) | 2,3,4 @18"}},
    // A catalogue name wins over the "CPU" it contains.
    {"CpuPercentSystemWide", "CPU_percent", "CPU Metrics_time", CPUType::OstrelT5, kSystem, 12,
     ChartRule::GroupName,
     {"CPU_percent | percent(%) | 2,4,5 @18", "CPU_percent | percent(%) | 6,7,8 @18",
      "CPU_percent | percent(%) | 3,9,10,11 @18"}},
    {"CpuPercentOfAProcess", "CPU_percent", "CPU Metrics_time", CPUType::TypeIntelX86, kProcess, 7,
     ChartRule::GroupName, {"CPU_percent | percent(%) | 2,3,4,5,6 @18"}},
    {"CpuStatSystemWide", "CPU_stat", "CPU Metrics_time", CPUType::OstrelT5, kSystem, 5, ChartRule::GroupName,
     {"CPU_stat | count | 2,3,4 @18"}},
    {"CpuStatOfAProcess", "CPU_stat", "CPU Metrics_time", CPUType::OstrelT5, kProcess, 4, ChartRule::GroupName,
     {"CPU_stat | count | 2,3 @18"}},
    {"MemInfoSystemWide", "Mem_info", "Memory Access Metrics_time", CPUType::OstrelT5, kSystem, 13,
     ChartRule::GroupName,
     {"Mem_info | GB | 2,3,5,6 @13", "Mem_info | GB | 7,8 @13 | y2 percent (%)", "Mem_info | GB | 9,10,11,12 @13"}},
    {"MemInfoOfAProcess", "Mem_info", "Memory Access Metrics_time", CPUType::OstrelT5, kProcess, 5,
     ChartRule::GroupName, {"Mem_info | GB | 2,3 @13", "Mem_info | percent(%) | 4 @13"}},
    {"SwapSystemWide", "Swap_mem", "Memory Access Metrics_time", CPUType::OstrelT5, kSystem, 8,
     ChartRule::GroupName, {"Swap_mem | GB | 2,3,4 @13", "Swap_mem | GB | 6,7 @13"}},
    {"SwapOfAProcess", "Swap_mem", "Memory Access Metrics_time", CPUType::OstrelT5, kProcess, 5,
     ChartRule::GroupName, {"Swap_mem | GB | 2,3,4 @13"}},
    {"MissLatency", "L3 Miss Latency", "Memory Access Metrics_time", CPUType::OstrelT5, kSystem, 5,
     ChartRule::GroupName, {"L3 Miss Latency | cycles | 2,3,4 @13"}},
    {"IoInfoSystemWide", "IO_info", "IO Metrics_time", CPUType::OstrelT5, kSystem, 11, ChartRule::GroupName,
     {"IO_info | count/s | 2 @13", "IO_info | KB/s | 3,4,5 @13", "IO_info | KB | 6 @13", "IO_info | count | 7 @13",
      "IO_info | ms | 8 @13", "IO_info | Percent (%) | 9 @13"}},
    {"IoInfoOfAProcess", "IO_info", "IO Metrics_time", CPUType::OstrelT5, kProcess, 5, ChartRule::GroupName,
     {"IO_info | KB/s | 2,3,4 @13"}},
    {"PaGroup", "PA", "IO Metrics_time", CPUType::OstrelT5, kSystem, 13, ChartRule::GroupName,
     {"PA2Ring bandwidth | MB/s | 2,3,4,5,6 @13", "Ring2PA bandwidth | MB/s | 7,8,9,10,11 @13"}},
    {"NetInfo", "Net_info", "Net Metrics_time", CPUType::OstrelT5, kProcess, 11, ChartRule::GroupName,
     {"Net_info(Pck/s) | Pck/s | 2,3 @13", "Net_info(KB/s) | KB/s | 4,5 @13", "Net_info(Pck/s) | Pck/s | 6,7,8 @13",
      "Net_info(KB/s) | Percent (%) | 9 @13"}},

    // Per-CPU sheets: the columns after the topdown ones move with their
    // count.
    {"CpuSheetOfT5B", "CPU0", "CPU0", CPUType::OstrelT5B, kSystem, 29, ChartRule::DeviceKey,
     {kMicroInstructions + " @30", kMicroIpc + " @30", kMicroMpki + " @30", kMicroL1L2 + "6,7,8,9 @30",
      kMicroTlb + "10,11 @30", "Topdown(%)-L1 | percent (%) | 12,13,16,19 @30",
      "Topdown(%)-L2 | percent (%) | 14,15 @30", "Topdown(%)-L2 | percent (%) | 17,18 @30",
      "Topdown(%)-L2 | percent (%) | 20,21 @30", "OS Metrics | count | 22,23,24 @30",
      "Softirqs | count/s | 25,26,27,28 @30"}},
    {"CpuSheetOfT5", "CPU12", "CPU12", CPUType::OstrelT5, kSystem, 30, ChartRule::DeviceKey,
     {kMicroInstructions + " @30", kMicroIpc + " @30", kMicroMpki + " @30", kMicroL1L2 + "6,7,8,9 @30",
      kMicroTlb + "10,11 @30", "Topdown(%)-L1 | percent (%) | 12,13,16,19 @30",
      "Topdown(%)-L2 | percent (%) | 14,15 @30", "Topdown(%)-L2 | percent (%) | 17,18 @30",
      "Topdown(%)-L2 | percent (%) | 20,21,22 @30", "OS Metrics | count | 23,24,25 @30",
      "Softirqs | count/s | 26,27,28,29 @30"}},
    {"CpuSheetOfIntel", "CPU3", "CPU3", CPUType::TypeIntelX86, kSystem, 22, ChartRule::DeviceKey,
     {kMicroIpc + " @24", kMicroInstructions + " @24", kMicroMpki + " @24", kMicroL1L2 + "6,7,8 @24",
      kMicroTlb + "9,10 @24", "Topdown(%)-L1 | percent (%) | 11,12,13,14 @24", "OS Metrics | count | 15,16,17 @24",
      "Softirqs | count/s | 18,19,20,21 @24"}},
    {"CpuSheetOfAmd", "CPU3", "CPU3", CPUType::TypeAMDX86, kSystem, 23, ChartRule::DeviceKey,
     {kMicroIpc + " @24", kMicroInstructions + " @24", kMicroMpki + " @24", kMicroL1L2 + "6,7,8 @24",
      kMicroTlb + "9,10 @24", "Topdown(%)-L1 | percent (%) | 11,12,13,14,15 @24",
      "OS Metrics | count | 16,17,18 @24", "Softirqs | count/s | 19,20,21,22 @24"}},
    // "CPU" is looked for before the other device keys.
    {"CpuBeforePcie", "PCIE DEVICE CPU7", "PCIE DEVICE CPU7", CPUType::OstrelT5B, kSystem, 4, ChartRule::DeviceKey,
     {kMicroInstructions + " @30", kMicroIpc + " @30", kMicroMpki + " @30", kMicroL1L2 + "6,7,8,9 @30",
      kMicroTlb + "10,11 @30", "Topdown(%)-L1 | percent (%) | 12,13,16,19 @30",
      "Topdown(%)-L2 | percent (%) | 14,15 @30", "Topdown(%)-L2 | percent (%) | 17,18 @30",
      "Topdown(%)-L2 | percent (%) | 20,21 @30", "OS Metrics | count | 22,23,24 @30",
      "Softirqs | count/s | 25,26,27,28 @30"}},

    // Other devices.
    {"NetworkDevice", "NETWORK DEVICE ETH0", "NETWORK DEVICE ETH0", CPUType::OstrelT5, kSystem, 10,
     ChartRule::DeviceKey,
     {"Total Packets | Packets/s | 2,3 @10", "Throughput | KB/s | 4,5 @10",
      "Compression & Multicast | Packets/s | 6,7,8 @10", "Interface Utilization | % | 9 @10"}},
    // A disk table's own columns, right of its ten columns.
    {"Disk", "IO DEVICE NVME0N1", "IO DEVICE NVME0N1", CPUType::TypeIntelX86, kSystem, 10, ChartRule::DeviceKey,
     {"Transactions | Transactions/s | 2 @10", "Throughput | KB/s | 3,4,5 @10", "Average Request Size | KB | 6 @10",
      "Average Queue Size | requests | 7 @10", "Average Wait | ms | 8 @10", "Utilization | % | 9 @10"}},
    {"DdrcDevice", "DDRC DEVICE 0 NUMA 1", "DDRC DEVICE 0 NUMA 1", CPUType::OstrelT5, kSystem, 5,
     ChartRule::DeviceKey, {"DDRC Bandwidth | MB/s | 3,4 @6"}},
    {"HhaDevice", "HHA DEVICE 3", "HHA DEVICE 3", CPUType::OstrelT5, kSystem, 6, ChartRule::DeviceKey,
     {"HHA RX Operations | count | 3,4,5 @6"}},
    {"PaDevice", "PA DEVICE 0", "PA DEVICE 0", CPUType::OstrelT5, kSystem, 12, ChartRule::DeviceKey,
     {"PA2Ring Bandwidth | MB/s | 2,3,4,5,6 @12", "Ring2PA Bandwidth | MB/s | 7,8,9,10,11 @12"}},
    {"PcieDevice", "PCIE DEVICE 0000:3a:00.0", "PCIE DEVICE 00003a00.0", CPUType::OstrelT5, kSystem, 4,
     ChartRule::DeviceKey, {"Bandwidth | MB/s | 2,3 @4"}},

    // Nothing matches: every column, the time text included, right of the
    // table. Names are matched exactly and by case.
    {"GroupNamesAreExact", "topdown", "CPU Metrics_time", CPUType::OstrelT5, kSystem, 3, ChartRule::Default,
     {"topdown | count | 0,1,2 @3"}},
};

// The case name ends the test's name, as in
// Cases/ChartSelection.PicksTheChartsOfTheTable/TopdownOfT5B, so one case can be picked with a
// filter. GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Cases, ChartSelection, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& param_info) { return param_info.param.name; });

// This count shifts the later blocks of the per-CPU sheets, so a wrong value would make the OS and
// softirq charts draw their neighbours' columns without any other sign.
TEST(ChartCatalogue, TopdownColumnCountFollowsTheProcessorType) {
    // T5B and T5G have 10 columns and the other types listed have 11, the unspecific OTHER among
    // them. The x86 types are left out here; their topdown columns are covered by the chart cases
    // above.
    const std::pair<CPUType, int> cases[] = {
        {CPUType::OstrelT5, 11},  {CPUType::OstrelT5B, 10}, {CPUType::OstrelT5C, 11},    {CPUType::OstrelT5E, 11},
        {CPUType::OstrelT5F, 11}, {CPUType::OstrelT5G, 10}, {CPUType::LARK_BOARD, 11}, {CPUType::OTHER, 11},
    };
    // The type is printed as its number, which tells in a failure which row of the table was
    // meant.
    for (const auto& [type, count] : cases) EXPECT_EQ(top_down_num(type), count) << static_cast<int>(type);
}

// Every time-series group that can reach a sheet has charts, CPU groups at
// column S and the others at column N, whatever the processor and mode.
TEST(ChartCatalogue, EveryTimeSeriesGroupHasChartsInItsCategoryColumn) {
    // The types stand for the different layouts: T5 with 11 topdown columns, T5B with 10, and the
    // two x86 ones. With both modes that makes eight catalogues.
    for (CPUType type : {CPUType::OstrelT5, CPUType::OstrelT5B, CPUType::TypeIntelX86, CPUType::TypeAMDX86}) {
        for (bool sys : {kSystem, kProcess}) {
            const ChartCatalogue catalogue = build_chart_catalogue(type, sys);
            // The groups come from the program's own constants and not from a list in the test, so
            // a group added there fails here until the catalogue has charts for it.
            for (const auto& [category, groups] : DN::CATEGORY_TABLES) {
                // Counted from 0, column S is 18 and column N is 13.
                const int column = category == DN::CPU_METRICS ? 18 : 13;
                // Skipped by name, since this group has no chart of its own to look for; the case
                // table covers "L3 Miss Latency", one of the tables made from it.
                for (const std::string& group : groups) {
                    // Raw latency rows are split into the L2 and L3 tables.
                    if (group == DN::MISS_LATENCY) continue;
                    auto it = catalogue.find(group);
                    // An ASSERT, because the iterator is dereferenced on the next line. A failure
                    // ends the whole test, so groups after the first missing one are not reported
                    // in that run.
                    ASSERT_NE(it, catalogue.end()) << group;
                    // An entry with an empty list would pass the lookup and the loop below without
                    // a single check, and the table would get no chart.
                    ASSERT_FALSE(it->second.empty()) << group;
                    for (const auto& chart : it->second) {
                        // All charts of a group share one insert column; only the category decides
                        // it, not the chart's position in the list.
                        EXPECT_EQ(chart.insert_col, column) << group << " " << chart.graph_name;
                        // Column 0 is the time and 1 the time text.
                        for (int col : chart.y1_col_offsets) EXPECT_GE(col, 2) << group;
                    }
                }
            }
        }
    }
}

// The charts of a table never stand over the table: every catalogue chart
// starts right of the last column it draws.
TEST(ChartCatalogue, ChartsStandRightOfTheirColumns) {
    for (CPUType type : {CPUType::OstrelT5, CPUType::OstrelT5B, CPUType::TypeIntelX86, CPUType::TypeAMDX86}) {
        for (bool sys : {kSystem, kProcess}) {
            // Goes through all the entries, those for devices and per-CPU sheets included, and not
            // only the time-series groups of the test above. The loop keeps the returned catalogue
            // alive until it ends.
            for (const auto& [name, charts] : build_chart_catalogue(type, sys)) {
                for (const auto& chart : charts) {
                    // Strictly less, since a chart at the same offset would cover the last column
                    // it draws. The instruction chart has no room to spare: it draws column 17 and
                    // stands at 18, so one more column in that table means moving the chart.
                    for (int col : chart.y1_col_offsets) EXPECT_LT(col, chart.insert_col) << name << " " << chart.graph_name;
                }
            }
        }
    }
}

// The second axis title is set in the system-wide mode only. For a single process the memory
// percentage is a chart of its own with its unit on the first axis, as the MemInfoOfAProcess case
// expects.
TEST(ChartCatalogue, OnlyTheSystemWideMemoryChartNamesASecondAxis) {
    const ChartCatalogue catalogue = build_chart_catalogue(CPUType::OstrelT5, kSystem);
    // Collects the charts as text instead of counting them, so a failure shows which chart gained
    // or lost its second axis.
    std::vector<std::string> with_second_axis;
    for (const auto& [name, charts] : catalogue) {
        for (const auto& chart : charts) {
            // The catalogue key is put before the chart's title, because several charts can share
            // a title and the key tells which table they belong to.
            if (chart.y2_unit) with_second_axis.push_back(name + ": " + describe(chart));
        }
    }
    // A full match: a second chart with such an axis fails just as a missing one does. With one
    // expected entry the order in which the catalogue is walked does not matter.
    EXPECT_THAT(with_second_axis, ElementsAreArray({"Mem_info: Mem_info | GB | 7,8 @13 | y2 percent (%)"}));
    for (const auto& [name, charts] : build_chart_catalogue(CPUType::OstrelT5, kProcess)) {
        for (const auto& chart : charts) EXPECT_FALSE(chart.y2_unit.has_value()) << name;
    }
}

}  // namespace
}  // namespace ostprof::report
