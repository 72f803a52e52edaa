/*
 * Checks how raw per-timestamp group tables are reduced to one summary. The first tests call the
 * aggregation functions directly on small tables or totals; these functions differ in rounding, in
 * whether an empty timestamp counts in the divisor, and in whether a CPU count is appended. The
 * later tests run the whole processor on the shared text kResult, parsing their own copies and
 * changing the command, architecture or groups before processing where needed. The last one reads
 * the debug log to follow the path through the four categories.
 */
#include "report/data_processing/summary_metrics_processor.h"

#include <gtest/gtest.h>

#include "report/result_file.h"
#include "report/value_printer.h"
#include "support/capture.h"
#include "utils/define_constant.h"
#include "utils/logger.h"

namespace ostprof::report {
namespace {

using SVC = StatisticalValueCalculation;

// A group table given as the JSON text of its object in a result file.
ResultTable group(const std::string& text, const std::string& name = "t") {
    // The raw string ends with an open quote, so `name` lands inside a JSON string and must need
    // no escaping. Using the parser gives the cells the types they would have from a result file.
    // The table is returned by value because `doc` ends with the function.
    ResultDocument doc = parse_result_document(
        R"({"command": [], "System Architecture": {}, "CPU Metrics": {")" + name + "\": " + text + "}}", "test");
    return doc.categories[0].tables.at(0);
}

// Puts the group table `text` into `category` of `doc` under `name`,
// replacing one of that name.
void put_group(ResultDocument& doc, const std::string& category, const std::string& name, const std::string& text) {
    // The category must already exist in `doc`. A replaced table keeps its place in the list; the
    // early return is needed because `table` has then been moved from.
    auto& tables = doc.find_category(category)->tables;
    ResultTable table = group(text, name);
    for (auto& t : tables) {
        if (t.name == name) {
            t = std::move(table);
            return;
        }
    }
    tables.push_back(std::move(table));
}

Row row(std::initializer_list<Value> values) { return Row(values); }

// The pointer leads into `summary`, which must outlive it; a missing group gives nullptr.
const Table* find_group(const SummaryResult& summary, const std::string& category, const std::string& name) {
    for (const auto& [cat, groups] : summary) {
        if (cat != category) continue;
        for (const auto& [g, table] : groups) {
            if (g == name) return &table;
        }
    }
    return nullptr;
}

// Totals are divided by the number of rows and cut, not rounded: SCHED sums to 400 + 400 + 399 =
// 1199, and 1199 / 12 = 99.9 gives 99. The CPU column makes way for CPU-NUM, which counts distinct
// CPUs, 4 rather than 12 rows.
TEST(SummaryAggregation, SoftirqsPerCpuMeanIsTruncatedAndCountsCpus) {
    // 4 CPUs x 3 timestamps: NET_TX totals 35 -> 35 / 12 = 2.9 -> 2.
    ResultTable system = group(R"({"header": ["CPU", "NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"],
        "data": {"1.0": [["CPU0", 3, 10, 0, 100], ["CPU1", 3, 10, 0, 100], ["CPU2", 3, 10, 0, 100], ["CPU3", 3, 11, 0, 100]],
                 "2.0": [["CPU0", 3, 10, 0, 100], ["CPU1", 3, 10, 0, 100], ["CPU2", 3, 10, 0, 100], ["CPU3", 3, 10, 0, 100]],
                 "3.0": [["CPU0", 3, 10, 0, 100], ["CPU1", 3, 10, 0, 100], ["CPU2", 2, 10, 0, 100], ["CPU3", 2, 10, 1.5, 99]]}})");
    Table mean = SVC::calculate_all_timestamp_cpu_mean(system);
    EXPECT_EQ(mean[0], row({"NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s", "CPU-NUM"}));
    EXPECT_EQ(mean[1], row({2, 10, 0, 99, 4}));

    // A process collection: one row per timestamp, no "CPU" column; an
    // empty timestamp does not count.
    ResultTable process = group(R"({"header": ["NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"],
        "data": {"1.0": [[3, 10, 0, 100]], "2.0": [], "3.0": [[4, 11, 1, 101]]}})");
    // The divisor is the 2 filled timestamps: NET_TX is 7 / 2 = 3.5, cut to 3, and SCHED 201 / 2 =
    // 100.5, cut to 100. Dividing by 3 would give 2 and 67.
    Table process_mean = SVC::calculate_all_timestamp_cpu_mean(process);
    EXPECT_EQ(process_mean[0], row({"NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"}));
    EXPECT_EQ(process_mean[1], row({3, 10, 0, 100}));
}

