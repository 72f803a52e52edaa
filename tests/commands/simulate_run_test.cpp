// The whole program on the simulated Ostrel machines, run the way the README
// tells users to: scripts/simulate TYPE collect ..., then report on the
// result. Also the machine variants that matter: a kernel refusing the core
// task, and an event the machine lacks; the simulator refusing a machine
// without the PMU library's test double; and the shipped program without
// any of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "simulator/simulated_machine.h"
#include "support/xlsx_reader.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform_test::TempTree;

const fs::path MACHINES = fs::path(OSTPROF_FIXTURES_DIR) / "machines";
const fs::path SIMULATE = fs::path(OSTPROF_FIXTURES_DIR) / ".." / ".." / "scripts" / "simulate";

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using RunOutcome = testing::ProgramRun;

// scripts/simulate with `args`, in `cwd`, with the built ostprof and, when
// given, another directory of machines.
RunOutcome simulate(const std::vector<std::string>& args, const fs::path& cwd, const std::string& machines_dir = {}) {
    std::vector<std::string> argv{SIMULATE.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::RunOptions options{cwd, {{"OSTPROF", std::string(OSTPROF_BIN_DIR) + "/ostprof"}, {"COLUMNS", "200"}}};
    if (!machines_dir.empty()) options.env.emplace_back("OSTPROF_MACHINES_DIR", machines_dir);
    return testing::run_program(argv, options);
}

// The one file of `dir` whose name ends with `suffix`.
fs::path written(const fs::path& dir, const std::string& suffix) {
    fs::path found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            if (!found.empty()) throw std::runtime_error("two files end with " + suffix);
            found = entry.path();
        }
    }
    if (found.empty()) throw std::runtime_error("no file ends with " + suffix);
    return found;
}

// A configuration with the microarchitecture collector as the only PMU
// collector, so that it counts every whole interval.
fs::path micro_only_config(const TempTree& tree) {
    return tree.write("config.yaml",
                      "micro:\n  enabled: true\n  sub_report_enabled: true\nhotspot:\n  enabled: false\n"
                      "spe:\n  enabled: false\n");
}

// The double's script of machine `type`.
json machine_script(const std::string& type) { return json::parse(read_all(MACHINES / type / "pmu_script.json")); }

json machine_counts(const std::string& type) { return machine_script(type)["machine"]["counts"]; }

// A copy of a machine whose double's script is `script`.
fs::path machine_variant(const TempTree& tree, const std::string& type, const json& script) {
    const fs::path dir = tree.mkdir("machines/" + type);
    for (const char* entry : {"proc", "sys", "lscpu.txt", "lspci.txt"}) fs::create_symlink(MACHINES / type / entry, dir / entry);
    std::ofstream(dir / "pmu_script.json") << script.dump(2);
    return tree.path("machines");
}

// `collect -d 2 -i 1` with the microarchitecture collector alone, on a copy
// of machine `type` whose double's script is `script`.
RunOutcome collect_on_variant(const TempTree& tree, const std::string& type, const json& script, const fs::path& out) {
    const std::string machines = machine_variant(tree, type, script).string();
    return simulate({type, "collect", "-d", "2", "-i", "1", "-o", out.string(), "-c", micro_only_config(tree).string()},
                    tree.root(), machines);
}

// Column `name` of a stored table.
size_t column(const json& table, const std::string& name) {
    const auto& header = table["header"];
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return i;
    }
    throw std::runtime_error("no column " + name);
}

struct MachineCase {
    const char* type;
    const char* cpu_type_text;
    int cpus;
    const char* ipc;
    const char* l1i_mpki;
    const char* retiring;
    bool pa_and_pcie;
    double pa2ring;  // the PA2Ring total of every PA device (0 without PA)
    // Run with the shipped configuration, as the machines' README example
    // does: the SPE collector takes half of every interval, so the
    // microarchitecture collector's counts are scaled by 2 to the interval.
    // Otherwise the microarchitecture collector alone counts every whole
    // interval.
    bool shipped_config;
    // The top-down figures (see the machines' README), as the workbook's
    // summary sheet stores them: ten, or eleven with the resource bound.
    std::vector<std::string> topdown;

