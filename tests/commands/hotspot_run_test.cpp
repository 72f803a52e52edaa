// Hotspots measured for real on this machine, through the executable as a
// user runs it, on a program whose profile is known (hotspot_workload: about
// 80 % of its CPU time in hot_heavy_work under heavy_caller and 20 % in
// hot_light_work under light_caller; or asleep in sleepy_wait under
// wait_caller). The machine is shared and loaded, so the program is
// preempted often and also has off-CPU samples: its on-CPU shares are
// compared with the truth, within 5 points.
#include <fcntl.h>
#include <sched.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "report/hotspot_processor.h"
#include "report/result_file.h"
#include "support/capture.h"
#include "support/program_run.h"
#include "support/xlsx_reader.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kWorkload = std::string(OSTPROF_BIN_DIR) + "/hotspot_workload";

using testing::ProgramRun;

// Runs a program with a 200-column terminal; kills it after `timeout`
// seconds.
ProgramRun run_program(const std::vector<std::string>& argv, const fs::path& dir, double timeout) {
    return testing::run_program(argv, {dir, {{"COLUMNS", "200"}}, timeout});
}

std::vector<std::string> ostprof(const std::vector<std::string>& args) { return testing::ostprof_argv(args); }

std::optional<fs::path> find_file(const fs::path& dir, const std::string& suffix) {
    const auto found = testing::files_ending(dir, suffix);
    if (found.empty()) return std::nullopt;
    return found.front();
}

class ThisMachineHotspotRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "sampling other processes needs root";
        // Hotspot sampling alone, at the highest rate, so that a few seconds
        // give enough samples.
        config_ = tree_.write("config.yaml",
                              "micro:\n  enabled: false\nspe:\n  enabled: false\n"
                              "hotspot:\n  enabled: true\n  pmu_attr:\n    sample_rate: 500\n");
        fs::create_directories(tree_.path("out"));
    }

    ResultDocument load_result() {
        const auto path = find_file(tree_.path("out"), "_report.json");
        if (!path) throw std::runtime_error("collect wrote no result file");
        return *DataLoader::load_json_data(path->string());
    }

    platform_test::TempTree tree_;
    fs::path config_;
};

int64_t on_cpu_count(const std::vector<std::pair<report::HotspotKey, int64_t>>& counts, const std::string& function,
                     int64_t* total = nullptr) {
    int64_t count = 0;
    if (total) *total = 0;
    for (const auto& [key, n] : counts) {
        if (key.function_type != "on-cpu") continue;
        if (total) *total += n;
        if (key.function_name == function) count += n;
    }
    return count;
}