// Here, unlike in the soft-interrupt mean, the divisor is all 3 timestamps: 9.5 / 3 = 3.17 for the
// last column, where 2 would give 4.75.
TEST(SummaryAggregation, PlainMeanCountsEmptyTimestamps) {
    ResultTable load = group(R"({"header": ["recent 1 min", "recent 5 min", "recent 15 min"],
        "data": {"1.0": [[1.0, 2.0, 3.5]], "2.0": [], "3.0": [[2.0, 4.0, 6.0]]}})");
    Table mean = SVC::calculate_all_timestamp_no_sub_indicator_mean(load, 2);
    EXPECT_EQ(mean[0], row({"recent 1 min", "recent 5 min", "recent 15 min"}));
    EXPECT_EQ(mean[1], row({1.0, 2.0, 3.17}));

    // Rounded to 0 places, means are still doubles.
    ResultTable stat = group(R"({"header": ["ctx_switches/s", "interrupts/s"],
        "data": {"1.0": [[1000.0, 25]], "2.0": [[1025.0, 26]]}})");
    // 1012.5 becomes 1012.0 and 25.5 becomes 26.0: halves go to the even neighbour, so rounding
    // halves up would fail with 1013.0.
    EXPECT_EQ(SVC::calculate_all_timestamp_no_sub_indicator_mean(stat, 0)[1], row({1012.0, 26.0}));
}

// An empty first timestamp must not hide the row layout, yet it still counts in the divisor: (3 +
// 6) / 3 = 3.0.
TEST(SummaryAggregation, PlainMeanWithEmptyFirstTimestampUsesTheRowsOfTheFirstFilledOne) {
    ResultTable load = group(R"({"header": ["a"], "data": {"1.0": [], "2.0": [[3.0]], "3.0": [[6.0]]}})");
    EXPECT_EQ(SVC::calculate_all_timestamp_no_sub_indicator_mean(load, 2)[1], row({3.0}));
}

// Sums run over all CPUs and timestamps: context-switches 10 + 20 + 5 + 5 = 40. CPU-NUM is 2, the
// distinct CPUs, not the 4 rows. `sums` holds totals by column name; without a CPU column, CPU-NUM
// is absent from both the table and `sums`.
TEST(SummaryAggregation, TotalsKeepIntegersAndAddCpuNumber) {
    ResultTable os = group(R"({"header": ["CPU", "context-switches", "migrations", "page-faults"],
        "data": {"1.0": [["cpu0", 10, 1, 2.5], ["cpu1", 20, 0, 1.0]],
                 "2.0": [["cpu0", 5, 2, 0.5], ["cpu1", 5, 0, 1.0]]}})");
    TotalsResult totals = SVC::calculate_all_timestamp_cpu_sum(os);
    EXPECT_EQ(totals.table[0], row({"context-switches", "migrations", "page-faults", "CPU-NUM"}));
    EXPECT_EQ(totals.table[1], row({40, 3, 5.0, 2}));
    EXPECT_EQ(totals.sums.at("CPU-NUM"), Value(2));
    EXPECT_EQ(totals.sums.at("context-switches"), Value(40));

    ResultTable process = group(R"({"header": ["context-switches", "migrations", "page-faults"],
        "data": {"1.0": [[10.0, 1.0, 2.0]], "2.0": [[5.0, 2.0, 0.0]]}})");
    TotalsResult process_totals = SVC::calculate_all_timestamp_cpu_sum(process);
    EXPECT_EQ(process_totals.table[0], row({"context-switches", "migrations", "page-faults"}));
    EXPECT_EQ(process_totals.table[1], row({15.0, 3.0, 2.0}));
    EXPECT_EQ(process_totals.sums.count("CPU-NUM"), 0u);
}