    int64_t slice_scale() const { return shipped_config ? 2 : 1; }
};

// The uncore tables of a simulated run: the machines' counts (see their
// README) give, with the collector counting the whole one-second interval,
// DDRC channel k (sccl1 channels 0-3, then sccl3's) 100 + 10k MB/s read and
// half of that written, HHA 500000 / 200000 / 300000 requests, PCIe the
// endpoints' flux over one second, PA 1000 of 100000 cycles x the model's
// clock. Counted in half the interval, DDRC and HHA figures double (the same
// count per read, scaled by 2).
void expect_uncore_tables(const json& result, const MachineCase& m) {
    const double scale = static_cast<double>(m.slice_scale());
    const json& memory = result["Memory Access Metrics"];
    ASSERT_TRUE(memory.contains("DDRC"));
    ASSERT_TRUE(memory.contains("HHA"));
    const json& ddrc = memory["DDRC"];
    EXPECT_EQ(ddrc["header"], json({"DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"}));
    ASSERT_EQ(ddrc["data"].size(), 3u);
    for (const auto& [time, rows] : ddrc["data"].items()) {
        ASSERT_EQ(rows.size(), 8u) << time;
        double total = 0;
        for (size_t k = 0; k < 8; ++k) {
            const std::string device = std::string("vexo_sccl") + (k < 4 ? "1" : "3") + "_ddrc" + std::to_string(k % 4);
            EXPECT_EQ(rows[k][0], "DDRC DEVICE " + device);
            EXPECT_EQ(rows[k][1], k < 4 ? "Node 0" : "Node 1");
            EXPECT_EQ(rows[k][2].get<double>(), (100.0 + 10.0 * static_cast<double>(k)) * scale) << device;
            EXPECT_EQ(rows[k][3].get<double>(), (50.0 + 5.0 * static_cast<double>(k)) * scale) << device;
            total += rows[k][2].get<double>();
        }
        EXPECT_EQ(total, 1080.0 * scale);
    }
    for (const auto& [time, rows] : memory["HHA"]["data"].items()) {
        ASSERT_EQ(rows.size(), 4u);
        const int64_t n = m.slice_scale();
        EXPECT_EQ(rows[3], json({"HHA DEVICE vexo_sccl3_hha1", "Node 1", 500000 * n, 200000 * n, 300000 * n}));
    }
    const json& io = result["IO Metrics"];
    EXPECT_EQ(io.contains("PCIE"), m.pa_and_pcie);
    EXPECT_EQ(io.contains("PA"), m.pa_and_pcie);
    if (!m.pa_and_pcie) return;
    for (const auto& [time, rows] : io["PCIE"]["data"].items()) {
        // The two bridges are left out; 2500000 x 4 bytes in one second.
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], json({"PCIE DEVICE 01:00.0 Ethernet controller: Ostrel Technologies Co., Ltd. Network "
                                 "Adapter (rev 21)",
                                 10.0, 5.0}));
        EXPECT_EQ(rows[3][1], 0.0);
        EXPECT_EQ(rows[3][2], 1.0);
    }
    for (const auto& [time, rows] : io["PA"]["data"].items()) {
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], "PA DEVICE vexo_sicl10_pa0");
        EXPECT_EQ(rows[1][1], m.pa2ring);
    }
}

const std::vector<std::string> TOPDOWN_ROWS = {
    "Retiring(%)",         "Frontend Bound(%)",      "  Fetch Latency Bound(%)", "  Fetch Bandwidth Bound(%)",
    "Bad Speculation(%)",  "  Branch Mispredicts(%)", "  Machine Clears(%)",      "Backend Bound(%)",
    "  Core Bound(%)",     "  Memory Bound(%)",       "  Resource Bound(%)"};

class SimulatedMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(SimulatedMachine, CollectThenReportShowTheMachinesCountsAndFigures) {
    const MachineCase& m = GetParam();
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    std::vector<std::string> args = {m.type, "collect", "-d", "3", "-i", "1", "-o", out.string()};
    if (!m.shipped_config) args.insert(args.end(), {"-c", micro_only_config(tree).string()});
    const RunOutcome collect = simulate(args, tree.root());
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    EXPECT_NE(collect.err.find(std::string("simulated ") + m.type + " machine"), std::string::npos);
    for (const char* heading : {"Report-1  Time:", "Report-2  Time:", "Report-3  Time:"}) {
        EXPECT_NE(collect.out.find(heading), std::string::npos) << heading << "\n" << collect.out;
    }
    EXPECT_EQ(collect.err.find("[ERROR]"), std::string::npos) << collect.err;

