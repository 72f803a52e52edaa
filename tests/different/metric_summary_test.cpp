// Flattening summary tables for the comparison: simple tables, one table
// per device, the device totals ("IO_info Summary" and the like) with their
// rounding and their refusal of unknown columns, and the DDRC totals.
#include "different/metric_summary.h"

#include <gtest/gtest.h>

#include "report/value_printer.h"
#include "utils/define_constant.h"

namespace ostprof::different {
namespace {

using DN = DataNameConstants;

// The flattened summary as nested lists, for whole-value comparisons.
using Flat = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::pair<std::string, Value>>>>>>;

Flat as_lists(const FlatSummary& summary) {
    Flat out;
    for (const auto& [group, tables] : summary) {
        auto& g = out.emplace_back(group, decltype(out.front().second){}).second;
        for (const auto& [name, metrics] : tables) {
            auto& t = g.emplace_back(name, std::vector<std::pair<std::string, Value>>{}).second;
            for (const auto& [metric, value] : metrics) t.emplace_back(metric, value);
        }
    }
    return out;
}

const Row kIoHeader = {"device", "tps", "rkB/s", "wkB/s", "dkB/s", "areq-sz", "aqu-sz", "await", "%util"};

TEST(Flattening, SimpleDeviceAndSummaryTablesOfOneResult) {
    const report::SummaryResult summary = {
        {DN::CPU_METRICS,
         {{"CPU_percent", {{"%user", "%idle"}, {12.5, 87.5}}},
          // A header-only table has nothing to compare.
          {"Softirqs", {{"NET_TX/s"}}},
          // A later column of the same name wins.
          {"Load_avg", {{"a", "b", "a"}, {1, 2, 3}}}}},
        {DN::MEMORY_ACCESS_METRICS,
         {{"HHA",
           {{"HHA DEVICE", "NUMA", "rx_ops"}, {"HHA DEVICE hha0", "Node 0", 10.0}, {"HHA DEVICE hha1", "Node 1", 20}}},
          // Two rows whose second begins with text are a device table too;
          // a device row shorter than the header pairs what it has.
          {"Miss Latency", {{"latency", "max", "min"}, {"L3 Miss Latency", 90}}}}},
        {DN::IO_METRICS,
         {{"IO_info",
           {kIoHeader,
            {"IO Device sda", 400.0, 12000.0, 4000.0, 4000.0, 40.0, 1.8, 2.015, 100.0},
            {"IO Device sdb", 0.104, 1, 0, 0, 0, 0, 0.001, 0}}},
          {"PCIE", {{"PCIE DEVICE", "rx_rd_bw MB/s", "rx_wr_bw MB/s"}, {"PCIE DEVICE pcie0 a", 1.5, 2.5}}}}},
        {DN::NET_METRICS, {}},
    };
    const Flat expected = {
        {DN::CPU_METRICS,
         {{"CPU_percent", {{"%user", 12.5}, {"%idle", 87.5}}}, {"Load_avg", {{"a", 3}, {"b", 2}}}}},
        {DN::MEMORY_ACCESS_METRICS,
         {{"HHA DEVICE hha0", {{"NUMA", "Node 0"}, {"rx_ops", 10.0}}},
          {"HHA DEVICE hha1", {{"NUMA", "Node 1"}, {"rx_ops", 20}}},
          {"Miss Latency L3 Miss Latency", {{"max", 90}}}}},
        {DN::IO_METRICS,
         {{"IO_info Summary",
           {{"Total tps", 400.1},
            {"Total rkB/s", 12001.0},
            {"Total wkB/s", 4000.0},
            {"Total dkB/s", 4000.0},
            {"Total areq-sz", 40.0},
            {"Total aqu-sz", 1.8},
            // 2.015 rounds to 2.02 (its double lies above the tie), then
            // 2.02 + 0.001 rounds back to 2.02.
            {"Total await", 2.02},
            {"Total %util", 100.0}}},
          {"IO_info IO Device sda",
           {{"tps", 400.0}, {"rkB/s", 12000.0}, {"wkB/s", 4000.0}, {"dkB/s", 4000.0}, {"areq-sz", 40.0},
            {"aqu-sz", 1.8}, {"await", 2.015}, {"%util", 100.0}}},
          {"IO_info IO Device sdb",
           {{"tps", 0.104}, {"rkB/s", 1}, {"wkB/s", 0}, {"dkB/s", 0}, {"areq-sz", 0}, {"aqu-sz", 0},
            {"await", 0.001}, {"%util", 0}}},
          {"PCIe Summary", {{"Total rx_rd_bw MB/s", 1.5}, {"Total rx_wr_bw MB/s", 2.5}}},
          // The label's first word goes: the table name says it already.
          {"PCIE DEVICE pcie0 a", {{"rx_rd_bw MB/s", 1.5}, {"rx_wr_bw MB/s", 2.5}}}}},
    };
    EXPECT_EQ(as_lists(parse_sys_summary_data(summary)), expected);
}

TEST(Flattening, DeviceTotalsOnlyForTablesOfKnownColumns) {
    struct Case {
        const char* name;
        std::string table_name;
        Table table;
        // The totals table the group ends up with, or none.
        std::optional<std::vector<std::pair<std::string, Value>>> totals;
    };
    const std::vector<Case> cases = {
        {"an unknown column removes the totals",
         "Net_info",
         {{"IFACE", "rxpck/s", "rx_bytes"}, {"Network Device eth0", 1.0, 2.0}},
         std::nullopt},
        {"a header without rows leaves zeros",
         "PA",
         {{"PA DEVICE", "PA2Ring_bw MB/s", "Ring2PA_bw MB/s", "unknown"}},
         std::vector<std::pair<std::string, Value>>{{"Total PA2Ring_bw MB/s", 0.0}, {"Total Ring2PA_bw MB/s", 0.0}}},
        {"listed columns in any order, each total rounded",
         "PA",
         {{"PA DEVICE", "Ring2PA_bw MB/s", "PA2Ring_bw MB/s"},
          {"PA DEVICE pa0", 0.125, 1},
          {"PA DEVICE pa1", 0.125, 2}},
         // 0.125 rounds to 0.12 (an exact tie goes to even), then 0.245 to 0.24.
         std::vector<std::pair<std::string, Value>>{{"Total PA2Ring_bw MB/s", 3.0}, {"Total Ring2PA_bw MB/s", 0.24}}},
        {"tables without totals get none", "HHA", {{"HHA DEVICE", "rx"}, {"HHA DEVICE h0", 1.0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatSummary flat;
        MetricSummary::process_summary_metrics(c.table, c.table_name, flat, DN::IO_METRICS);
        const MetricValues* totals = nullptr;
        if (const FlatTables* group = flat.find(DN::IO_METRICS)) {
            for (const auto& [name, metrics] : *group) {
                if (name.find("Summary") != std::string::npos) totals = &metrics;
            }
        }
        ASSERT_EQ(totals != nullptr, c.totals.has_value());
        if (!totals) continue;
        std::vector<std::pair<std::string, Value>> got(totals->begin(), totals->end());
        EXPECT_EQ(got, *c.totals);
    }
}

TEST(Flattening, DdrcChannelsAreOnlyAddedUp) {
    const report::SummaryResult summary = {
        {DN::MEMORY_ACCESS_METRICS,
         {{"DDRC",
           {{"DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"},
            {"DDRC DEVICE ddrc0", "Node 0", 100.255, 50.5},
            {"DDRC DEVICE ddrc1", "Node 1", 0.3, 7}}},
          {"Mem_info", {{"total(GB)"}, {15.5}}}}},
    };
    const Flat expected = {
        {DN::MEMORY_ACCESS_METRICS,
         // 100.255 rounds to 100.25 (its double lies below the tie).
         {{"DDRC summary", {{"Total ddrc_rd_bw MB/s", 100.55}, {"Total ddrc_wr_bw MB/s", 57.5}}},
          {"Mem_info", {{"total(GB)", 15.5}}}}},
    };
    EXPECT_EQ(as_lists(parse_sys_summary_data(summary)), expected);
}

TEST(Flattening, DeviceNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HHA DEVICE hha0", "DEVICE hha0"}, {"PCIE DEVICE p 1", "DEVICE p 1"}, {"PA DEVICE pa0", "DEVICE pa0"},
        {"IO Device sda", "IO Device sda"}, {"L2 Miss Latency", "L2 Miss Latency"}, {"HHA", "HHA"},
    };
    for (const auto& [given, shown] : cases) EXPECT_EQ(process_device_name(given), shown) << given;
}

}  // namespace
}  // namespace ostprof::different