TEST(SummaryAggregation, DeviceMeanDividesMissingDevicesByAllFilledTimestamps) {
    ResultTable ddrc = group(R"({"header": ["DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"],
        "data": {"1.0": [["DDRC DEVICE ddrc0", "Node 0", 100.0, 50.0], ["DDRC DEVICE ddrc1", "Node 1", 10.0, 20.0]],
                 "2.0": [["DDRC DEVICE ddrc0", "Node 0", 200.0, 70.0]],
                 "3.0": []}})");
    Table mean = SVC::calculate_all_timestamp_mean(ddrc, 2);
    ASSERT_EQ(mean.size(), 3u);
    EXPECT_EQ(mean[0], row({"DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"}));
    EXPECT_EQ(mean[1], row({"DDRC DEVICE ddrc0", "Node 0", 150.0, 60.0}));
    EXPECT_EQ(mean[2], row({"DDRC DEVICE ddrc1", "Node 1", 5.0, 10.0}));

    // Devices without text columns, and integer sums.
    ResultTable net = group(R"({"header": ["IFACE", "rxpck/s"],
        "data": {"1.0": [["Network Device eth0", 1]], "2.0": [["Network Device eth0", 2]]}})");
    EXPECT_EQ(SVC::calculate_all_timestamp_mean(net, 2)[1], row({"Network Device eth0", 1.5}));
}

// Max is the largest Max, Min the smallest Min, and Avg the mean of the averages, cut to an
// integer: (250 + 301) / 2 = 275.5 gives 275. In the second table L2 is seen once in 2 filled
// timestamps, so its Avg is 40 / 2 = 20.
TEST(SummaryAggregation, MissLatencyExtremesAndMeanPerClass) {
    ResultTable l3_only = group(R"({"header": ["Latency", "Max", "Min", "Avg"],
        "data": {"1.0": [["L3 Miss Latency", 500, 100, 250]], "2.0": [["L3 Miss Latency", 700, 90, 301]]}})");
    Table l3 = SVC::calculate_max_and_min_timestamp_mean(l3_only);
    ASSERT_EQ(l3.size(), 2u);
    EXPECT_EQ(l3[1], row({"L3 Miss Latency", 700, 90, 275}));

    // Both classes: each mean divides by every timestamp holding any row.
    ResultTable both = group(R"({"header": ["Latency", "Max", "Min", "Avg"],
        "data": {"1.0": [["L2 Miss Latency", 60, 20, 40], ["L3 Miss Latency", 500, 100, 250]],
                 "2.0": [["L3 Miss Latency", 300, 150, 200]],
                 "3.0": []}})");
    Table mixed = SVC::calculate_max_and_min_timestamp_mean(both);
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[1], row({"L2 Miss Latency", 60, 20, 20}));
    EXPECT_EQ(mixed[2], row({"L3 Miss Latency", 500, 100, 225}));
}

TEST(SummaryAggregation, InstructionDistribution) {
    struct Case {
        const char* name;
        EventCounts totals;
        std::vector<Value> percentages;
    };
    // In the second case the share not retired is (1000 - 500) / 1000 = 50%, memory 40%, dp_spec
    // 30%, vfp_spec and ase_spec 5% each and branches 10%. They add up to 140%, so each is divided
    // by 1.4: memory becomes 28.57. Loads and stores, 300 each, split that evenly into 14.29. In
    // the third case 100 - 150 must count as 0; a share of -50% would bring the sum to 50% and
    // dp_spec to 200%.
    const std::vector<Case> cases = {
        {"nothing speculated", {{"inst_spec", 0}, {"ldst_spec", 10}}, std::vector<Value>(16, Value(0))},
        {"main items scaled to 100, load and store share memory",
         {{"inst_spec", 1000}, {"inst_retired", 500}, {"ldst_spec", 400}, {"ld_spec", 300}, {"st_spec", 300},
          {"dp_spec", 300}, {"vfp_spec", 50}, {"ase_spec", 50}, {"br_immed_spec", 60}, {"br_return_spec", 20},
          {"br_indirect_spec", 20}},
         {28.57, 14.29, 14.29, 21.43, 3.57, 3.57, 0.0, 7.14, 4.29, 1.43, 1.43, 0.0, 0.0, 0.0, 0.0, 35.71}},
        {"more retired than speculated: nothing not retired",
         {{"inst_spec", 100}, {"inst_retired", 150}, {"dp_spec", 100}},
         {0.0, 0.0, 0.0, 100.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        // With inst_spec at 0 there is nothing to divide by, so all 16 cells are 0. Events absent
        // from the map count as 0.
        Table table = SVC::calculate_instruction_distribution(c.totals);
        ASSERT_EQ(table.size(), 2u) << c.name;
        EXPECT_EQ(table[0].size(), 16u);
        EXPECT_EQ(table[0][1], Value("  Load(%)"));
        EXPECT_EQ(table[1], c.percentages) << c.name;
    }
}

// OS Metrics stands last among the CPU groups here but first in the summary, which lets the order
// be checked. The empty categories exercise the paths for missing data, and Hotspot has no place
// among the four summary categories.
const char* kResult = R"({
    "command": ["collect", "-d", "10", "-i", "2"],
    "System Architecture": {"Cpu Type": "LARK_BOARD", "Model Name": "x", "Vendor ID": "y", "Hyper Thread": false, "CPU-NUM": 4},
    "CPU Metrics": {
        "Load_avg": {"header": ["recent 1 min"], "data": {"1.0": [[1.0]], "2.0": [[2.0]]}},
        "CPU_stat": {"header": ["ctx_switches/s"], "data": {"1.0": [[10.0]], "2.0": [[13.0]]}},
        "OS Metrics": {"header": ["CPU", "context-switches"], "data": {"1.0": [["cpu0", 1], ["cpu1", 2]]}}
    },
    "Memory Access Metrics": {},
    "IO Metrics": {
        "IO_info": {"header": ["device", "tps"], "data": {"1.0": [["IO Device sda", 4.0]], "2.0": [["IO Device sda", 6.0]]}}
    },
    "Net Metrics": {},
    "Hotspot": {}
})";