    const json result = json::parse(read_all(written(out, "_report.json")));
    const json& arch = result["System Architecture"];
    EXPECT_EQ(arch["Cpu Type"], m.cpu_type_text);
    EXPECT_EQ(arch["Model Name"], m.type);
    EXPECT_EQ(arch["Vendor ID"], "Ostrel");
    EXPECT_EQ(arch["Hyper Thread"], false);
    EXPECT_EQ(arch["CPU-NUM"], m.cpus);
    // The result says it was simulated, and on which machine.
    EXPECT_EQ(arch["Simulated Machine"], m.type);

    // Every interval stores each core's count as the machine counted it.
    const json counts = machine_counts(m.type);
    const json& cpu = result["CPU Metrics"];
    for (const char* name : {"Common Microarchitecture Metrics", "Topdown", "OS Metrics", "INSTRUCTION", "CPU_stat",
                             "Softirqs", "Load_avg"}) {
        EXPECT_TRUE(cpu.contains(name)) << name;
    }
    const json& topdown = cpu["Topdown"];
    ASSERT_EQ(topdown["data"].size(), 3u);
    const size_t cycles = column(topdown, "cpu_cycles");
    const size_t retired = column(topdown, "inst_retired");
    for (const auto& [time, rows] : topdown["data"].items()) {
        ASSERT_EQ(rows.size(), static_cast<size_t>(m.cpus)) << time;
        EXPECT_EQ(rows[0][0], "cpu0");
        EXPECT_EQ(rows[m.cpus - 1][0], "cpu" + std::to_string(m.cpus - 1));
        for (const auto& row : rows) {
            EXPECT_EQ(row[cycles], counts["cpu_cycles"].get<int64_t>() * m.slice_scale());
            EXPECT_EQ(row[retired], counts["inst_retired"].get<int64_t>() * m.slice_scale());
        }
    }
    // The resource-bound event is counted on OstrelT5 alone.
    const bool resource_counted = std::string(m.type) == "OstrelT5";
    EXPECT_EQ(std::find(topdown["header"].begin(), topdown["header"].end(), "r7000") != topdown["header"].end(),
              resource_counted);
    // The OS samples sit on the PMU rounds' timeline (how many rounds found
    // a sample within half an interval depends on the machine's load).
    expect_uncore_tables(result, m);
    EXPECT_FALSE(cpu["CPU_stat"]["data"].empty());
    for (const auto& [time, rows] : cpu["CPU_stat"]["data"].items()) EXPECT_TRUE(topdown["data"].contains(time));

