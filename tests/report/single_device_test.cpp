/*
 * Checks how a collection is split into one table per CPU, disk, interface or other device, with
 * one row per sample. The tests fill a document with raw group tables or load a stored one, run it
 * through the processor or the time series calculation, and compare rows cell by cell, so column
 * order and filler zeros count too. Expected per-CPU metrics come from the summary processor, run
 * on a copy cut down to one CPU and timestamp. The document's command matters as well, as it tells
 * a pid collection from a system-wide one.
 */
#include "report/data_processing/single_device_processor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/result_file.h"
#include "report/value_printer.h"
#include "support/capture.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "report/result_builders.h"
#include "utils/normalized_topdown.h"

namespace ostprof::report {
namespace {

using namespace test_results;

// The time texts of kT0 and the two seconds after it.
const std::string kTime0 = "2025-01-09 15:04:05";
const std::string kTime1 = "2025-01-09 15:04:06";
const std::string kTime2 = "2025-01-09 15:04:07";

// The options are read from the document itself, so a test picks the kind of collection through
// the command it gives make_document. `per_cpu` only requests CPU tables; a pid collection still
// gets none.
SingleDeviceResult devices_of(const ResultDocument& doc, bool per_cpu, CpuTypeResolver resolver = test_resolver) {
    return SingleDeviceProcessor(doc, CommandOptions(doc), per_cpu, resolver).process_single_devices();
}

// Names must match exactly, so callers pass the upper-case form put out by the processor. The
// pointer leads into `result`, which has to outlive it; an unknown name gives nullptr.
const Table* find_device(const SingleDeviceResult& result, const std::string& device) {
    for (const auto& kind : result) {
        for (const auto& [name, table] : kind) {
            if (name == device) return &table;
        }
    }
    return nullptr;
}

// One name per kind is enough to check the order of kinds. front() needs a non-empty list, so this
// relies on kinds without devices being left out of the result.
std::vector<std::string> first_devices(const SingleDeviceResult& result) {
    std::vector<std::string> names;
    for (const auto& kind : result) names.push_back(kind.front().first);
    return names;
}

Row row(std::initializer_list<Value> values) { return Row(values); }

Row names_row(std::initializer_list<std::vector<std::string>> lists) {
    Row header = {"time_num", "time"};
    for (const auto& list : lists) {
        for (const auto& name : list) header.emplace_back(name);
    }
    return header;
}

// Raw counts of CPUs cpu0 and cpu1 at two timestamps in every per-CPU
// group. The soft-interrupt table names its CPUs in capitals.
void put_per_cpu_groups(ResultDocument& doc) {
    put(doc, "CPU Metrics",
        make_table("Common Microarchitecture Metrics",
                   {"CPU", "cpu_cycles", "instructions", "cache-misses", "branch-misses", "l1d_cache_refill",
                    "l1i_cache_refill", "r102f", "l2d_cache_refill", "l2i_cache_refill", "dTLB-load-misses",
                    "iTLB-load-misses"},
                   {{kT0, {{"cpu0", 1000, 1500, 7, 9, 30, 12, 4, 11, 3, 2, 1}, {"cpu1", 900, 1200, 5, 8, 25, 9, 2, 6, 2, 1, 1}}},
                    {kT0 + 1, {{"cpu0", 2000, 1700, 17, 3, 33, 10, 9, 15, 6, 5, 0}, {"cpu1", 1800, 900, 2, 4, 12, 3, 1, 4, 1, 2, 3}}}}));
    put(doc, "CPU Metrics",
        make_table("Topdown",
                   {"CPU", "cpu_cycles", "inst_retired", "inst_spec", "br_mis_pred", "fetch_bubble", "r201d", "r2013",
                    "r2011", "r2012", "r2010", "r7000", "r7001", "r7004", "r7005", "r7006"},
                   {{kT0, {{"cpu0", 1000, 1400, 1700, 30, 600, 90, 20, 500, 80, 25, 40, 700, 200, 100, 60},
                           {"cpu1", 900, 1100, 1500, 50, 700, 120, 10, 650, 100, 15, 20, 600, 100, 90, 30}}},
                    {kT0 + 1, {{"cpu0", 2000, 1000, 1600, 10, 900, 300, 40, 800, 250, 35, 100, 1500, 300, 400, 100},
                               {"cpu1", 1800, 2500, 2600, 20, 300, 100, 30, 250, 90, 25, 50, 900, 200, 150, 50}}}}));
    put(doc, "CPU Metrics",
        make_table("OS Metrics", {"CPU", "context-switches", "migrations", "page-faults"},
                   {{kT0, {{"cpu0", 10, 1, 3}, {"cpu1", 11, 0, 4}}}, {kT0 + 1, {{"cpu0", 12, 2, 5}, {"cpu1", 13, 0, 6}}}}));
    put(doc, "CPU Metrics",
        make_table("INSTRUCTION", {"CPU", "inst_spec", "inst_retired", "ld_spec"},
                   {{kT0, {{"cpu0", 1700, 1400, 350}, {"cpu1", 1500, 1100, 300}}},
                    {kT0 + 1, {{"cpu0", 1600, 1000, 200}, {"cpu1", 2600, 2500, 100}}}}));
    put(doc, "CPU Metrics",
        make_table("Softirqs", {"CPU", "NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"},
                   {{kT0, {{"CPU0", 3, 57, 1, 200}, {"CPU1", 1, 30, 4, 250}}},
                    {kT0 + 1, {{"CPU0", 4, 43, 2, 199}, {"CPU1", 1, 41, 3, 251}}}}));
}

void put_network(ResultDocument& doc) {
    put(doc, "Net Metrics",
        make_table("Net_info", {"IFACE", "rxpck/s", "%ifutil"},
                   {{kT0, {{"Network Device eth0", 3001.0, 0.24}}}, {kT0 + 1, {{"Network Device eth0", 1499.0, 0.12}}}}));
}

// A result holding only `cpu`'s rows at the k-th timestamp of every per-CPU
// group.
ResultDocument one_cpu_at(const ResultDocument& doc, const std::string& cpu, size_t k) {
    // `cpu` must be in capitals, since row names are raised to capitals before the comparison;
    // cpu0 and the CPU0 of Softirqs thus count as one CPU.
    ResultDocument one = doc;
    for (auto& category : one.categories) {
        std::vector<ResultTable> kept;
        for (auto& table : category.tables) {
            // A skipped table is dropped from the copy, as only those moved into `kept` survive.
            // That covers groups without a CPU column and groups with fewer than k + 1 samples.
            if (k >= table.data.size() || !table.is_per_cpu()) continue;
            TimestampRows entry = table.data[k];
            std::erase_if(entry.rows, [&](const Row& r) {
                std::string name = r.front().as_string();
                for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return name != cpu;
            });
            // With one CPU and one timestamp left, the summary's totals equal this row's raw
            // counts, which makes them comparable with a per-CPU row.
            table.data = {std::move(entry)};
            kept.push_back(std::move(table));
        }
        category.tables = std::move(kept);
    }
    return one;
}

// The summary's microarchitecture and top-down values of one CPU at one
// timestamp, without the CPU count the summary appends.
Row summary_values(const ResultDocument& doc, const std::string& group, const CpuTypeResolver& resolver) {
    // Row 0 is the header and row 1 the values; the last value is CPU-NUM, which per-CPU tables
    // lack. A missing group gives an empty row, which the size checks before the row comparisons
    // catch.
    for (const auto& [category, groups] : SummaryMetricsProcessor(doc, resolver).processing_summary_data()) {
        for (const auto& [name, table] : groups) {
            if (name == group) return Row(table.at(1).begin(), table.at(1).end() - 1);
        }
    }
    return {};
}

// A T5 row has 30 columns: 2 for time, 21 calculated metrics, 3 OS and 4 soft-interrupt values.
// T5B has one top-down metric fewer, hence 29.
TEST(PerCpuTables, WidthsAndColumnsPerModel) {
    struct Case {
        std::string type;
        size_t width;
        const std::vector<std::string>* topdown;
    };
    for (const Case& c : {Case{"T5", 30, &ReportNewMetrics::TOPDOWN_METRICS},
                          Case{"T5B", 29, &ReportNewMetrics::TOPDOWN_METRICS_B_AND_G}}) {
        SCOPED_TRACE(c.type);
        ResultDocument doc = make_document(c.type, {"collect", "-d", "2"});
        put_per_cpu_groups(doc);
        const SingleDeviceResult result = devices_of(doc, true);
        ASSERT_FALSE(result.empty());
        const DeviceTables& cpus = result.front();
        ASSERT_EQ(cpus.size(), 2u);
        EXPECT_EQ(cpus[0].first, "CPU0");
        EXPECT_EQ(cpus[1].first, "CPU1");
        for (const auto& [cpu, table] : cpus) {
            ASSERT_EQ(table.size(), 3u) << cpu;
            for (const Row& r : table) EXPECT_EQ(r.size(), c.width) << cpu;
        }
        EXPECT_EQ(cpus[0].second[0], names_row({ReportNewMetrics::BASIC_MICROARCH_METRICS, *c.topdown,
                                                ReportNewMetrics::OS_METRICS, ReportNewMetrics::SOFT_IRQS}));
    }
}

// A row that took in counts of the other CPU or timestamp would differ from the summary of the
// cut-down document. T5 matters: for T5B the two calculations treat L1 instruction misses
// differently, as the next test shows.
TEST(PerCpuTables, EachCpuRowIsComputedFromThatCpuAlone) {
    ResultDocument doc = make_document("T5", {"collect"});
    put_per_cpu_groups(doc);
    const SingleDeviceResult result = devices_of(doc, true);
    for (const std::string cpu : {"CPU0", "CPU1"}) {
        const Table* table = find_device(result, cpu);
        ASSERT_NE(table, nullptr);
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(cpu + " at timestamp " + std::to_string(k));
            const Row& r = (*table)[k + 1];
            EXPECT_EQ(r[0], Value(static_cast<double>(k + 1)));
            EXPECT_EQ(r[1], Value(k == 0 ? kTime0 : kTime1));
            const ResultDocument one = one_cpu_at(doc, cpu, k);
            Row expected = summary_values(one, "Common Microarchitecture Metrics", test_resolver);
            const Row topdown = summary_values(one, "Topdown", test_resolver);
            expected.insert(expected.end(), topdown.begin(), topdown.end());
            ASSERT_EQ(expected.size(), 21u);
            EXPECT_EQ(Row(r.begin() + 2, r.begin() + 23), expected);
        }
    }
    // cpu0 at the first timestamp, by hand: IPC 1500 / 1000; MPKI 7 per
    // 1500 instructions; OS and soft-interrupt values as collected.
    const Table& cpu0 = *find_device(result, "CPU0");
    EXPECT_EQ(cpu0[1][2], Value(1.5));
    EXPECT_EQ(cpu0[1][3], Value(1500));
    EXPECT_EQ(cpu0[1][4], Value(4.67));
    // Columns 23 to 25 come from a row named cpu0 and 26 to 29 from one named CPU0, so both
    // spellings must reach the same table.
    EXPECT_EQ(Row(cpu0[1].begin() + 23, cpu0[1].end()), row({10, 1, 3, 3, 57, 1, 200}));
}

// Column 7 here and index 5 of the summary row are the same metric, the device row having two time
// columns in front. cpu0 has 12 in l1i_cache_refill and 4 in r102f, so the results are 12 / 1500 x
// 1000 = 8.0 and (12 - 4) / 1500 x 1000 = 5.33.
TEST(PerCpuTables, L1InstructionMissesAreNotCorrectedPerCpu) {
    ResultDocument doc = make_document("T5B", {"collect"});
    put_per_cpu_groups(doc);
    const SingleDeviceResult result = devices_of(doc, true);
    const Table* cpu0 = find_device(result, "CPU0");
    ASSERT_NE(cpu0, nullptr);
    // 12 L1I refills per 1500 instructions, the 4 prefetch refills kept.
    EXPECT_EQ((*cpu0)[0][7], Value("L1I MPKI"));
    EXPECT_EQ((*cpu0)[1][7], Value(8.0));
    // The whole-run figure of the same CPU takes them off: 8 per 1500.
    EXPECT_EQ(summary_values(one_cpu_at(doc, "CPU0", 0), "Common Microarchitecture Metrics", test_resolver)[5],
              Value(5.33));
}

// CPU tables need both conditions. Without the flag, full per-CPU groups leave only the network
// table; with it, a lone INSTRUCTION group gives no table at all rather than one with bare time
// columns.
TEST(PerCpuTables, OnlyWithTheFlagAndWithMetricGroups) {
    ResultDocument doc = make_document("T5", {"collect"});
    put_per_cpu_groups(doc);
    put_network(doc);
    EXPECT_EQ(first_devices(devices_of(doc, false)), std::vector<std::string>{"NETWORK DEVICE ETH0"});

    // The instruction counts alone give no per-CPU metric, so no CPU table.
    ResultDocument instructions_only = make_document("T5", {"collect"});
    put(instructions_only, "CPU Metrics",
        make_table("INSTRUCTION", {"CPU", "inst_spec"}, {{kT0, {{"cpu0", 1700}, {"cpu1", 1500}}}}));
    EXPECT_TRUE(devices_of(instructions_only, true).empty());
}

// A pid collection answers the request for CPU tables with a single warning and goes on to the
// other devices, although the per-CPU groups are present. Both spellings of the option count.
TEST(PerCpuTables, RefusedForAPidCollection) {
    for (const std::string flag : {"-p", "--pid"}) {
        SCOPED_TRACE(flag);
        ResultDocument doc = make_document("T5", {"collect", flag, "42", "-d", "2"});
        put_per_cpu_groups(doc);
        put_network(doc);
        testing::LogCapture log;
        // Set up before devices_of, because the warning is written during that call.
        init_log(LogLevel::INFO);
        const SingleDeviceResult result = devices_of(doc, true);
        EXPECT_EQ(log.count("[WARNING] Cannot report per-CPU time series data to xlsx when collected with pid.\n"), 1u);
        EXPECT_EQ(find_device(result, "CPU0"), nullptr);
        EXPECT_EQ(first_devices(result), std::vector<std::string>{"NETWORK DEVICE ETH0"});
    }
}

// Rows are matched by time, not by position. time_num is the sample's number within its own group,
// so the second OS sample at kTime2 and the second Softirqs sample at kTime1 both carry 2.0 yet
// stay separate rows. Rows the later group adds go to the end, which leaves kTime2 above kTime1.
TEST(DeviceSeries, RowsOfTwoGroupsAtOneTimeMergeIntoOneDeviceRow) {
    ResultDocument doc = make_document("OTHER", {"collect"});
    // OS Metrics at t0 and t2, Softirqs at t0 and t1; a zero of the later
    // group leaves the earlier group's value in place.
    put(doc, "CPU Metrics",
        make_table("OS Metrics", {"CPU", "context-switches", "migrations"},
                   {{kT0, {{"cpu0", 10, 1}, {"cpu1", 20, 2}}}, {kT0 + 2, {{"cpu0", 30, 3}}}}));
    put(doc, "CPU Metrics",
        make_table("Softirqs", {"CPU", "NET_TX/s", "migrations"},
                   {{kT0, {{"CPU1", 5, 0}, {"CPU0", 4, 0}}}, {kT0 + 1, {{"CPU0", 6, 7}}}}));
    // The migrations column found in both groups appears once in the header. At kTime1 only
    // Softirqs has data, so its 7 fills that column and context-switches becomes 0.
    const DeviceSeries series = SingleDeviceTimeSeriesValueCalculation::get_all_timestamp_specified_timeseries(
        doc, DataNameConstants::CPU, 1.0);
    EXPECT_EQ(series.groups, (std::vector<std::string>{"OS Metrics", "Softirqs"}));
    ASSERT_EQ(series.devices.size(), 2u);
    EXPECT_EQ(series.devices[0].first, "CPU0");
    EXPECT_EQ(series.devices[0].second,
              (Table{row({"time_num", "time", "context-switches", "migrations", "NET_TX/s"}),
                     row({1.0, kTime0, 10, 1, 4}),
                     // OS Metrics' second timestamp, at the third second.
                     row({2.0, kTime2, 30, 3, 0}),
                     row({2.0, kTime1, 0, 7, 6})}));
    // Device order follows the first group, although Softirqs lists CPU1 first. CPU1 has no
    // samples after kT0 and gets no rows for them: zeros fill missing columns, not missing
    // samples.
    EXPECT_EQ(series.devices[1].second,
              (Table{row({"time_num", "time", "context-switches", "migrations", "NET_TX/s"}),
                     row({1.0, kTime0, 20, 2, 5})}));
}

TEST(DeviceSeries, ManyTimestampsStayOneRowEach) {
    ResultDocument doc = make_document("OTHER", {"collect"});
    std::vector<Stamp> a, b;
    for (int k = 0; k < 2000; ++k) {
        a.push_back({kT0 + k, {{"CPU0", k + 1}}});
        // This group runs backwards: k = 0 is second 1999 with value 3999. Second s holds s + 1 in
        // the first group and 2s + 1 here, so pairing by position would put 3999 beside 1 in the
        // first row, while matching by time puts 1 there.
        b.push_back({kT0 + (1999 - k), {{"CPU0", 2 * (1999 - k) + 1}}});
    }
    put(doc, "CPU Metrics", make_table("OS Metrics", {"CPU", "context-switches"}, std::move(a)));
    put(doc, "CPU Metrics", make_table("Softirqs", {"CPU", "NET_TX/s"}, std::move(b)));
    const DeviceSeries series = SingleDeviceTimeSeriesValueCalculation::get_all_timestamp_specified_timeseries(
        doc, DataNameConstants::CPU, 1.0);
    ASSERT_EQ(series.devices.size(), 1u);
    const Table& cpu0 = series.devices[0].second;
    ASSERT_EQ(cpu0.size(), 2001u);
    for (int k = 0; k < 2000; ++k) {
        ASSERT_EQ(cpu0[static_cast<size_t>(k) + 1][2], Value(k + 1));
        ASSERT_EQ(cpu0[static_cast<size_t>(k) + 1][3], Value(2 * k + 1));
    }
}

// Kinds come out in a fixed order: HHA, network, disk, PCIe, PA, DDRC. CPU tables are requested
// too, but without CPU groups HHA leads.
TEST(DeviceSeries, KindsInOrderWithUpperCaseNames) {
    ResultDocument doc = make_document("OTHER", {"collect", "-d", "2"});
    // Put into the result in an order unlike the output order.
    put(doc, "Memory Access Metrics",
        make_table("DDRC", {"DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"},
                   {{kT0, {{"DDRC DEVICE ddrc0", "Node 0", 32.0, 10.0}, {"DDRC DEVICE ddrc1", "Node 1", 16.5, 0.25}}},
                    {kT0 + 1, {{"DDRC DEVICE ddrc0", "Node 0", 8.0, 1.0}, {"DDRC DEVICE ddrc1", "Node 1", 4.0, 2.0}}}}));
    put(doc, "Memory Access Metrics",
        make_table("HHA", {"HHA DEVICE", "NUMA", "rx_ops_num", "rx_outer", "rx_sccl"},
                   {{kT0, {{"HHA DEVICE hha0", "Node 0", 100, 7, 3}}}}));
    put(doc, "IO Metrics",
        make_table("PCIE", {"PCIE DEVICE", "rx_rd_bw MB/s", "rx_wr_bw MB/s"},
                   {{kT0, {{"PCIE DEVICE unknown pcie device", 1.0, 2.0}}}}));
    put(doc, "IO Metrics",
        make_table("PA", {"PA DEVICE", "PA2Ring_bw MB/s"}, {{kT0, {{"PA DEVICE vexo_sicl10_pa0", 5.0}}}}));
    // Each row names its disk, so one timestamp feeds two tables. The second nvme0n1 sample is all
    // zeros and must still get its row, as an idle disk is not a missing sample.
    put(doc, "IO Metrics",
        make_table("IO_info", {"device", "tps", "%util"},
                   {{kT0, {{"IO Device sda", 400.0, 100.0}, {"IO Device nvme0n1", 3.0, 1.5}}},
                    {kT0 + 1, {{"IO Device sda", 350.0, 99.5}, {"IO Device nvme0n1", 0.0, 0.0}}}}));
    put_network(doc);

    const SingleDeviceResult result = devices_of(doc, true);
    EXPECT_EQ(first_devices(result),
              (std::vector<std::string>{"HHA DEVICE HHA0", "NETWORK DEVICE ETH0", "IO DEVICE SDA",
                                        "PCIE DEVICE UNKNOWN PCIE DEVICE", "PA DEVICE VEXO_SICL10_PA0",
                                        "DDRC DEVICE DDRC0"}));
    // One table per disk, each sample its own row.
    EXPECT_EQ(*find_device(result, "IO DEVICE NVME0N1"),
              (Table{row({"time_num", "time", "tps", "%util"}), row({1.0, kTime0, 3.0, 1.5}),
                     row({2.0, kTime1, 0.0, 0.0})}));
    // Each DDRC channel keeps its NUMA label and its own bandwidth.
    EXPECT_EQ(*find_device(result, "DDRC DEVICE DDRC1"),
              (Table{row({"time_num", "time", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"}),
                     row({1.0, kTime0, "Node 1", 16.5, 0.25}), row({2.0, kTime1, "Node 1", 4.0, 2.0})}));
}

// With a pid, IO_info has no device column, so there is no disk name to build a table for; the
// group is passed over and the network table remains.
TEST(DeviceSeries, ProcessCollectionHasNoDiskTables) {
    ResultDocument doc = make_document("OTHER", {"collect", "-p", "42"});
    put(doc, "IO Metrics",
        make_table("IO_info", {"kB_rd/s", "kB_wr/s", "kB_ccwr/s"}, {{kT0, {{1.5, 2.0, 0.0}}}}));
    put_network(doc);
    EXPECT_EQ(first_devices(devices_of(doc, false)), std::vector<std::string>{"NETWORK DEVICE ETH0"});
}

// Repeats the comparison with the summary on a stored x86 result. The same resolver goes to both
// calculations, since the resolved type selects the metric columns.
TEST(X86PerCpuTables, GoldenResultGivesVendorMetricsPerCpu) {
    const auto doc = DataLoader::load_json_data(std::string(OSTPROF_FIXTURES_DIR) + "/results/x86.json");
    ASSERT_TRUE(doc.has_value());
    const SingleDeviceResult result = devices_of(*doc, true, resolve_named_cpu_type);
    const Table* cpu1 = find_device(result, "CPU1");
    ASSERT_NE(cpu1, nullptr);
    EXPECT_EQ((*cpu1)[0], names_row({ReportNewMetrics::BASIC_MICROARCH_METRICS_X86,
                                      ReportNewMetrics::TOPDOWN_METRICS_INTEL_X86, ReportNewMetrics::OS_METRICS,
                                      ReportNewMetrics::SOFT_IRQS}));
    ASSERT_EQ(cpu1->size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("timestamp " + std::to_string(k));
        const ResultDocument one = one_cpu_at(*doc, "CPU1", k);
        Row expected = summary_values(one, "Common Microarchitecture Metrics", resolve_named_cpu_type);
        const Row topdown = summary_values(one, "Topdown", resolve_named_cpu_type);
        expected.insert(expected.end(), topdown.begin(), topdown.end());
        ASSERT_EQ(expected.size(), 13u);
        // x86 has 13 calculated metrics in columns 2 to 14 and OS values in 15 to 17, so the
        // soft-interrupt values checked below start at column 18.
        EXPECT_EQ(Row((*cpu1)[k + 1].begin() + 2, (*cpu1)[k + 1].begin() + 15), expected);
    }
    // The OS samples of the run cover its first two timestamps only.
    EXPECT_EQ(Row((*cpu1)[1].begin() + 18, (*cpu1)[1].end()), row({1, 30, 4, 250}));
    // A timestamp missing from some groups still gets a full-width row, with 0 in the columns that
    // have no data.
    EXPECT_EQ(Row((*cpu1)[3].begin() + 18, (*cpu1)[3].end()), row({0, 0, 0, 0}));
    // The disk, interface and DDRC channels of the run follow the CPUs.
    EXPECT_EQ(first_devices(result), (std::vector<std::string>{"CPU0", "NETWORK DEVICE ETH0", "IO DEVICE SDA",
                                                                "DDRC DEVICE UNCORE_IMC_0_0"}));
}

}  // namespace
}  // namespace ostprof::report