TEST(SummaryMetricsProcessor, BuildsAllFourCategoriesInOrder) {
    ResultDocument result = parse_result_document(kResult, "test");
    SummaryResult summary = SummaryMetricsProcessor(result).processing_summary_data();
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0].first, "CPU Metrics");
    EXPECT_EQ(summary[1].first, "Memory Access Metrics");
    EXPECT_EQ(summary[2].first, "IO Metrics");
    EXPECT_EQ(summary[3].first, "Net Metrics");
    // Group order follows the category's list, not the file.
    ASSERT_EQ(summary[0].second.size(), 3u);
    EXPECT_EQ(summary[0].second[0].first, "OS Metrics");
    EXPECT_EQ(summary[0].second[1].first, "Load_avg");
    EXPECT_EQ(summary[0].second[2].first, "CPU_stat");
    EXPECT_EQ(summary[0].second[2].second[1], row({12.0}));
    EXPECT_TRUE(summary[1].second.empty());
    EXPECT_TRUE(summary[3].second.empty());
    // System-wide: IO_info is averaged per device.
    EXPECT_EQ(*find_group(summary, "IO Metrics", "IO_info"), (Table{row({"device", "tps"}), row({"IO Device sda", 5.0})}));
}

// The command and the table are changed together, since a pid collection stores IO_info without a
// device column. Each column is then a plain mean, the first included: (1.0 + 3.0) / 2 = 2.0.
TEST(SummaryMetricsProcessor, ProcessCollectionAveragesIoInfoAsAPlainTable) {
    ResultDocument result = parse_result_document(kResult, "test");
    result.command = {"collect", "-p", "42"};
    put_group(result, "IO Metrics", "IO_info",
              R"({"header": ["kB_rd/s", "kB_wr/s", "kB_ccwr/s"], "data": {"1.0": [[1.0, 2.0, 0.0]], "2.0": [[3.0, 2.0, 1.0]]}})");
    SummaryResult summary = SummaryMetricsProcessor(result).processing_summary_data();
    EXPECT_EQ(*find_group(summary, "IO Metrics", "IO_info"),
              (Table{row({"kB_rd/s", "kB_wr/s", "kB_ccwr/s"}), row({2.0, 2.0, 0.5})}));
}

// An empty category is kept rather than dropped, so the four entries keep their positions.
TEST(SummaryMetricsProcessor, ResultWithoutCpuDataStillHasTheCategory) {
    ResultDocument result = parse_result_document(kResult, "test");
    result.categories[0].tables.clear();
    SummaryResult summary = SummaryMetricsProcessor(result).processing_summary_data();
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0].first, "CPU Metrics");
    EXPECT_TRUE(summary[0].second.empty());
}