    const RunOutcome report = simulate({m.type, "report", "-i", written(out, "_report.json").string(), "-o", out.string()},
                                tree.root());
    ASSERT_EQ(report.status, 0) << report.out << report.err;
    EXPECT_NO_THROW(written(out, "_report.xlsx"));
    // The uncore summaries, time series and device sheets.
    const testing::XlsxReader workbook(written(out, "_report.xlsx").string());
    const std::vector<std::string> sheets = workbook.sheet_names();
    auto has_sheet = [&](const std::string& name) { return std::find(sheets.begin(), sheets.end(), name) != sheets.end(); };
    EXPECT_TRUE(has_sheet("DDRC DEVICE VEXO_SCCL3_DDRC3"));
    EXPECT_TRUE(has_sheet("HHA DEVICE VEXO_SCCL1_HHA0"));
    EXPECT_EQ(has_sheet("PA DEVICE VEXO_SICL30_PA0"), m.pa_and_pcie);
    EXPECT_EQ(has_sheet("PCIE DEVICE 0100.0 ETHERNET CON"), m.pa_and_pcie);
    std::string memory_sheets;
    for (const auto& row : workbook.rows("Memory Access Metrics")) {
        for (const auto& cell : row) memory_sheets += cell + "|";
    }
    for (const auto& row : workbook.rows("Memory Access Metrics_time")) {
        for (const auto& cell : row) memory_sheets += cell + "|";
    }
    EXPECT_NE(memory_sheets.find("DDRC DEVICE vexo_sccl1_ddrc1"), std::string::npos);
    EXPECT_NE(memory_sheets.find("ddrc_rd_bw MB/s"), std::string::npos);
    EXPECT_NE(memory_sheets.find("rx_ops_num"), std::string::npos);
    // The summary's figures, as the summary table prints them.
    for (const std::string& figure : {std::string("IPC"), std::string(m.ipc), std::string(m.l1i_mpki),
                                      std::string(m.retiring), std::string("Not Retired(%)")}) {
        EXPECT_NE(report.out.find(figure), std::string::npos) << figure << "\n" << report.out;
    }
    // The summary sheet of the workbook: the model's top-down metrics in a
    // row, their figures in the row below, the CPU count last.
    const auto cpu_sheet = workbook.rows("CPU Metrics");
    const auto names = std::find_if(cpu_sheet.begin(), cpu_sheet.end(),
                                    [](const auto& row) { return !row.empty() && row[0] == "Retiring(%)"; });
    ASSERT_NE(names, cpu_sheet.end());
    ASSERT_NE(names + 1, cpu_sheet.end());
    std::vector<std::string> expected_names(TOPDOWN_ROWS.begin(), TOPDOWN_ROWS.begin() + m.topdown.size());
    expected_names.push_back("CPU-NUM");
    EXPECT_EQ(*names, expected_names);
    std::vector<std::string> expected_figures = m.topdown;
    expected_figures.push_back(std::to_string(m.cpus));
    EXPECT_EQ(*(names + 1), expected_figures);
    if (m.shipped_config) {
        // The SPE collector's share of every interval.
        EXPECT_TRUE(result["Memory Access Metrics"].contains("Miss Latency"));
        EXPECT_NE(report.out.find("L3 Miss Latency"), std::string::npos) << report.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, SimulatedMachine,
    ::testing::Values(
        MachineCase{"OstrelT5", "0x000000004f1f5a10", 64, "1.5", "8.0", "37.5", false, 0, false,
                    {"37.5", "20", "10", "10", "12.5", "10", "2.5", "30", "12", "12", "6"}},
        MachineCase{"OstrelT5B", "0x000000004f1f5a21", 128, "1.5", "6.0", "25.0", true, 300, false,
                    {"25", "20", "10", "10", "6.25", "5", "1.25", "48.75", "23.75", "25"}},
        MachineCase{"OstrelT5C", "0x000000004f2f5a30", 160, "1.2", "8.0", "15.0", false, 0, true,
                    {"15", "25", "15", "10", "3.75", "2.25", "1.5", "56.25", "33.75", "22.5", "0"}},
        MachineCase{"OstrelT5E", "0x000000004f2f5a41", 80, "1.5", "8.0", "25.0", false, 0, true,
                    {"25", "15", "10", "5", "6.25", "5", "1.25", "53.75", "32.25", "21.5", "0"}},
        MachineCase{"OstrelT5F", "0x000000004f3f5a50", 48, "1.5", "8.0", "37.5", false, 0, true,
                    {"37.5", "30", "20", "10", "12.5", "7.5", "5", "20", "12", "8", "0"}},
        MachineCase{"OstrelT5G", "0x000000004f3f5a61", 96, "1.5", "8.0", "18.75", true, 500, false,
                    {"18.75", "20", "10", "10", "6.25", "5", "1.25", "55", "25", "30"}}),
                         [](const ::testing::TestParamInfo<MachineCase>& case_info) { return std::string(case_info.param.type); });

// The board has no top-down events, so the microarchitecture collector
// cannot be built there: the README's example run says so in one warning
// and goes on with the OS metrics and the SPE collector, which then has the
// whole interval. No table of the result or the workbook is empty.
TEST(SimulatedMachineRun, TheBoardRunsWithoutTheMicroarchitectureCollectorAndSaysSoOnce) {
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    const RunOutcome collect = simulate({"LARK_BOARD", "collect", "-d", "3", "-i", "1", "-o", out.string()}, tree.root());
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    EXPECT_EQ(collect.err.find("[ERROR]"), std::string::npos) << collect.err;
    // Besides the advice about the interval and the open-file limit of the
    // real machine, one warning.
    std::vector<std::string> warnings;
    std::istringstream err(collect.err);
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("[WARNING]", 0) != 0) continue;
        if (line.rfind("[WARNING] It is advisable to set the interval", 0) == 0) continue;
        if (line.rfind("[WARNING] Setup ulimit failure", 0) == 0) continue;
        warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << collect.err;
    EXPECT_EQ(warnings[0],
              "[WARNING] Microarchitecture metrics are not collected: the processor model LARK_BOARD has no "
              "top-down events (with micro.topdown_enabled: false the other groups are collected).");
    EXPECT_EQ(collect.out.find("Report-1"), std::string::npos) << collect.out;

