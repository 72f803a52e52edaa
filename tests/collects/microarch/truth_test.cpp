// Known counts in, hand-computed figures out: the collector counts on each
// simulated Ostrel machine (the double's script of
// tests/fixtures/machines/<type>), system-wide and following a process; its
// stored counts, and the IPC, misses per thousand instructions, top-down
// shares and instruction mix that the summary derives from them, must equal
// the values worked out by hand in tests/fixtures/machines/README.md.
#include <gtest/gtest.h>

#include <sstream>

#include "collects/document_builder.h"
#include "collects/microarch/microarch_info.h"
#include "corvo/fake_corvo.h"
#include "report/data_processing/summary_metrics_processor.h"
#include "report/summary_report.h"
#include "support/capture.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"

namespace {

using namespace ostprof;
using namespace ostprof::microarch;
using corvo_test::FakeCorvo;
using nlohmann::json;

json machine_script(const std::string& type) {
    return json::parse(ostprof::testing::read_file(std::string(OSTPROF_FIXTURES_DIR) + "/machines/" + type +
                                                   "/pmu_script.json"));
}

struct TruthCase {
    const char* type_name;
    CPUType type;
    int cores;
    // Hand-computed from the machine's counts (see the machines' README).
    std::vector<double> basic;        // IPC, (INSTRUCTIONS), MPKI, BPKI, L1D, L1I, L2D, L2I, DTLB, ITLB
    std::vector<double> topdown;      // in the order of the top-down rows
    std::vector<double> instruction;  // the 16 instruction-mix rows
};

struct Mode {
    const char* name;
    std::optional<int64_t> pid;
};

class Truth : public ::testing::TestWithParam<std::tuple<TruthCase, Mode>> {
protected:
    void SetUp() override {
        FakeCorvo::install();
        signal_handler.reset();
    }
};

const report::SummaryGroups& category(const report::SummaryResult& summary, const std::string& name) {
    for (const auto& [category_name, groups] : summary) {
        if (category_name == name) return groups;
    }
    throw std::runtime_error("no category " + name);
}

const Table& summary_table(const report::SummaryResult& summary, const std::string& group) {
    for (const auto& [name, table] : category(summary, "CPU Metrics")) {
        if (name == group) return table;
    }
    throw std::runtime_error("no summary table " + group);
}

double number(const Value& v) { return v.number().value_or(-1.0); }

TEST_P(Truth, StoredCountsAndDerivedFiguresEqualTheHandComputedOnes) {
    const auto& [c, mode] = GetParam();
    const json script = machine_script(c.type_name);
    const json& counts = script["machine"]["counts"];
    ASSERT_EQ(script["machine"]["cpus"], c.cores);
    FakeCorvo::set_script(script);

    MicroParams params;
    params.cpu_type = c.type;
    params.pid = mode.pid;
    params.config.micro.sub_report_enabled = false;
    // The whole interval is the slice: the stored counts are the machine's.
    params.interval = params.raw_interval = 0.05;
    params.command = mode.pid ? std::vector<std::string>{"collect", "-d", "2", "-p", "4242"}
                              : std::vector<std::string>{"collect", "-d", "2"};
    MicroarchInfo collector(params);
    CollectedList stored;
    const int intervals = 2;
    for (int i = 0; i < intervals; ++i) {
        collector.interval_collect();
        collector.get_raw_data(stored);
    }
    std::ostringstream progress;
    Progressor progressor(1, progress);
    CollectedList result = collector.preprocess_data(stored, progressor);
    ASSERT_EQ(result.size(), static_cast<size_t>(intervals));

    // Stored: every core's count as the double counted it, or the process's
    // count summed over the cores.
    const size_t rows = mode.pid ? 1 : static_cast<size_t>(c.cores);
    const int64_t per_row = mode.pid ? c.cores : 1;
    for (const auto& [name, table] : result[0].tables) {
        SCOPED_TRACE(name);
        // The uncore and device tables have their own truth below.
        if (name == "DDRC" || name == "HHA" || name == "PA" || name == "PCIE") continue;
        ASSERT_EQ(table.size(), rows + 1);
        const Row& header = table[0];
        const size_t first_count = mode.pid ? 1 : 2;
        for (size_t col = first_count; col < header.size(); ++col) {
            std::string event = header[col].to_text();
            // The instruction table titles its raw codes by kind.
            static const std::map<std::string, std::string> codes = {
                {"ld_spec", "r70"},       {"st_spec", "r71"},        {"ldst_spec", "r72"},
                {"dp_spec", "r73"},       {"ase_spec", "r74"},       {"vfp_spec", "r75"},
                {"crypto_spec", "r77"},   {"br_immed_spec", "r78"},  {"br_return_spec", "r79"},
                {"br_indirect_spec", "r7a"}, {"isb_spec", "r7c"},    {"dsb_spec", "r7d"},
                {"dmb_spec", "r7e"}};
            if (auto it = codes.find(event); it != codes.end()) event = it->second;
            ASSERT_TRUE(counts.contains(event)) << event;
            for (size_t r = 1; r <= rows; ++r) {
                EXPECT_EQ(table[r][col], Value(counts[event].get<int64_t>() * per_row)) << event;
            }
        }
    }

    // Derived: the summary of the stored tables.
    ResultDocumentBuilder builder;
    for (size_t i = 0; i < result.size(); ++i) {
        const double time = 1700000000.0 + static_cast<double>(i);
        builder.add(std::to_string(i), time, std::move(result[i].tables), {}, std::nullopt);
    }
    ResultDocument document;
    document.command = params.command;
    document.system_architecture.cpu_type = CPUModel::cpu_type_to_string(c.type);
    document.system_architecture.hyper_thread = false;
    builder.regroup_into(document);
    const report::SummaryResult summary = report::SummaryMetricsProcessor(document).processing_summary_data();

    const Table& basic = summary_table(summary, "Common Microarchitecture Metrics");
    ASSERT_EQ(basic.size(), 2u);
    const Row& b = basic[1];
    EXPECT_DOUBLE_EQ(number(b[0]), c.basic[0]) << "IPC";
    EXPECT_EQ(b[1], Value(counts["instructions"].get<int64_t>() * c.cores * intervals)) << "INSTRUCTIONS";
    for (size_t i = 2; i < c.basic.size(); ++i) {
        EXPECT_DOUBLE_EQ(number(b[i]), c.basic[i]) << basic[0][i].to_text();
    }

    const Table& topdown = summary_table(summary, "Topdown");
    ASSERT_EQ(topdown.size(), 2u);
    // Ten rows without the resource-bound event, eleven with its row; the
    // system-wide summary adds the CPU count.
    ASSERT_EQ(topdown[0].size(), c.topdown.size() + (mode.pid ? 0 : 1));
    EXPECT_EQ(topdown[0][c.topdown.size() - 1].to_text(),
              c.topdown.size() == 11 ? "  Resource Bound(%)" : "  Memory Bound(%)");
    for (size_t i = 0; i < c.topdown.size(); ++i) {
        EXPECT_DOUBLE_EQ(number(topdown[1][i]), c.topdown[i]) << topdown[0][i].to_text();
    }

    const Table& mix = summary_table(summary, "INSTRUCTION");
    ASSERT_EQ(mix.size(), 2u);
    ASSERT_EQ(mix[1].size(), c.instruction.size());
    for (size_t i = 0; i < c.instruction.size(); ++i) {
        EXPECT_DOUBLE_EQ(number(mix[1][i]), c.instruction[i]) << mix[0][i].to_text();
    }

    const Table& os = summary_table(summary, "OS Metrics");
    EXPECT_EQ(os[1][0], Value(counts["context-switches"].get<int64_t>() * c.cores * intervals));

    // Printed: the terminal summary shows the same figures.
    ::testing::internal::CaptureStdout();
    report::print_summary_report(document);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(Value(c.basic[0]).to_text()), std::string::npos) << printed;
    EXPECT_NE(printed.find(Value(c.topdown[0]).to_text()), std::string::npos);
}

