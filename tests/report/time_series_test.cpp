/*
 * Checks how raw per-timestamp counts become time-series tables, whose rows start with an elapsed
 * time and a clock time. Most tests build a small result document with make_document, put and
 * make_table, run it through the processor with series_of and pick out one table with find_table.
 * The aggregation tests call the calculation functions directly on a single raw table. For the
 * computed CPU groups the expected numbers come from the summary processor, run on a copy of the
 * document cut down to one timestamp. Two fixture files check which tables come out for complete
 * results and in what order.
 */
#include "report/data_processing/time_series_metrics_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/result_file.h"
#include "report/result_builders.h"
#include "report/value_printer.h"
#include "support/capture.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/normalized_topdown.h"

namespace ostprof::report {
namespace {

using TSC = TimeSeriesDataCalculation;

using namespace test_results;

// The options are read from the document itself, so the command given to make_document decides the
// interval and the scope. Only the first part of the returned pair, the time series, is kept.
TimeSeriesResult series_of(const ResultDocument& doc, CpuTypeResolver resolver = test_resolver) {
    return TimeSeriesMetricsProcessor(doc, CommandOptions(doc), false, std::move(resolver))
        .processing_micro_and_macro_data()
        .first;
}

// The pointer leads into the given series and is valid only while that object lives unchanged, so
// callers keep the series in a named variable. A missing table gives nullptr, which lets tests
// check for absence as well.
const Table* find_table(const TimeSeriesResult& series, const std::string& category, const std::string& name) {
    for (const auto& [cat, tables] : series) {
        if (cat != category) continue;
        for (const auto& [n, table] : tables) {
            if (n == name) return &table;
        }
    }
    return nullptr;
}

const Table* find_summary(const SummaryResult& summary, const std::string& category, const std::string& name) {
    for (const auto& [cat, groups] : summary) {
        if (cat != category) continue;
        for (const auto& [n, table] : groups) {
            if (n == name) return &table;
        }
    }
    return nullptr;
}

// Gives a braced list a type and puts it in parentheses. Inside a test macro, the commas of a bare
// braced list would be taken as separators between macro arguments.
Row row(std::initializer_list<Value> values) { return Row(values); }

// The values of a time-series row after its two time columns.
Row metric_values(const Row& r) { return Row(r.begin() + 2, r.end()); }

// The elapsed time is the position of the sample times the interval, starting at one interval,
// while the clock column comes from the sample's own timestamp. The samples lie 0.75 seconds
// apart, matching none of the intervals, so mixing up the two sources would show.
TEST(TimeSeriesTimeAxis, TimeColumnsFollowTheInterval) {
    struct Case {
        std::string interval;
        std::vector<Value> time_num;
        std::vector<std::string> time;
    };
    // The clock time has as many decimals as the interval is written with: none for 1, one for
    // 0.5, two for 0.25. Extra digits are cut, not rounded, so 1.75 seconds after the start shows
    // as 06.7. The interval 0.3 is there because 3 * 0.3 in doubles is 0.8999999999999999, while
    // 0.9 is expected.
    const std::vector<Case> cases = {
        {"1", {1.0, 2.0, 3.0}, {"2025-01-09 15:04:05", "2025-01-09 15:04:06", "2025-01-09 15:04:06"}},
        {"0.5", {0.5, 1.0, 1.5}, {"2025-01-09 15:04:05.2", "2025-01-09 15:04:06.0", "2025-01-09 15:04:06.7"}},
        {"0.25", {0.25, 0.5, 0.75}, {"2025-01-09 15:04:05.25", "2025-01-09 15:04:06.00", "2025-01-09 15:04:06.75"}},
        {"0.3", {0.3, 0.6, 0.9}, {"2025-01-09 15:04:05.2", "2025-01-09 15:04:06.0", "2025-01-09 15:04:06.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("interval " + c.interval);
        ResultDocument doc = make_document("OTHER", {"collect", "-d", "10", "-i", c.interval});
        put(doc, "CPU Metrics",
            make_table("Load_avg", {"recent 1 min"},
                       {{kT0 + 0.25, {{1.0}}}, {kT0 + 1.0, {{2.0}}}, {kT0 + 1.75, {{3.0}}}}));
        const TimeSeriesResult series = series_of(doc);
        const Table* load = find_table(series, "CPU Metrics", "Load_avg");
        ASSERT_NE(load, nullptr);
        // One header and three samples. This has to stop the test on failure, because the loop
        // below indexes rows up to 3.
        ASSERT_EQ(load->size(), 4u);
        EXPECT_EQ((*load)[0], row({"time_num", "time", "recent 1 min"}));
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ((*load)[k + 1][0], c.time_num[k]);
            EXPECT_EQ((*load)[k + 1][1], Value(c.time[k]));
        }
    }
}

TEST(TimeSeriesTimeAxis, EachGroupCountsItsOwnTimestamps) {
    ResultDocument doc = make_document("OTHER", {"collect", "-i", "2"});
    // Load_avg has all three samples; Softirqs misses the second one and
    // OS-like sums have an empty second timestamp.
    put(doc, "CPU Metrics",
        make_table("Load_avg", {"recent 1 min"}, {{kT0, {{1.0}}}, {kT0 + 2, {{2.0}}}, {kT0 + 4, {{3.0}}}}));
    put(doc, "CPU Metrics",
        make_table("Softirqs", {"CPU", "NET_TX/s"},
                   {{kT0, {{"CPU0", 4}, {"CPU1", 5}}}, {kT0 + 4, {{"CPU0", 6}, {"CPU1", 9}}}}));
    put(doc, "CPU Metrics",
        make_table("CPU_stat", {"ctx_switches/s"}, {{kT0, {{10.0}}}, {kT0 + 2, {}}, {kT0 + 4, {{30.0}}}}));
    const TimeSeriesResult series = series_of(doc);

    const Table* softirqs = find_table(series, "CPU Metrics", "Softirqs");
    ASSERT_NE(softirqs, nullptr);
    // The values are means over the two CPUs with the fraction cut off: (4 + 5) / 2 gives 4 and (6
    // + 9) / 2 gives 7. The CPU column is replaced by a count at the end of the row.
    EXPECT_EQ(*softirqs, (Table{row({"time_num", "time", "NET_TX/s", "CPU-NUM"}),
                                row({2.0, "2025-01-09 15:04:05", 4, 2}),
                                // Second of its own timestamps, though the fourth second of the run.
                                row({4.0, "2025-01-09 15:04:09", 7, 2})}));

    // A plain table keeps its empty timestamp as a row of zeros, and the
    // row after it keeps its own elapsed time.
    const Table* stat = find_table(series, "CPU Metrics", "CPU_stat");
    ASSERT_NE(stat, nullptr);
    ASSERT_EQ(stat->size(), 4u);
    EXPECT_EQ((*stat)[2], row({4.0, "2025-01-09 15:04:07", 0}));
    EXPECT_EQ((*stat)[3], row({6.0, "2025-01-09 15:04:09", 30.0}));
}

// The same three timestamps, the middle one empty, go through each operation. Sums, CPU means and
// device means leave the empty one out but still count it, so the next row has elapsed time 3.0.
// Plain means keep it as a row of zeros.
TEST(TimeSeriesAggregation, PerTimestampOperations) {
    // Three timestamps: two CPUs, then none, then three.
    const ResultTable per_cpu = make_table("t", {"CPU", "a", "b"},
                                           {{kT0, {{"cpu0", 3, 1.5}, {"cpu1", 4, 2.0}}},
                                            {kT0 + 1, {}},
                                            {kT0 + 2, {{"cpu0", 5, 1.0}, {"cpu1", 6, 1.0}, {"cpu2", 7, 1.0}}}});
    const ResultTable plain = make_table("t", {"a", "b"}, {{kT0, {{3, 1.5}}}, {kT0 + 1, {}}, {kT0 + 2, {{4, 2.25}}}});
    const ResultTable devices =
        make_table("t", {"IFACE", "rxpck/s", "%ifutil"},
                   {{kT0, {{"Network Device eth0", 10.0, 0.5}, {"Network Device eth1", 5.0, 0.25}}},
                    {kT0 + 1, {}},
                    {kT0 + 2, {{"Network Device eth0", 1.0, 0.04}}}});
    const std::string t0 = "2025-01-09 15:04:05";
    const std::string t1 = "2025-01-09 15:04:06";
    const std::string t2 = "2025-01-09 15:04:07";

    struct Case {
        std::string name;
        Table actual;
        Table expected;
    };
    // The calculations run while this list is being built, so an exception in one of them ends the
    // test before any case is compared.
    const std::vector<Case> cases = {
        {"sums keep integers and end with the first CPU count",
         TSC::calculate_single_timestamp_cpu_sum(per_cpu, 1.0).table,
         {row({"time_num", "time", "a", "b", "CPU-NUM"}), row({1.0, t0, 7, 3.5, 2}), row({3.0, t2, 18, 3.0, 2})}},
        {"sums of a process table have no CPU count",
         TSC::calculate_single_timestamp_cpu_sum(plain, 1.0).table,
         {row({"time_num", "time", "a", "b"}), row({1.0, t0, 3, 1.5}), row({3.0, t2, 4, 2.25})}},
        {"CPU means divide by the first CPU count and truncate",
         TSC::calculate_single_timestamp_cpu_mean(per_cpu, 1.0),
         {row({"time_num", "time", "a", "b", "CPU-NUM"}), row({1.0, t0, 3, 1, 2}), row({3.0, t2, 9, 1, 2})}},
        {"device means divide by the first row count",
         TSC::calculate_single_timestamp_numa_mean(devices, 1.0),
         {row({"time_num", "time", "rxpck/s", "%ifutil", "IFACE-NUM"}), row({1.0, t0, 7.5, 0.38, 2}),
          row({3.0, t2, 0.5, 0.02, 2})}},
        {"plain means give zeros for an empty timestamp",
         TSC::calculate_single_timestamp_no_sub_indicator_mean(plain, 1.0),
         {row({"time_num", "time", "a", "b"}), row({1.0, t0, 3.0, 1.5}), row({2.0, t1, 0, 0}),
          row({3.0, t2, 4.0, 2.25})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Besides the printable table, the CPU sum returns one mapping per non-empty timestamp. The second
// mapping belongs to the third timestamp, so its elapsed time is 3 * 0.5 = 1.5, and it carries the
// CPU count of the first timestamp although only cpu0 reported.
TEST(TimeSeriesAggregation, SumsMappingsCarryTheTimeAndCpuCount) {
    const ResultTable per_cpu = make_table("t", {"CPU", "instructions"},
                                           {{kT0, {{"cpu0", 3}, {"cpu1", 4}}}, {kT0 + 1, {}}, {kT0 + 2, {{"cpu0", 5}}}});
    const TimestampSumsResult result = TSC::calculate_single_timestamp_cpu_sum(per_cpu, 0.5);
    ASSERT_EQ(result.sums.size(), 2u);
    EXPECT_EQ(result.sums[1].time_num, Value(1.5));
    EXPECT_EQ(result.sums[1].time, "2025-01-09 15:04:07.0");
    EXPECT_EQ(result.sums[1].sums, (EventCounts{{"instructions", 5}, {"CPU-NUM", 2}}));
}

// A DDRC time-series row sums all channels; the channels keep their own
// rows in the per-device tables (single_device_test.cpp).
TEST(TimeSeriesAggregation, UncoreDeviceTotals) {
    const ResultTable ddrc = make_table(
        "DDRC", {"DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"},
        {{kT0, {{"DDRC DEVICE ddrc0", "Node 0", 32.0, 10.0}, {"DDRC DEVICE ddrc1", "Node 1", 16.5, 0.25}}}});
    // The device and NUMA columns disappear and, unlike in the CPU sums, no count is added: 32.0 +
    // 16.5 = 48.5 and 10.0 + 0.25 = 10.25.
    EXPECT_EQ(TSC::calculate_single_timestamp_ddrc_device_metrics(ddrc, 1.0),
              (Table{row({"time_num", "time", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"}),
                     row({1.0, "2025-01-09 15:04:05", 48.5, 10.25})}));
    const ResultTable hha =
        make_table("HHA", {"HHA DEVICE", "NUMA", "rx_ops_num", "rx_outer", "rx_sccl"},
                   {{kT0, {{"HHA DEVICE hha0", "Node 0", 100, 7, 3}, {"HHA DEVICE hha1", "Node 1", 50, 1, 2}}}});
    EXPECT_EQ(TSC::calculate_single_timestamp_hha_device_metrics(hha, 1.0),
              (Table{row({"time_num", "time", "rx_ops_num", "rx_outer", "rx_sccl"}),
                     row({1.0, "2025-01-09 15:04:05", 150, 8, 5})}));
}

// The raw group mixes both cache levels, told apart by the label in the first column. Each label
// gets its own table without that column, and only the timestamps that have such a row produce
// one.
TEST(TimeSeriesMemory, LatencyTablesExistOnlyForClassesWithRows) {
    const std::vector<std::string> header = {"Miss Latency", "max cycles", "min cycles", "avg cycles"};
    ResultDocument only_l3 = make_document("OTHER", {"collect"});
    put(only_l3, "Memory Access Metrics",
        make_table("Miss Latency", header, {{kT0, {{"L3 Miss Latency", 400, 120, 210}}}, {kT0 + 1, {}}}));
    TimeSeriesResult series = series_of(only_l3);
    EXPECT_EQ(find_table(series, "Memory Access Metrics", "L2 Miss Latency"), nullptr);
    const Table* l3 = find_table(series, "Memory Access Metrics", "L3 Miss Latency");
    ASSERT_NE(l3, nullptr);
    EXPECT_EQ(*l3, (Table{row({"time_num", "time", "max cycles", "min cycles", "avg cycles"}),
                          row({1.0, "2025-01-09 15:04:05", 400, 120, 210})}));

    ResultDocument both = make_document("OTHER", {"collect"});
    put(both, "Memory Access Metrics",
        make_table("Miss Latency", header,
                   {{kT0, {{"L3 Miss Latency", 400, 120, 210}}},
                    {kT0 + 1, {{"L2 Miss Latency", 70, 20, 41}, {"L3 Miss Latency", 300, 110, 150}}}}));
    // Assigning a new result destroys the tables that l3 points into. That pointer must not be
    // used from here on, which is why the L3 table is looked up again below.
    series = series_of(both);
    const Table* l2 = find_table(series, "Memory Access Metrics", "L2 Miss Latency");
    ASSERT_NE(l2, nullptr);
    // The first L2 row appears at the second timestamp, so its elapsed time is 2.0 even though it
    // is the first row of this table. The command has no -i, and the steps are one second.
    EXPECT_EQ(*l2, (Table{row({"time_num", "time", "max cycles", "min cycles", "avg cycles"}),
                          row({2.0, "2025-01-09 15:04:06", 70, 20, 41})}));
    ASSERT_NE(find_table(series, "Memory Access Metrics", "L3 Miss Latency"), nullptr);
    EXPECT_EQ(find_table(series, "Memory Access Metrics", "L3 Miss Latency")->size(), 3u);
    // The raw group itself is no time-series table.
    EXPECT_EQ(find_table(series, "Memory Access Metrics", "Miss Latency"), nullptr);
}

TEST(TimeSeriesIo, DiskTableIsAMeanOverDisksOnlySystemWide) {
    const std::vector<Stamp> stamps = {{kT0, {{"IO Device sda", 4.0, 100.0}, {"IO Device sdb", 1.0, 50.0}}}};
    ResultDocument system = make_document("OTHER", {"collect", "-d", "2"});
    put(system, "IO Metrics", make_table("IO_info", {"device", "tps", "%util"}, stamps));
    const TimeSeriesResult system_series = series_of(system);
    ASSERT_NE(find_table(system_series, "IO Metrics", "IO_info"), nullptr);
    // Each column is averaged over the two disks, (4.0 + 1.0) / 2 = 2.5 and (100.0 + 50.0) / 2 =
    // 75.0, and the device column becomes a count.
    EXPECT_EQ(*find_table(system_series, "IO Metrics", "IO_info"),
              (Table{row({"time_num", "time", "tps", "%util", "device-NUM"}),
                     row({1.0, "2025-01-09 15:04:05", 2.5, 75.0, 2})}));

    // With -p the raw table has no device column. Its single row must pass through unchanged and
    // without a count.
    ResultDocument process = make_document("OTHER", {"collect", "-p", "42"});
    put(process, "IO Metrics",
        make_table("IO_info", {"kB_rd/s", "kB_wr/s", "kB_ccwr/s"}, {{kT0, {{1.5, 2.0, 0.0}}}}));
    const TimeSeriesResult process_series = series_of(process);
    ASSERT_NE(find_table(process_series, "IO Metrics", "IO_info"), nullptr);
    EXPECT_EQ(*find_table(process_series, "IO Metrics", "IO_info"),
              (Table{row({"time_num", "time", "kB_rd/s", "kB_wr/s", "kB_ccwr/s"}),
                     row({1.0, "2025-01-09 15:04:05", 1.5, 2.0, 0.0})}));
}

// Raw ARM counts of two CPUs at three timestamps for the three groups whose
// time series go through the top-down and instruction-mix computations.
void put_arm_counts(ResultDocument& doc) {
    // This group has three timestamps, the two below have two each. Its last one is all zeros, as
    // is the last one of INSTRUCTION, so ratios with a zero denominator are covered too.
    put(doc, "CPU Metrics",
        make_table("Common Microarchitecture Metrics",
                   {"CPU", "cpu_cycles", "instructions", "cache-misses", "branch-misses", "l1d_cache_refill",
                    "l1i_cache_refill", "r102f", "l2d_cache_refill", "l2i_cache_refill", "dTLB-load-misses",
                    "iTLB-load-misses"},
                   {{kT0, {{"cpu0", 1000, 1500, 7, 9, 30, 12, 4, 11, 3, 2, 1}, {"cpu1", 900, 1200, 5, 8, 25, 9, 2, 6, 2, 1, 1}}},
                    {kT0 + 1, {{"cpu0", 2000, 1700, 17, 3, 33, 10, 9, 15, 6, 5, 0}, {"cpu1", 1800, 900, 2, 4, 12, 3, 1, 4, 1, 2, 3}}},
                    {kT0 + 2, {{"cpu0", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"cpu1", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}}));
    put(doc, "CPU Metrics",
        make_table("Topdown",
                   {"CPU", "cpu_cycles", "inst_retired", "inst_spec", "br_mis_pred", "fetch_bubble", "r201d", "r2013",
                    "r2011", "r2012", "r2010", "r7000", "r7001", "r7004", "r7005", "r7006"},
                   {{kT0, {{"cpu0", 1000, 1400, 1700, 30, 600, 90, 20, 500, 80, 25, 40, 700, 200, 100, 60},
                           {"cpu1", 900, 1100, 1500, 50, 700, 120, 10, 650, 100, 15, 20, 600, 100, 90, 30}}},
                    {kT0 + 1, {{"cpu0", 2000, 1000, 1600, 10, 900, 300, 40, 800, 250, 35, 100, 1500, 300, 400, 100},
                               {"cpu1", 1800, 2500, 2600, 20, 300, 100, 30, 250, 90, 25, 50, 900, 200, 150, 50}}}}));
    put(doc, "CPU Metrics",
        make_table("INSTRUCTION",
                   {"CPU", "inst_spec", "inst_retired", "ldst_spec", "ld_spec", "st_spec", "dp_spec", "vfp_spec",
                    "ase_spec", "crypto_spec", "br_immed_spec", "br_return_spec", "br_indirect_spec", "isb_spec",
                    "dsb_spec", "dmb_spec"},
                   {{kT0, {{"cpu0", 1700, 1400, 600, 350, 200, 500, 40, 30, 0, 150, 20, 10, 1, 2, 3},
                           {"cpu1", 1500, 1100, 500, 300, 150, 450, 30, 20, 5, 120, 15, 5, 0, 1, 1}}},
                    {kT0 + 1, {{"cpu0", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               {"cpu1", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}}));
}

// A copy of `doc` whose tables hold only their k-th timestamp.
ResultDocument only_timestamp(const ResultDocument& doc, size_t k) {
    ResultDocument one = doc;
    for (auto& category : one.categories) {
        std::vector<ResultTable> kept;
        for (auto& table : category.tables) {
            // A table with fewer timestamps is left out of the copy altogether. For k = 2,
            // put_arm_counts leaves only the microarchitecture table, as the other two groups end
            // at k = 1.
            if (k >= table.data.size()) continue;
            TimestampRows entry = table.data[k];
            table.data = {std::move(entry)};
            kept.push_back(std::move(table));
        }
        category.tables = std::move(kept);
    }
    return one;
}

// Every per-timestamp row of the microarchitecture, top-down and
// instruction tables must be what the summary gives for a result holding
// that timestamp alone.
void expect_rows_match_one_timestamp_summaries(const ResultDocument& doc, const CpuTypeResolver& resolver) {
    const TimeSeriesResult series = series_of(doc, resolver);
    for (const std::string group : {"Common Microarchitecture Metrics", "Topdown", "INSTRUCTION"}) {
        SCOPED_TRACE(group);
        const ResultTable* raw = doc.category("CPU Metrics").find(group);
        // A document need not hold all three groups; one without raw data is passed over. If there
        // is raw data, the time-series table must exist.
        if (raw == nullptr) continue;
        const Table* table = find_table(series, "CPU Metrics", group);
        ASSERT_NE(table, nullptr);
        // These groups give one row per raw timestamp plus the header, even where the counts are
        // all zero. The loop relies on it to match row k + 1 with timestamp k.
        ASSERT_EQ(table->size(), raw->data.size() + 1);
        for (size_t k = 0; k < raw->data.size(); ++k) {
            SCOPED_TRACE("timestamp " + std::to_string(k));
            const SummaryResult summary =
                SummaryMetricsProcessor(only_timestamp(doc, k), resolver).processing_summary_data();
            const Table* expected = find_summary(summary, "CPU Metrics", group);
            ASSERT_NE(expected, nullptr);
            // Row 0 of the summary table is its header and row 1 its values. The time-series row
            // has two time columns in front, which are taken off before comparing.
            EXPECT_EQ(metric_values((*table)[k + 1]), expected->at(1));
            ASSERT_EQ((*table)[0].size(), expected->at(0).size() + 2);
            for (size_t c = 0; c < expected->at(0).size(); ++c) {
                // Instruction sub-items lose their leading blanks here; the
                // top-down ones keep them.
                std::string name = expected->at(0)[c].as_string();
                // The name must contain something other than blanks: otherwise the search finds no
                // position and substr throws.
                if (group == "INSTRUCTION") name = name.substr(name.find_first_not_of(' '));
                EXPECT_EQ((*table)[0][c + 2], Value(name));
            }
        }
    }
}

TEST(TimeSeriesCpu, ArmRowsAgreeWithTheSummaryOfTheirTimestamp) {
    for (const std::string type : {"T5", "T5B"}) {
        SCOPED_TRACE(type);
        ResultDocument doc = make_document(type, {"collect", "-i", "1"});
        put_arm_counts(doc);
        expect_rows_match_one_timestamp_summaries(doc, test_resolver);
    }
}

TEST(TimeSeriesCpu, CpuCountAndInstructionTitles) {
    ResultDocument doc = make_document("T5", {"collect"});
    put_arm_counts(doc);
    const TimeSeriesResult series = series_of(doc);
    const Table* topdown = find_table(series, "CPU Metrics", "Topdown");
    ASSERT_NE(topdown, nullptr);
    // 2 time columns, 11 top-down rows on OstrelT5, the CPU count.
    ASSERT_EQ((*topdown)[0].size(), 14u);
    EXPECT_EQ((*topdown)[0].back(), Value("CPU-NUM"));
    EXPECT_EQ((*topdown)[1].back(), Value(2));
    const Table* instruction = find_table(series, "CPU Metrics", "INSTRUCTION");
    ASSERT_NE(instruction, nullptr);
    // Index 2 holds the first item and index 3 its first sub-item, whose leading blanks are gone.
    EXPECT_EQ((*instruction)[0][3], Value("Load(%)"));
    // Two time columns and sixteen instruction columns. This table has no CPU count at its end,
    // unlike the top-down one.
    EXPECT_EQ((*instruction)[0].size(), 18u);
    // No instructions speculated at the second timestamp: sixteen zeros.
    EXPECT_EQ(metric_values((*instruction)[2]), Row(16, Value(0)));
}

TEST(TimeSeriesX86, GoldenResultGivesX86MicroTables) {
    const auto doc = DataLoader::load_json_data(std::string(OSTPROF_FIXTURES_DIR) + "/results/x86.json");
    ASSERT_TRUE(doc.has_value());
    const TimeSeriesResult series = series_of(*doc);
    const Table* micro = find_table(series, "CPU Metrics", "Common Microarchitecture Metrics");
    ASSERT_NE(micro, nullptr);
    // The expected header is put together from the shared list of names, so it follows that list
    // when metrics are added or reordered.
    Row header = {"time_num", "time"};
    for (const auto& name : ReportNewMetrics::BASIC_MICROARCH_METRICS_X86) header.emplace_back(name);
    header.emplace_back("CPU-NUM");
    EXPECT_EQ((*micro)[0], header);
    const Table* topdown = find_table(series, "CPU Metrics", "Topdown");
    ASSERT_NE(topdown, nullptr);
    EXPECT_EQ((*topdown)[0].size(), 2 + ReportNewMetrics::TOPDOWN_METRICS_INTEL_X86.size() + 1);
    // The fixture is resolved by its named CPU type here, not by the test resolver that the
    // default argument of series_of uses.
    expect_rows_match_one_timestamp_summaries(*doc, resolve_named_cpu_type);

    // All four categories in order; the OS tables are there too.
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(series[0].first, "CPU Metrics");
    EXPECT_EQ(series[3].first, "Net Metrics");
    std::vector<std::string> cpu_tables;
    for (const auto& [name, table] : series[0].second) cpu_tables.push_back(name);
    // The order of the tables is part of the check. INSTRUCTION is not among them, so the row
    // comparison above passes that group over.
    EXPECT_EQ(cpu_tables, (std::vector<std::string>{"Common Microarchitecture Metrics", "Topdown", "OS Metrics",
                                                    "Load_avg", "Softirqs", "CPU_stat", "CPU_freq", "CPU_percent"}));
    const Table* ddrc = find_table(series, "Memory Access Metrics", "DDRC");
    ASSERT_NE(ddrc, nullptr);
    EXPECT_EQ((*ddrc)[1], row({1.0, "2025-12-13 21:48:42", 48.0, 10.0}));
}

TEST(TimeSeriesMetricsProcessor, OsOnlyResultHasOnlyNonEmptyTables) {
    const auto doc = DataLoader::load_json_data(std::string(OSTPROF_FIXTURES_DIR) + "/results/os_only.json");
    ASSERT_TRUE(doc.has_value());
    const TimeSeriesResult series = series_of(*doc);
    std::vector<std::pair<std::string, std::vector<std::string>>> names;
    for (const auto& [category, tables] : series) {
        names.push_back({category, {}});
        for (const auto& [name, table] : tables) {
            names.back().second.push_back(name);
            // A table that is present must have at least one row besides its header, and each row
            // must be as wide as the header, so groups without data may not show up as bare
            // headers.
            EXPECT_GT(table.size(), 1u) << name;
            for (const Row& r : table) EXPECT_EQ(r.size(), table[0].size()) << name;
        }
    }
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                         {"CPU Metrics", {"Load_avg", "Softirqs", "CPU_stat", "CPU_freq", "CPU_percent"}},
                         {"Memory Access Metrics", {"Mem_info", "Swap_mem"}},
                         {"IO Metrics", {"IO_info"}},
                         {"Net Metrics", {"Net_info"}}}));
}

TEST(TimeSeriesMetricsProcessor, ResultWithoutProcessorTypeIsRefused) {
    ResultDocument doc = make_document("OTHER", {"collect"});
    doc.system_architecture.hyper_thread.reset();
    // Clearing hyper_thread is enough to make construction fail. No processing method is called,
    // so the error has to come before any table is computed.
    EXPECT_THROW(TimeSeriesMetricsProcessor(doc, CommandOptions(doc)), OstprofError);
}

TEST(TimeSeriesMetricsProcessor, LogsWhatItEntersLeavesAndMisses) {
    ResultDocument doc = make_document("OTHER", {"collect"});
    put(doc, "CPU Metrics", make_table("Load_avg", {"recent 1 min"}, {{kT0, {{1.0}}}}));
    put(doc, "Memory Access Metrics", make_table("Mem_info", {"total(GB)"}, {{kT0, {{15.5}}}}));
    testing::LogCapture log;
    // The expected lines are written at debug level, so the log has to be set to that level before
    // the processor runs. The series itself is thrown away; only the log text matters.
    init_log(LogLevel::DEBUG);
    series_of(doc);
    const std::string text = log.text();
    // The document has one CPU table and one memory table and nothing for IO or Net. That makes
    // the log show a missing group inside a filled category as well as whole categories without
    // data.
    const std::vector<std::string> lines = {
        "[DEBUG] Enter the CPU Metrics time series data processing logic.\n",
        "[DEBUG] No Topdown data collected.\n",
        "[DEBUG] Leave the CPU time series data processing logic.\n",
        "[DEBUG] Enter the Memory Access Metrics time series data processing logic.\n",
        "[DEBUG] No l2 miss latency data collected.\n",
        "[DEBUG] No l3 miss latency data collected.\n",
        "[DEBUG] Leave the memory access time series data processing logic.\n",
        "[DEBUG] Enter the IO Metrics time series data processing logic.\n",
        "[DEBUG] No IO Metrics data collected.\n",
        "[DEBUG] Leave the IO time series data processing logic.\n",
        "[DEBUG] No Net Metrics data collected.\n",
        "[DEBUG] Leave the Net time series data processing logic.\n"};
    // Each search starts at the place of the previous match, so the order of the lines is checked
    // while other lines may stand between them. A line that is not found leaves the position
    // alone, and the remaining lines are still checked.
    size_t pos = 0;
    for (const auto& line : lines) {
        const size_t found = text.find(line, pos);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) pos = found;
    }
    // Load_avg was supplied, so it must not be reported as missing.
    EXPECT_EQ(text.find("No load_avg data collected."), std::string::npos);
}

}  // namespace
}  // namespace ostprof::report