    const json result = json::parse(read_all(written(out, "_report.json")));
    EXPECT_EQ(result["System Architecture"]["Cpu Type"], "LARK_BOARD");
    EXPECT_EQ(result["System Architecture"]["CPU-NUM"], 8);
    const json& cpu = result["CPU Metrics"];
    for (const char* name : {"Common Microarchitecture Metrics", "Topdown", "OS Metrics", "INSTRUCTION"}) {
        EXPECT_FALSE(cpu.contains(name)) << name;
    }
    for (const char* name : {"CPU_stat", "Load_avg", "Softirqs"}) EXPECT_TRUE(cpu.contains(name)) << name;
    const json& memory = result["Memory Access Metrics"];
    EXPECT_FALSE(memory.contains("DDRC"));
    EXPECT_FALSE(memory.contains("HHA"));
    ASSERT_TRUE(memory.contains("Miss Latency")) << memory.dump().substr(0, 1000);
    for (const auto& [time, rows] : memory["Miss Latency"]["data"].items()) {
        ASSERT_EQ(rows.size(), 2u) << time;
        EXPECT_EQ(rows[1], json::array({"L3 Miss Latency", 400, 100, 250})) << time;
    }
    for (const auto& [category, groups] : result.items()) {
        if (!groups.is_object()) continue;
        for (const auto& [name, table] : groups.items()) {
            if (!table.is_object() || !table.contains("data")) continue;
            EXPECT_FALSE(table["data"].empty()) << category << " / " << name;
        }
    }

    const RunOutcome report =
        simulate({"LARK_BOARD", "report", "-i", written(out, "_report.json").string(), "-o", out.string()}, tree.root());
    ASSERT_EQ(report.status, 0) << report.out << report.err;
    EXPECT_EQ(report.err.find("[ERROR]"), std::string::npos) << report.err;
    EXPECT_EQ(report.out.find("Topdown"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("L2 Miss Latency"), std::string::npos) << report.out;
    const testing::XlsxReader workbook(written(out, "_report.xlsx").string());
    for (const std::string& sheet : workbook.sheet_names()) {
        EXPECT_GT(workbook.rows(sheet).size(), 1u) << sheet;
    }

    // What the warning offers: without the top-down group the collector is
    // built and counts the other groups on the board's generic events.
    const fs::path out2 = tree.mkdir("out2");
    const fs::path config = tree.write("no_topdown.yaml", "micro:\n  topdown_enabled: false\nspe:\n  enabled: false\n");
    const RunOutcome without_topdown = simulate(
        {"LARK_BOARD", "collect", "-d", "2", "-i", "1", "-o", out2.string(), "-c", config.string()}, tree.root());
    ASSERT_EQ(without_topdown.status, 0) << without_topdown.out << without_topdown.err;
    EXPECT_EQ(without_topdown.err.find("Microarchitecture metrics are not collected"), std::string::npos);
    const json counted = json::parse(read_all(written(out2, "_report.json")));
    EXPECT_FALSE(counted["CPU Metrics"].contains("Topdown"));
    const json& basic = counted["CPU Metrics"]["Common Microarchitecture Metrics"];
    const json counts = machine_counts("LARK_BOARD");
    ASSERT_EQ(basic["data"].size(), 2u);
    for (const auto& [time, rows] : basic["data"].items()) {
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows[7][column(basic, "instructions")], counts["instructions"]);
    }
}