// The same mix on OstrelT5, OstrelT5F and OstrelT5G; OstrelT5B, OstrelT5C and
// OstrelT5E retire more of what they speculate and spend the difference on
// integer instructions.
const std::vector<double> MIX_25_NOT_RETIRED = {30, 20, 10, 25, 5, 5, 1, 8, 6, 1, 1, 1, 0.2, 0.3, 0.5, 25};
const std::vector<double> MIX_20_NOT_RETIRED = {30, 20, 10, 30, 5, 5, 1, 8, 6, 1, 1, 1, 0.2, 0.3, 0.5, 20};

INSTANTIATE_TEST_SUITE_P(
    SimulatedMachines, Truth,
    ::testing::Combine(
        ::testing::Values(
            // Retiring 6/16, frontend 3.2/16, bad speculation 2/16 of four
            // slots a cycle; the backend's 30 split by the stall counts.
            TruthCase{"OstrelT5", CPUType::OstrelT5, 64,
                      {1.5, 6e6, 10, 5, 20, 8, 4, 1, 0.5, 0.2},
                      {37.5, 20, 10, 10, 12.5, 10, 2.5, 30, 12, 12, 6},
                      MIX_25_NOT_RETIRED},
            // Six slots a cycle; the prefetch refills come off the L1I
            // refills (48000 - 12000 per 6e6 instructions).
            TruthCase{"OstrelT5B", CPUType::OstrelT5B, 128,
                      {1.5, 6e6, 10, 5, 20, 6, 4, 1, 0.5, 0.2},
                      {25, 20, 10, 10, 6.25, 5, 1.25, 48.75, 23.75, 25},
                      MIX_20_NOT_RETIRED},
            // Eight slots a cycle.
            TruthCase{"OstrelT5G", CPUType::OstrelT5G, 96,
                      {1.5, 6e6, 10, 5, 20, 8, 4, 1, 0.5, 0.2},
                      {18.75, 20, 10, 10, 6.25, 5, 1.25, 55, 25, 30},
                      MIX_25_NOT_RETIRED},
            // The next three count no resource stalls (their r7000 counts
            // are not asked for), so the backend splits by the execution
            // stalls r7001 alone: memory (r7005 + r7006) / r7001 of it,
            // core the rest, resource 0. Their prefetch refills (r102f)
            // stay in the L1I refills.
            // OstrelT5C: 8 x 5e6 = 40e6 slots. Retiring 6/40, frontend
            // 10/40 (fetch latency 0.75e6 of 5e6 cycles = 15, bandwidth
            // 10), bad speculation 1.5/40 = 3.75 (mispredicts 3.75 x
            // 30000/50000 = 2.25, clears 1.5), backend 56.25 split
            // 1.0/2.5 memory = 22.5 and 1.5/2.5 core = 33.75.
            TruthCase{"OstrelT5C", CPUType::OstrelT5C, 160,
                      {1.2, 6e6, 10, 5, 20, 8, 4, 1, 0.5, 0.2},
                      {15, 25, 15, 10, 3.75, 2.25, 1.5, 56.25, 33.75, 22.5, 0},
                      MIX_20_NOT_RETIRED},
            // OstrelT5E: 6 x 4e6 = 24e6 slots. Retiring 6/24, frontend
            // 3.6/24 = 15 (latency 0.4/4 = 10, bandwidth 5), bad
            // speculation 1.5/24 = 6.25 (5, 1.25), backend 53.75 split
            // 0.8/2.0 memory = 21.5 and 1.2/2.0 core = 32.25.
            TruthCase{"OstrelT5E", CPUType::OstrelT5E, 80,
                      {1.5, 6e6, 10, 5, 20, 8, 4, 1, 0.5, 0.2},
                      {25, 15, 10, 5, 6.25, 5, 1.25, 53.75, 32.25, 21.5, 0},
                      MIX_20_NOT_RETIRED},
            // OstrelT5F: 4 x 4e6 = 16e6 slots. Retiring 6/16, frontend
            // 4.8/16 = 30 (latency 0.8/4 = 20, bandwidth 10), bad
            // speculation 2/16 = 12.5 (12.5 x 30000/50000 = 7.5, 5),
            // backend 20 split 1.0/2.5 memory = 8 and 1.5/2.5 core = 12.
            TruthCase{"OstrelT5F", CPUType::OstrelT5F, 48,
                      {1.5, 6e6, 10, 5, 20, 8, 4, 1, 0.5, 0.2},
                      {37.5, 30, 20, 10, 12.5, 7.5, 5, 20, 12, 8, 0},
                      MIX_25_NOT_RETIRED}),
        ::testing::Values(Mode{"SystemWide", std::nullopt}, Mode{"FollowingAProcess", 4242})),
    [](const ::testing::TestParamInfo<std::tuple<TruthCase, Mode>>& case_info) {
        return std::string(std::get<0>(case_info.param).type_name) + "_" + std::get<1>(case_info.param).name;
    });