TEST(SummaryMetricsProcessor, ProcessorTypeDecidesTopdownColumns) {
    ResultDocument result = parse_result_document(kResult, "test");
    put_group(result, "CPU Metrics", "Topdown",
              R"({"header": ["CPU", "cpu_cycles", "inst_retired", "r2011", "inst_spec"],
                  "data": {"1.0": [["cpu0", 500, 1500, 300, 1800], ["cpu1", 500, 1500, 300, 1800]]}})");
    // A resolver that knows the stored text of an Ostrel model.
    auto resolver = [](const std::string& text) { return text == "0x00000000481fd010" ? 2 : resolve_named_cpu_type(text); };
    // The text must be the one the resolver above knows, and be set before the processor is built.
    // Summed over both CPUs, the table gives 1000 cycles, 3000 inst_retired, 600 r2011 and 3600
    // inst_spec, the totals behind the ratios below.
    result.system_architecture.cpu_type = "0x00000000481fd010";
    SummaryResult summary = SummaryMetricsProcessor(result, resolver).processing_summary_data();
    const Table* topdown = find_group(summary, "CPU Metrics", "Topdown");
    ASSERT_NE(topdown, nullptr);
    // OstrelT5B: ten rows plus the CPU count; ratios of totals over 2 CPUs.
    ASSERT_EQ((*topdown)[0].size(), 11u);
    EXPECT_EQ((*topdown)[0].back(), Value("CPU-NUM"));
    EXPECT_EQ((*topdown)[1][0], Value(50.0));   // 3000 / (6 x 1000)
    EXPECT_EQ((*topdown)[1][1], Value(10.0));   // 600 / 6000
    EXPECT_EQ((*topdown)[1][4], Value(10.0));   // 600 / 6000
    EXPECT_EQ((*topdown)[1].back(), Value(2));

    // x86 results take the vendor's top-down columns from the x86 formulas.
    result.system_architecture.cpu_type = "TypeIntelX86";
    // The events are unchanged, so the new header comes from the processor type alone.
    const SummaryResult x86_summary = SummaryMetricsProcessor(result).processing_summary_data();
    const Table* x86_topdown = find_group(x86_summary, "CPU Metrics", "Topdown");
    ASSERT_NE(x86_topdown, nullptr);
    std::vector<Value> header;
    for (const auto& name : ReportNewMetrics::TOPDOWN_METRICS_INTEL_X86) header.emplace_back(name);
    header.emplace_back("CPU-NUM");
    EXPECT_EQ((*x86_topdown)[0], header);
}

TEST(SummaryMetricsProcessor, ResultWithoutProcessorTypeCannotBeSummarised) {
    ResultDocument result = parse_result_document(kResult, "test");
    // Dropping the hyper-thread flag alone is enough to fail, even with the processor type still
    // set.
    result.system_architecture.hyper_thread.reset();
    EXPECT_THROW(SummaryMetricsProcessor(result).processing_summary_data(), OstprofError);
    result.system_architecture = SystemArchitecture{};
    // Built with braces because CPUSummaryMetricsProcessor(result) as a statement would declare a
    // new variable named result. With no architecture data at all, the constructor itself throws.
    EXPECT_THROW(CPUSummaryMetricsProcessor{result}, OstprofError);
}

}  // namespace
}  // namespace ostprof::report

namespace ostprof::report {
namespace {

// DEBUG is needed since the expected lines are all of that level. The summary itself is dropped;
// groups present in kResult, such as Load_avg, must not be reported as missing.
TEST(SummaryMetricsProcessor, LogsWhatItEntersLeavesAndMisses) {
    ResultDocument result = parse_result_document(kResult, "test");
    testing::LogCapture log;
    init_log(LogLevel::DEBUG);
    SummaryMetricsProcessor(result).processing_summary_data();
    const std::string text = log.text();
    const std::vector<std::string> lines = {
        "[DEBUG] Enter the statistics data processing logic.\n",
        "[DEBUG] Enter the CPU Metrics data processing logic.\n",
        "[DEBUG] No Common Microarchitecture Indicators data collected\n",
        "[DEBUG] No Topdown data collected.\n",
        "[DEBUG] No softirqs data collected.\n",
        "[DEBUG] Leave the CPU statistics data processing logic.\n",
        "[DEBUG] Enter the Memory Access Metrics data processing logic.\n",
        "[DEBUG] No Memory Access Metrics data collected.\n",
        "[DEBUG] Leave the memory access statistics data processing logic.\n",
        "[DEBUG] No PCIE data collected.\n",
        "[DEBUG] No pa data collected.\n",
        "[DEBUG] Leave the IO statistics data processing logic.\n",
        "[DEBUG] No Net Metrics data collected.\n",
        "[DEBUG] Leave the Net statistics data processing logic.\n",
        "[DEBUG] Leave the statistics data processing logic.\n"};
    size_t pos = 0;
    for (const auto& line : lines) {
        // The search starts at the previous hit, so the lines must occur in this order, with other
        // output allowed between them. `pos` stays put after a miss, which lets the remaining
        // lines still be checked.
        size_t found = text.find(line, pos);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) pos = found;
    }
    EXPECT_EQ(text.find("No load_avg data collected."), std::string::npos);
}

}  // namespace
}  // namespace ostprof::report