TEST(SimulatedMachineRun, FollowingTheMachinesProcessStoresOneRowOfSumsPerInterval) {
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    const RunOutcome collect = simulate({"OstrelT5B", "collect", "-d", "2", "-i", "1", "-p", "4242", "-o", out.string(), "-c",
                                  micro_only_config(tree).string()},
                                 tree.root());
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    const json result = json::parse(read_all(written(out, "_report.json")));
    const json& topdown = result["CPU Metrics"]["Topdown"];
    EXPECT_EQ(topdown["header"][0], "cpu_cycles");
    ASSERT_EQ(topdown["data"].size(), 2u);
    const json counts = machine_counts("OstrelT5B");
    for (const auto& [time, rows] : topdown["data"].items()) {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], counts["cpu_cycles"].get<int64_t>() * 128);
    }
    // The process's own OS tables come from the simulated /proc/4242.
    EXPECT_TRUE(result["CPU Metrics"].contains("CPU_percent"));
}

// The machine's SPE stream holds loads of known latencies: every interval
// stores the same two band rows, and the report's summary shows them.
TEST(SimulatedMachineRun, SpeSamplingStoresTheMissLatencyBandsOfEveryIntervalAndTheReportShowsThem) {
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    const fs::path config = tree.write("config.yaml",
                                       "micro:\n  enabled: true\nhotspot:\n  enabled: false\nspe:\n  enabled: true\n");
    const RunOutcome collect =
        simulate({"OstrelT5B", "collect", "-d", "3", "-i", "1", "-o", out.string(), "-c", config.string()}, tree.root());
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    EXPECT_EQ(collect.err.find("[ERROR]"), std::string::npos) << collect.err;

    const json result = json::parse(read_all(written(out, "_report.json")));
    const json* latency = nullptr;
    for (const auto& [category, groups] : result.items()) {
        if (groups.is_object() && groups.contains("Miss Latency")) latency = &groups["Miss Latency"];
    }
    ASSERT_NE(latency, nullptr) << result.dump().substr(0, 2000);
    ASSERT_FALSE((*latency)["data"].empty());
    for (const auto& [time, rows] : (*latency)["data"].items()) {
        ASSERT_EQ(rows.size(), 2u) << time;
        EXPECT_EQ(rows[0], json::array({"L2 Miss Latency", 80, 25, 55})) << time;
        EXPECT_EQ(rows[1], json::array({"L3 Miss Latency", 400, 100, 250})) << time;
    }

    const RunOutcome report = simulate(
        {"OstrelT5B", "report", "-i", written(out, "_report.json").string(), "-o", out.string()}, tree.root());
    ASSERT_EQ(report.status, 0) << report.out << report.err;
    for (const char* row : {"L2 Miss Latency", "L3 Miss Latency"}) {
        EXPECT_NE(report.out.find(row), std::string::npos) << row << "\n" << report.out;
    }
}

TEST(SimulatedMachineRun, AKernelRefusingTheCoreTaskLeavesTheCollectorOutAndOsSamplingGoesOn) {
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    json script = machine_script("OstrelT5G");
    script["tasks"] = json::array(
        {json{{"open_error", {{"number", 1016}, {"message", "The kernel does not support this PMU."}}}}});
    const RunOutcome collect = collect_on_variant(tree, "OstrelT5G", script, out);
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    EXPECT_NE(collect.err.find("[WARNING] PMU Open Error: MicroCoreMetricPmuManager Failed to open PMU session. Error "
                               "information: The kernel does not support this PMU."),
              std::string::npos)
        << collect.err;
    const json result = json::parse(read_all(written(out, "_report.json")));
    EXPECT_FALSE(result["CPU Metrics"].contains("Topdown"));
    EXPECT_TRUE(result["CPU Metrics"].contains("CPU_stat"));
    EXPECT_TRUE(result["Memory Access Metrics"].contains("Mem_info"));
}