// The core task each machine's collector opens: every event once, numbered
// in chunks of the model's counting group size over the top-down, memory and
// instruction lists in that order (an event shared with an earlier list
// keeps its number); the OS events share no group.
using NumberedEvents = std::vector<std::pair<std::string, int>>;

NumberedEvents numbered(const std::vector<std::string>& events, int id) {
    NumberedEvents out;
    for (const auto& e : events) out.emplace_back(e, id);
    return out;
}

NumberedEvents operator+(NumberedEvents a, const NumberedEvents& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct GroupCase {
    const char* type_name;
    CPUType type;
    NumberedEvents events;
};

class EventGroups : public ::testing::TestWithParam<GroupCase> {
protected:
    void SetUp() override {
        FakeCorvo::install();
        signal_handler.reset();
    }
};

TEST_P(EventGroups, AreTheModelsEventsInChunksOfItsGroupSize) {
    const GroupCase& c = GetParam();
    FakeCorvo::set_script(machine_script(c.type_name));
    MicroParams params;
    params.cpu_type = c.type;
    params.config.micro.sub_report_enabled = false;
    // The core task alone, so that it is the library's last open.
    params.config.micro.ddrc_enabled = params.config.micro.hha_enabled = false;
    params.config.micro.pa_enabled = params.config.micro.pcie_enabled = false;
    const MicroarchInfo collector(params);
    ASSERT_EQ(FakeCorvo::count_calls("PmuOpen"), 1);
    const json attr = FakeCorvo::last_attr();
    ASSERT_EQ(attr["evtList"].size(), c.events.size());
    ASSERT_EQ(attr["evtAttr"].size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
        EXPECT_EQ(attr["evtList"][i], c.events[i].first) << i;
        EXPECT_EQ(attr["evtAttr"][i]["groupId"], c.events[i].second) << c.events[i].first;
    }
}

const std::vector<std::string> MEMORY_EVENTS = {"instructions",     "l1d_cache_refill", "l2i_cache_refill",
                                                "l2d_cache_refill", "cache-misses",     "branch-misses",
                                                "dTLB-load-misses", "iTLB-load-misses", "l1i_cache_refill"};
const NumberedEvents OS_EVENTS = numbered({"context-switches", "migrations", "page-faults"}, -1);

// Chunks of twelve: the top-down list in one group, the memory list in the
// next, the instruction list in 12 (its inst_spec and inst_retired keep the
// top-down group) + 3.
NumberedEvents twelve_per_group(const std::vector<std::string>& topdown) {
    return numbered(topdown, 1) + numbered(MEMORY_EVENTS, 2) + OS_EVENTS +
           numbered({"r70", "r71", "r72", "r73", "r74", "r75", "r77", "r78", "r79", "r7a"}, 3) +
           numbered({"r7c", "r7d", "r7e"}, 4);
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedMachines, EventGroups,
    ::testing::Values(
        GroupCase{"OstrelT5", CPUType::OstrelT5,
                  twelve_per_group({"cpu_cycles", "inst_retired", "fetch_bubble", "inst_spec", "r201d", "r2013",
                                    "r7001", "r7004", "r7005", "br_mis_pred", "r7000"})},
        // Chunks of eight: top-down 8 + 2, memory (with the prefetch
        // refills) 8 + 2, instruction 8 + 7.
        GroupCase{"OstrelT5B", CPUType::OstrelT5B,
                  numbered({"cpu_cycles", "inst_retired", "r2011", "inst_spec", "r2012", "r2010", "r7001", "r7005"}, 1) +
                      numbered({"r7006", "br_mis_pred"}, 2) +
                      numbered({"instructions", "l1d_cache_refill", "l2i_cache_refill", "l2d_cache_refill",
                                "cache-misses", "branch-misses", "dTLB-load-misses", "iTLB-load-misses"},
                               3) +
                      numbered({"l1i_cache_refill", "r102f"}, 4) + OS_EVENTS +
                      numbered({"r70", "r71", "r72", "r73", "r74", "r75"}, 5) +
                      numbered({"r77", "r78", "r79", "r7a", "r7c", "r7d", "r7e"}, 6)},
        GroupCase{"OstrelT5C", CPUType::OstrelT5C,
                  twelve_per_group({"cpu_cycles", "inst_retired", "r1f21", "inst_spec", "r1f22", "r2040", "r7001",
                                    "r7005", "r7006", "br_mis_pred"})},
        GroupCase{"OstrelT5E", CPUType::OstrelT5E,
                  twelve_per_group({"cpu_cycles", "inst_retired", "r2011", "inst_spec", "r2012", "r2010", "r7001",
                                    "r7005", "r7006", "br_mis_pred"})},
        GroupCase{"OstrelT5F", CPUType::OstrelT5F,
                  twelve_per_group({"cpu_cycles", "inst_retired", "r200e", "inst_spec", "r200f", "r2a17", "r7001",
                                    "r7005", "r7006", "br_mis_pred"})},
        // Chunks of six: top-down 6 + 4, memory 6 + 3, instruction 6 + 6 + 3.
        GroupCase{"OstrelT5G", CPUType::OstrelT5G,
                  numbered({"cpu_cycles", "inst_retired", "r1f21", "inst_spec", "r1f22", "r2040"}, 1) +
                      numbered({"r7001", "r7005", "r7006", "br_mis_pred"}, 2) +
                      numbered({"instructions", "l1d_cache_refill", "l2i_cache_refill", "l2d_cache_refill",
                                "cache-misses", "branch-misses"},
                               3) +
                      numbered({"dTLB-load-misses", "iTLB-load-misses", "l1i_cache_refill"}, 4) + OS_EVENTS +
                      numbered({"r70", "r71", "r72", "r73"}, 5) + numbered({"r74", "r75", "r77", "r78", "r79", "r7a"}, 6) +
                      numbered({"r7c", "r7d", "r7e"}, 7)}),
    [](const ::testing::TestParamInfo<GroupCase>& case_info) { return std::string(case_info.param.type_name); });

// The uncore and device tables with the collector's slice half of each
// interval: uncore counts are scaled to the whole interval, the PCIe
// bandwidth is the library's flux over the enabled time and is not.
struct UncoreTruthCase {
    const char* type_name;
    CPUType type;
    bool pa_and_pcie;
    double pa2ring;
};

class UncoreTruth : public ::testing::TestWithParam<UncoreTruthCase> {
protected:
    void SetUp() override {
        FakeCorvo::install();
        signal_handler.reset();
    }
};

TEST_P(UncoreTruth, BandwidthsPerChannelNodeAndTotalEqualTheHandComputedOnes) {
    const UncoreTruthCase& c = GetParam();
    const std::string dir = std::string(OSTPROF_FIXTURES_DIR) + "/machines/" + c.type_name;
    FakeCorvo::set_script(machine_script(c.type_name));
    MicroParams params;
    params.cpu_type = c.type;
    params.config.micro.sub_report_enabled = false;
    params.machine_root = dir;
    params.lspci = [dir] { return ostprof::testing::read_file(dir + "/lspci.txt"); };
    params.raw_interval = 0.05;
    params.interval = 0.025;
    MicroarchInfo collector(params);
    CollectedList stored;
    collector.interval_collect();
    collector.get_raw_data(stored);
    std::ostringstream progress;
    Progressor progressor(1, progress);
    CollectedList result = collector.preprocess_data(stored, progressor);
    ASSERT_EQ(result.size(), 1u);
    std::map<std::string, const Table*> tables;
    for (const auto& [name, table] : result[0].tables) tables[name] = &table;

    // DDRC channel k reads 32768 x (100 + 10k) units of 32 bytes per slice:
    // (100 + 10k) MiB, twice that in the interval of 0.05 s, so
    // 40 x (100 + 10k) MB/s; it writes half of that.
    ASSERT_TRUE(tables.count("DDRC"));
    const Table& ddrc = *tables["DDRC"];
    ASSERT_EQ(ddrc.size(), 9u);
    std::map<std::string, double> per_node;
    double total = 0;
    for (size_t k = 0; k < 8; ++k) {
        const Row& row = ddrc[k + 1];
        EXPECT_EQ(row[3], Value(40.0 * (100.0 + 10.0 * static_cast<double>(k)))) << row[1].to_text();
        EXPECT_EQ(row[4], Value(20.0 * (100.0 + 10.0 * static_cast<double>(k)))) << row[1].to_text();
        per_node[row[2].to_text()] += number(row[3]);
        total += number(row[3]);
    }
    EXPECT_EQ(per_node, (std::map<std::string, double>{{"Node 0", 18400.0}, {"Node 1", 24800.0}}));
    EXPECT_EQ(total, 43200.0);

    // HHA: the interval's counts, twice the slice's.
    ASSERT_TRUE(tables.count("HHA"));
    EXPECT_EQ((*tables["HHA"])[1], (Row{(*tables["HHA"])[1][0], "HHA DEVICE vexo_sccl1_hha0", "Node 0", 1000000, 400000, 600000}));

    EXPECT_EQ(tables.count("PA"), c.pa_and_pcie ? 1u : 0u);
    EXPECT_EQ(tables.count("PCIE"), c.pa_and_pcie ? 1u : 0u);
    if (!c.pa_and_pcie) return;
    // PA: 1000 of 100000 cycles x the clock factor x 1000; links n: 100 (n + 1).
    const Table& pa = *tables["PA"];
    ASSERT_EQ(pa.size(), 3u);
    for (size_t r = 1; r < 3; ++r) {
        EXPECT_EQ(pa[r][2], Value(c.pa2ring));
        EXPECT_EQ(pa[r][6], Value(c.pa2ring * 0.4));  // link 3: 400 of 100000 cycles
        EXPECT_EQ(pa[r][7], Value(c.pa2ring * 1.4));  // Ring2PA: 1400
    }
    // PCIe: the flux count x 4 bytes over the 1 s the counter was enabled.
    const Table& pcie = *tables["PCIE"];
    ASSERT_EQ(pcie.size(), 5u);
    const double mrd[] = {2500000, 5000000, 1000000, 0};
    const double mwr[] = {1250000, 2500000, 500000, 250000};
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(pcie[r + 1][2], Value(mrd[r] * 4 / 1e6)) << pcie[r + 1][1].to_text();
        EXPECT_EQ(pcie[r + 1][3], Value(mwr[r] * 4 / 1e6)) << pcie[r + 1][1].to_text();
    }
}

INSTANTIATE_TEST_SUITE_P(SimulatedMachines, UncoreTruth,
                         ::testing::Values(UncoreTruthCase{"OstrelT5", CPUType::OstrelT5, false, 0},
                                         UncoreTruthCase{"OstrelT5B", CPUType::OstrelT5B, true, 300},
                                         UncoreTruthCase{"OstrelT5C", CPUType::OstrelT5C, false, 0},
                                         UncoreTruthCase{"OstrelT5E", CPUType::OstrelT5E, false, 0},
                                         UncoreTruthCase{"OstrelT5F", CPUType::OstrelT5F, false, 0},
                                         UncoreTruthCase{"OstrelT5G", CPUType::OstrelT5G, true, 500}),
                         [](const ::testing::TestParamInfo<UncoreTruthCase>& case_info) {
                             return std::string(case_info.param.type_name);
                         });

}  // namespace