TEST_F(ThisMachineHotspotRun, ALaunchedProgramIsRankedWithItsTrueSharesAndCallersEvenAfterItExited) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an instrumented workload spends its samples in the thread sanitizer's runtime";
#endif
    // A fixed amount of work (about 3 s of CPU time); the collection runs
    // until the program has ended, so its symbols are resolved after it is
    // gone.
    const ProgramRun collect = run_program(ostprof({"collect", "-i", "1", "-c", config_.string(), "-o",
                                                    tree_.path("out").string(), kWorkload, "work", "160"}),
                                           tree_.root(), 600);
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    // The terminal section at the end of collect names the program's functions.
    EXPECT_THAT(collect.out, HasSubstr("Hotspot Summary Data (Application level)"));
    EXPECT_THAT(collect.out, HasSubstr("hot_heavy_work"));

    const ResultDocument doc = load_result();
    const auto series = report::HotSpotProcessor::process_hotspot_data(doc, CommandOptions(doc));
    ASSERT_TRUE(series.has_value());
    const report::HotspotProcessor processor(series->records, 200);
    const auto counts = processor.summary_filter_count();
    int64_t on_total = 0;
    const int64_t heavy = on_cpu_count(counts, "hot_heavy_work", &on_total);
    const int64_t light = on_cpu_count(counts, "hot_light_work");
    ASSERT_GT(on_total, 0);
    const double heavy_share = static_cast<double>(heavy) / static_cast<double>(on_total);
    const double light_share = static_cast<double>(light) / static_cast<double>(on_total);
    EXPECT_NEAR(heavy_share, 0.80, 0.05);
    EXPECT_NEAR(light_share, 0.20, 0.05);

    // Ranked in that order: on the CPU the heavy function comes first, and
    // it stays ahead with its preempted time counted too.
    const auto top = processor.top_functions();
    std::vector<std::string> on_cpu_order;
    for (const auto& f : top) {
        if (f.key.function_type == "on-cpu") on_cpu_order.push_back(f.key.function_name);
    }
    ASSERT_GE(on_cpu_order.size(), 2u);
    EXPECT_EQ(on_cpu_order[0], "hot_heavy_work");
    EXPECT_EQ(on_cpu_order[1], "hot_light_work");
    const report::HotspotFunctionCounts by_label = processor.diff_interface();
    std::string heavy_label, light_label;
    for (const auto& [label, n] : by_label.counts) {
        if (label.rfind("hot_heavy_work@", 0) == 0) heavy_label = label;
        if (label.rfind("hot_light_work@", 0) == 0) light_label = label;
    }
    EXPECT_GT(by_label.count_of(heavy_label), by_label.count_of(light_label));

    // Nearly all of each function's time is reached through its own caller,
    // which main called.
    for (const auto& [function, caller] :
         {std::pair<std::string, std::string>{"hot_heavy_work", "heavy_caller@"}, {"hot_light_work", "light_caller@"}}) {
        SCOPED_TRACE(function);
        const auto it = std::find_if(top.begin(), top.end(), [&](const report::HotspotTopFunction& f) {
            return f.key.function_name == function && f.key.function_type == "on-cpu";
        });
        ASSERT_NE(it, top.end());
        EXPECT_THAT(it->key.module_name, ::testing::EndsWith("/hotspot_workload"));
        int64_t through_caller = 0;
        for (const auto& stack : it->stacks) {
            if (stack.stack.size() >= 2 && stack.stack[0].rfind(caller, 0) == 0 &&
                stack.stack[1].rfind("main@", 0) == 0) {
                through_caller += stack.count;
            }
        }
        EXPECT_GE(static_cast<double>(through_caller), 0.95 * static_cast<double>(it->count));
    }

    // The report with a flame graph: the workbook's hotspot sheets and the
    // two files, whose widest sampled frames are the two functions.
    const ProgramRun report = run_program(ostprof({"report", "-i", find_file(tree_.path("out"), "_report.json")->string(),
                                            "-o", tree_.path("out").string(), "--flamegraph"}),
                                   tree_.root(), 240);
    ASSERT_EQ(report.status, 0) << report.out << report.err;
    EXPECT_THAT(report.out, HasSubstr("hot_heavy_work"));
    const auto workbook = find_file(tree_.path("out"), "_report.xlsx");
    ASSERT_TRUE(workbook.has_value());
    const auto sheets = testing::XlsxReader(workbook->string()).sheet_names();
    for (const char* sheet : {"Hotspot Summary", "Hotspot Time", "Hotspot Time Callstack"}) {
        EXPECT_NE(std::find(sheets.begin(), sheets.end(), sheet), sheets.end()) << sheet;
    }
    const auto svg = find_file(tree_.path("out"), "_flamegraph.svg");
    const auto folded = find_file(tree_.path("out"), "_hotspot.folded");
    ASSERT_TRUE(svg.has_value());
    ASSERT_TRUE(folded.has_value());
    // Sum the folded counts per sampled frame of on-CPU stacks.
    std::map<std::string, int64_t> leaves;
    std::istringstream lines(testing::read_file(folded->string()));
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.rfind(' ');
        const std::string stack = line.substr(0, blank);
        if (stack.find("[off-cpu]") != std::string::npos) continue;
        const std::string leaf = stack.substr(stack.rfind(';') + 1);
        leaves[leaf.substr(0, leaf.find('@'))] += std::stoll(line.substr(blank + 1));
        if (leaf.rfind("hot_heavy_work@", 0) == 0) {
            EXPECT_THAT(stack, HasSubstr(";main@")) << line;
        }
    }
    std::vector<std::pair<int64_t, std::string>> widest;
    for (const auto& [leaf, n] : leaves) widest.emplace_back(n, leaf);
    std::sort(widest.rbegin(), widest.rend());
    ASSERT_GE(widest.size(), 2u);
    EXPECT_EQ(widest[0].second, "hot_heavy_work");
    EXPECT_EQ(widest[1].second, "hot_light_work");
    EXPECT_THAT(testing::read_file(svg->string()), HasSubstr("data-n=\"hot_heavy_work\""));
}