TEST(SimulatedMachineRun, AnEventTheMachineLacksIsNamedAndStoredAsMissing) {
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    json script = machine_script("OstrelT5");
    script["machine"]["missing_events"] = json::array({"r7000"});
    const RunOutcome collect = collect_on_variant(tree, "OstrelT5", script, out);
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    EXPECT_NE(collect.err.find("[WARNING] Open event:r7000 failed. Invalid event: r7000 (unknown event)"),
              std::string::npos)
        << collect.err;
    const json result = json::parse(read_all(written(out, "_report.json")));
    const json& topdown = result["CPU Metrics"]["Topdown"];
    const size_t resource = column(topdown, "r7000");
    for (const auto& [time, rows] : topdown["data"].items()) {
        for (const auto& row : rows) {
            EXPECT_TRUE(row[resource].is_null()) << time;
            EXPECT_EQ(row[column(topdown, "r7001")], 2000000);
        }
    }
}

TEST(SimulatedMachineRun, AMissingUncorePmuLeavesItsTableOutAndTheOthersGoOn) {
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    // The kernel lists no PA PMU although sysfs has the devices.
    json script = machine_script("OstrelT5G");
    script["machine"]["uncore"].erase("vexo_sicl10_pa0");
    script["machine"]["uncore"].erase("vexo_sicl30_pa0");
    const RunOutcome collect = collect_on_variant(tree, "OstrelT5G", script, out);
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    EXPECT_NE(collect.err.find("[WARNING] The PA table is left out: Invalid event: vexo_sicl10_pa0/config=0x5C/"),
              std::string::npos)
        << collect.err;
    const json result = json::parse(read_all(written(out, "_report.json")));
    EXPECT_FALSE(result["IO Metrics"].contains("PA"));
    EXPECT_TRUE(result["IO Metrics"].contains("PCIE"));
    EXPECT_EQ(result["Memory Access Metrics"]["DDRC"]["data"].size(), 2u);
    EXPECT_TRUE(result["CPU Metrics"].contains("Topdown"));
}

TEST(SimulatedMachineSwitch, IsRefusedWithoutTheDouble) {
    const std::string machine = (MACHINES / "OstrelT5B").string();
    struct Case {
        std::string machine;
        std::string library;
        std::string reason;
    };
    const Case cases[] = {
        {machine, "/nonexistent/libfakecorvo.so", "the PMU library test double is not at /nonexistent/libfakecorvo.so"},
        {(MACHINES / "no-such-type").string(), std::string(OSTPROF_BIN_DIR) + "/../lib/libfakecorvo.so",
         "no machine directory"},
        // A library of that name that is not the double.
        {machine, std::string(OSTPROF_BIN_DIR) + "/../lib/libvarnel.so", "libvarnel.so is not the PMU library test double"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        commands::RunTarget target;
        const auto why = simulator::enter_simulated_machine(c.machine, c.library, target);
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
        EXPECT_FALSE(target.machine.is_simulated());
        EXPECT_EQ(target.machine.root(), "/");
        EXPECT_TRUE(target.pmu_libraries.program_default());
    }
    // The simulator stops instead of measuring the machine it runs on.
    TempTree tree;
    const RunOutcome run = testing::run_program(
        {std::string(OSTPROF_BIN_DIR) + "/ostprof-simulated", (MACHINES / "no-such-type").string(), "collect", "-d", "1"},
        testing::RunOptions{tree.root(), {}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot enter the simulated machine: no machine directory"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(SimulatedMachineSwitch, TheShippedProgramHasNoSimulationInIt) {
    // Neither the switch's variable nor the double's entry point is known to
    // the program that is installed; only the simulator has them.
    const auto contains = [](const fs::path& file, const std::string& text) {
        return read_all(file).find(text) != std::string::npos;
    };
    const fs::path shipped = fs::path(OSTPROF_BIN_DIR) / "ostprof";
    const fs::path simulator = fs::path(OSTPROF_BIN_DIR) / "ostprof-simulated";
    for (const char* text : {"OSTPROF_SIMULATED_MACHINE", "FakeCorvoSetScript", "pmu_script.json"}) {
        EXPECT_FALSE(contains(shipped, text)) << text;
    }
    EXPECT_TRUE(contains(simulator, "FakeCorvoSetScript"));
}

}  // namespace
}  // namespace ostprof