TEST_F(ThisMachineHotspotRun, ASleepingProcessShowsItsWaitingFunctionOffTheCpu) {
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::execl(kWorkload.c_str(), kWorkload.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Let it reach its sleep loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProgramRun collect = run_program(ostprof({"collect", "-d", "3", "-i", "1", "-p", std::to_string(sleeper), "-c",
                                             config_.string(), "-o", tree_.path("out").string()}),
                                    tree_.root(), 240);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;

    const ResultDocument doc = load_result();
    const auto series = report::HotSpotProcessor::process_hotspot_data(doc, CommandOptions(doc));
    ASSERT_TRUE(series.has_value());
    const auto top = report::HotspotProcessor(series->records, 200).top_functions();
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top[0].key.function_name, "sleepy_wait");
    EXPECT_EQ(top[0].key.function_type, "off-cpu");
    ASSERT_FALSE(top[0].stacks.empty());
    const auto& stack = top[0].stacks[0].stack;
    ASSERT_GE(stack.size(), 2u);
    EXPECT_THAT(stack[0], ::testing::StartsWith("wait_caller@"));
    EXPECT_THAT(stack[1], ::testing::StartsWith("main@"));
    EXPECT_THAT(collect.out, HasSubstr("off-cpu"));

    // It slept through the whole run: its off-CPU time is the time of the
    // three slices (with the hotspot collector alone, each slice is the
    // interval), not only the part before the end of the slice in which it
    // went to sleep.
    int64_t off_total = 0;
    for (const auto& [key, n] : report::HotspotProcessor(series->records, 200).summary_filter_count()) {
        if (key.function_type == "off-cpu") off_total += n;
    }
    if (doc.hotspot_unit == "ns") {
        EXPECT_NEAR(static_cast<double>(off_total) / 1e9, 3.0, 0.3);
    } else {
        EXPECT_EQ(doc.hotspot_unit, "cycles");
    }
    EXPECT_THAT(collect.out, HasSubstr(doc.hotspot_unit));
}

// Two busy loops on CPU 0 beside a program that never blocks, launched
// through a wrapper that execs it there: the program waits for the core most
// of the time, which is not off-CPU time; and its exec happens whenever the
// busy core lets it, mostly outside a slice, yet its functions and its
// command are resolved.
TEST_F(ThisMachineHotspotRun, APreemptedProgramLaunchedThroughAWrapperIsOnTheCpuAndResolved) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an instrumented workload spends its samples in the thread sanitizer's runtime";
#endif
    if (::access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is not installed";
    std::vector<pid_t> burners;
    for (int i = 0; i < 2; ++i) {
        const pid_t p = ::fork();
        if (p == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            ::sched_setaffinity(0, sizeof set, &set);
            volatile unsigned long n = 0;
            for (;;) n = n + 1;
        }
        burners.push_back(p);
    }
    const ProgramRun collect =
        run_program(ostprof({"collect", "-d", "4", "-i", "1", "-c", config_.string(), "-o", tree_.path("out").string(),
                             "/usr/bin/taskset", "-c", "0", kWorkload, "busy", "30"}),
                    tree_.root(), 240);
    for (pid_t p : burners) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    ASSERT_EQ(collect.status, 0) << collect.out << collect.err;
    const ResultDocument doc = load_result();
    const auto series = report::HotSpotProcessor::process_hotspot_data(doc, CommandOptions(doc));
    ASSERT_TRUE(series.has_value());
    const report::HotspotProcessor processor(series->records, 200);
    int64_t on = 0, off = 0, unresolved = 0;
    for (const auto& [key, n] : processor.summary_filter_count()) {
        (key.function_type == "off-cpu" ? off : on) += n;
        if (key.function_name.rfind("0x", 0) == 0 || key.module_name == "[unknown]") unresolved += n;
    }
    ASSERT_GT(on, 0);
    EXPECT_LT(static_cast<double>(off), 0.05 * static_cast<double>(on + off));
    EXPECT_LT(static_cast<double>(unresolved), 0.05 * static_cast<double>(on + off));
    EXPECT_GT(on_cpu_count(processor.summary_filter_count(), "hot_heavy_work"), on / 2);
    bool command_seen = false;
    for (const HotspotRecord& record : doc.hotspot) {
        for (const HotspotEntry& e : record.entries) {
            if (e.function == "hot_heavy_work") {
                EXPECT_EQ(e.command, "hotspot_workloa") << "the exec'd program's command name (15 characters)";
                command_seen = true;
            }
        }
    }
    EXPECT_TRUE(command_seen);
}

}  // namespace
}  // namespace ostprof
