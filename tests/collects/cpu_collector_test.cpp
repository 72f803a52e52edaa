#include "collects/cpu_collector.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <fstream>
#include <thread>

#include "collects/proc_tree.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using testing::column;
using testing::header_of;
using testing::ProcTree;
using testing::sample_pair;
using DN = DataNameConstants;

void expect_doubles(const Row& row, const std::vector<double>& expected, size_t first = 1) {
    ASSERT_EQ(row.size(), expected.size() + first);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(row[first + i].is_double()) << "column " << first + i;
        EXPECT_EQ(row[first + i].as_double(), expected[i]) << "column " << first + i;
    }
}

class CpuCollectorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (CpuCollector().clk_tck() != 100) GTEST_SKIP() << "fixtures are written for 100 clock ticks per second";
    }
    ProcTree tree;
};

TEST_F(CpuCollectorFixture, SystemSharesOf64CpusWithOneBusyCpu) {
    CpuCollector collector(std::nullopt, tree.root());
    MacroData data = sample_pair(collector, tree);

    const Table& pct = data.at(DN::CPU_PERCENTAGE);
    EXPECT_EQ(header_of(pct), (std::vector<std::string>{"time", "%user", "%nice", "%system", "%idle", "%iowait",
                                                         "%irq", "%softirq", "%steal", "%guest", "%guest_nice"}));
    ASSERT_EQ(pct.size(), 2u);
    EXPECT_EQ(pct[1][0].as_double(), 1002.0);
    // One CPU busy in user mode for the whole 2 s: 100 % of one CPU over 64
    // CPUs is 1.5625, a tie that goes to the even 1.56; idle 6200 % / 64 =
    // 96.875 goes up to the even 96.88.
    expect_doubles(pct[1], {1.56, 0.0, 0.78, 96.88, 0.02, 0.0, 0.01, 0.0, 0.0, 0.0});

    const Table& stat = data.at(DN::CPU_STATUS);
    EXPECT_EQ(header_of(stat), (std::vector<std::string>{"time", "ctx_switches/s", "interrupts/s", "soft_interrupts/s"}));
    ASSERT_EQ(stat.size(), 2u);
    // 2469 / 2 = 1234.5 -> 1234.0, 1001 / 2 = 500.5 -> 500.0, 7 / 2 = 3.5 -> 4.0:
    // rates rounded to 0 decimals stay decimals.
    expect_doubles(stat[1], {1234.0, 500.0, 4.0});

    const Table& load = data.at(DN::LOAD_AVERAGE);
    EXPECT_EQ(header_of(load), (std::vector<std::string>{"time", "recent 1 min", "recent 5 min", "recent 15 min"}));
    expect_doubles(load.at(1), {2.75, 1.0, 0.1});

    // No cpufreq directories: the mean of the cpuinfo values, min and max 0.0.
    const Table& freq = data.at(DN::CPU_FREQUENCY);
    EXPECT_FALSE(collector.uses_cpufreq());
    expect_doubles(freq.at(1), {2500.25, 0.0, 0.0});
}

TEST_F(CpuCollectorFixture, FirstSampleHasSnapshotsButNoRates) {
    CpuCollector collector(std::nullopt, tree.root());
    tree.load("proc_pair/a");
    MacroData data = collector.collect();
    EXPECT_EQ(data.at(DN::CPU_PERCENTAGE).size(), 1u);
    EXPECT_EQ(data.at(DN::CPU_STATUS).size(), 1u);
    EXPECT_EQ(data.at(DN::LOAD_AVERAGE).size(), 2u);
    EXPECT_EQ(data.at(DN::CPU_FREQUENCY).size(), 2u);
}

TEST_F(CpuCollectorFixture, ProcessWithBlanksAndParenthesesInItsNameUsingFourCpus) {
    CpuCollector collector(4242, tree.root());
    MacroData data = sample_pair(collector, tree);

    const Table& pct = data.at(DN::CPU_PERCENTAGE);
    EXPECT_EQ(header_of(pct), (std::vector<std::string>{"time", "%usr", "%system", "%guest", "%wait", "%CPU"}));
    ASSERT_EQ(pct.size(), 2u);
    // 800 ticks of user time in 2 s is four CPUs: 400, not divided by the CPU
    // count nor capped. The 100 guest ticks are part of the user ticks, so
    // they do not add to %CPU again. Each of the two threads waited 1 s on a
    // run queue: 2 s in 2 s is 100 (the process's own schedstat holds the
    // main thread only and would say 50).
    expect_doubles(pct[1], {400.0, 0.0, 50.0, 100.0, 400.0});

    const Table& stat = data.at(DN::CPU_STATUS);
    EXPECT_EQ(header_of(stat), (std::vector<std::string>{"time", "cswch/s", "nvcswch/s"}));
    ASSERT_EQ(stat.size(), 2u);
    // Summed over both threads: voluntary +30, involuntary +5 (2.5 -> 2.0).
    expect_doubles(stat[1], {15.0, 2.0});
}

TEST_F(CpuCollectorFixture, LaunchedWorkloadCoversItsWholeProcessTree) {
    // workload_tree over 2 s (see ProcessTree tests for its shape): the
    // workload 500 (sh) barely runs; its child 501 (two threads) runs and
    // reaps 503, a new child 504 appears, 505 is adopted by init.
    tree.load("proc_pair/a");
    CpuCollector whole(500, tree.root(), ProcessScope::Tree);
    CpuCollector alone(500, tree.root());
    EXPECT_EQ(whole.scope(), ProcessScope::Tree);
    EXPECT_EQ(alone.scope(), ProcessScope::Process);
    testing::FakeClock clock;
    whole.set_clock(clock.fn());
    alone.set_clock(clock.fn());
    tree.load("workload_tree/a");
    EXPECT_EQ(whole.collect().at(DN::CPU_PERCENTAGE).size(), 1u);
    alone.collect();
    tree.load("workload_tree/b");
    clock.set(1002.0);
    MacroData all = whole.collect();
    MacroData one = alone.collect();

    const Table& pct = all.at(DN::CPU_PERCENTAGE);
    EXPECT_EQ(header_of(pct), (std::vector<std::string>{"time", "%usr", "%system", "%guest", "%wait", "%CPU"}));
    ASSERT_EQ(pct.size(), 2u);
    // User ticks gained: 500 +2, 501 +150 of its own, 503 +30 up to its
    // exit (501's children time grew by all its 80, of which 50 were
    // counted before), 504 +20 (new), 505 +20 (adopted, still counted):
    // 222 ticks in 2 s = 111 %. System: 1 + 10 + 5 + 4 = 20 ticks = 10 %.
    // Guest: 501's 40 ticks. Run-queue wait over all live threads:
    // 0.1 + 0.5 + 0.2 + 0.1 (new 504) + 0.1 = 1 s = 50 %; the ended 503's
    // wait is gone with it.
    expect_doubles(pct[1], {111.0, 10.0, 20.0, 50.0, 121.0});
    // Voluntary 10 + 40 + 20 + 6 + 4 = 80, involuntary 2 + 4 + 2 = 8; the
    // switches of the ended 503 do not pull the sums down.
    expect_doubles(all.at(DN::CPU_STATUS).at(1), {40.0, 4.0});

    // -p follows the named process alone.
    expect_doubles(one.at(DN::CPU_PERCENTAGE).at(1), {1.0, 0.5, 0.0, 5.0, 1.5});
    expect_doubles(one.at(DN::CPU_STATUS).at(1), {5.0, 1.0});

    // Once the workload is gone the process tables are header only.
    tree.remove("proc/500");
    clock.set(1004.0);
    MacroData gone = whole.collect();
    EXPECT_EQ(gone.at(DN::CPU_PERCENTAGE).size(), 1u);
    EXPECT_EQ(gone.at(DN::CPU_STATUS).size(), 1u);
}

TEST(ThisMachineCpuCollector, ProcessThatEndsGivesHeaderOnlyAndReleasesItsFiles) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    CpuCollector collector(static_cast<int>(child));
    collector.collect();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MacroData alive = collector.collect();
    EXPECT_EQ(alive.at(DN::CPU_PERCENTAGE).size(), 2u);
    EXPECT_GT(collector.open_file_count(), 0u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    testing::DebugLogCapture log;
    MacroData gone = collector.collect();
    EXPECT_EQ(gone.at(DN::CPU_PERCENTAGE).size(), 1u);
    EXPECT_EQ(gone.at(DN::CPU_STATUS).size(), 1u);
    EXPECT_EQ(gone.at(DN::LOAD_AVERAGE).size(), 2u);
    // Nothing above debug for a process that ended.
    EXPECT_EQ(log.text().find("[WARNING]"), std::string::npos) << log.text();
    // The descriptors of the ended process are dropped.
    size_t after = collector.open_file_count();
    collector.collect();
    EXPECT_EQ(collector.open_file_count(), after);
}

TEST_F(CpuCollectorFixture, StatBeyondTheFirst32KiBIsStillRead) {
    // A machine with thousands of interrupt lines has an intr line far
    // longer than 32 KiB; ctxt and softirq come after it.
    auto stat = [](long ctxt, long intr, long soft) {
        std::string s = "cpu  1 2 3 4 5 6 7 8 0 0\nintr " + std::to_string(intr);
        for (int i = 0; i < 20000; ++i) s += " 0";
        s += "\nctxt " + std::to_string(ctxt) + "\nbtime 1\nsoftirq " + std::to_string(soft) + " 1 2\n";
        return s;
    };
    tree.write("sys/devices/system/cpu/online", "0\n");
    tree.write("proc/stat", stat(1000, 50, 10));
    CpuCollector collector(std::nullopt, tree.root());
    testing::FakeClock clock;
    collector.set_clock(clock.fn());
    collector.collect();
    tree.write("proc/stat", stat(1600, 250, 30));
    clock.set(1002.0);
    const Table table = collector.collect().at(DN::CPU_STATUS);
    ASSERT_EQ(table.size(), 2u);
    expect_doubles(table[1], {300.0, 100.0, 10.0});
}

struct FreqCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool header_only;
    std::vector<double> expected;
};

TEST_F(CpuCollectorFixture, FrequencySources) {
    auto policy = [](int n, const char* cur, const char* min, const char* max) {
        std::string d = "sys/devices/system/cpu/cpufreq/policy" + std::to_string(n) + "/";
        return std::vector<std::pair<std::string, std::string>>{
            {d + "scaling_cur_freq", cur}, {d + "scaling_min_freq", min}, {d + "scaling_max_freq", max}};
    };
    auto join = [](std::initializer_list<std::vector<std::pair<std::string, std::string>>> parts) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::string arm_cpuinfo = "processor\t: 0\nBogoMIPS\t: 200.00\n\nprocessor\t: 1\nBogoMIPS\t: 200.00\n";
    const std::string two_mhz = "processor\t: 0\ncpu MHz\t\t: 2999.500\n\nprocessor\t: 1\nCPU MHz\t: 1000.5\n";
    std::vector<FreqCase> cases = {
        {"policies in kHz, no cpuinfo frequency",
         join({policy(0, "2000000\n", "1000000\n", "3000000\n"), policy(1, "2300000\n", "1200000\n", "3000000\n"),
               {{"proc/cpuinfo", arm_cpuinfo}}}),
         false,
         {2150.0, 1100.0, 3000.0}},
        {"as many cpuinfo values as policies: cpuinfo MHz unscaled",
         join({policy(0, "2000000\n", "1000000\n", "3000000\n"), policy(1, "2300000\n", "1000000\n", "3000000\n"),
               {{"proc/cpuinfo", two_mhz}}}),
         false,
         {2000.0, 1000.0, 3000.0}},
        {"cpuinfo_cur_freq when scaling_cur_freq is missing",
         join({{{"sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq", "1500000\n"},
                {"sys/devices/system/cpu/cpufreq/policy0/scaling_min_freq", "1000000\n"},
                {"sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "2000000\n"}},
               {{"proc/cpuinfo", arm_cpuinfo}}}),
         false,
         {1500.0, 1000.0, 2000.0}},
        {"per-CPU cpufreq directories",
         {{"sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1800000\n"},
          {"sys/devices/system/cpu/cpu0/cpufreq/scaling_min_freq", "800000\n"},
          {"sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "2600000\n"},
          {"proc/cpuinfo", arm_cpuinfo}},
         false,
         {1800.0, 800.0, 2600.0}},
        {"a policy with a zero minimum drops all entries",
         join({policy(0, "2000000\n", "1000000\n", "3000000\n"), policy(1, "2300000\n", "0\n", "3000000\n"),
               {{"proc/cpuinfo", arm_cpuinfo}}}),
         true,
         {}},
        {"no cpufreq and no cpuinfo frequency", {{"proc/cpuinfo", arm_cpuinfo}}, true, {}},
    };
    for (const FreqCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcTree t;
        for (auto& [path, content] : c.files) t.write(path, content);
        CpuCollector collector(std::nullopt, t.root());
        const Table freq = collector.collect().at(DN::CPU_FREQUENCY);
        EXPECT_EQ(header_of(freq), (std::vector<std::string>{"time", "current(MHz)", "min(MHz)", "max(MHz)"}));
        if (c.header_only) {
            EXPECT_EQ(freq.size(), 1u);
        } else {
            ASSERT_EQ(freq.size(), 2u);
            expect_doubles(freq[1], c.expected);
        }
    }
}

TEST(ThisMachineCpuCollector, SystemAndOwnProcessOnThisMachine) {
    // A fresh test process may not have been switched out yet, and a process
    // without any context switch has no switch rate to report: block once so
    // the first sample has a count to start from.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CpuCollector system;
    CpuCollector self(static_cast<int>(::getpid()));
    system.collect();
    auto t0 = std::chrono::steady_clock::now();
    self.collect();
    // Keep one CPU busy in this process between the samples: 500 ms of CPU
    // time, however long the machine's load makes that take. The kernel
    // counts CPU time in ticks, so the shares of a short window add up to
    // 100 only within a tick per CPU: 2 % at 100 ticks a second here.
    std::thread busy([] {
        auto cpu = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
        };
        double start = cpu();
        while (cpu() - start < 0.5) {
        }
    });
    busy.join();
    MacroData sys = system.collect();
    MacroData own = self.collect();
    // Longer than the collector's own interval between its two samples.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const Table& pct = sys.at(DN::CPU_PERCENTAGE);
    ASSERT_EQ(pct.size(), 2u);
    double total = 0;
    for (size_t i = 1; i < pct[1].size(); ++i) {
        double v = pct[1][i].as_double();
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 100.0);
        if (i <= 8) total += v;  // %guest and %guest_nice are inside %user and %nice
    }
    EXPECT_NEAR(total, 100.0, 5.0);
    EXPECT_EQ(sys.at(DN::LOAD_AVERAGE).size(), 2u);

    const Table& proc = own.at(DN::CPU_PERCENTAGE);
    ASSERT_EQ(proc.size(), 2u);
    // At least the busy thread's share, less one clock tick of rounding.
    EXPECT_GT(proc[1][column(proc, "%CPU")].as_double(), (0.5 - 0.02) / elapsed * 100);
    EXPECT_EQ(own.at(DN::CPU_STATUS).size(), 2u);
}

// Reads the CPU time the members of `tree` have used, in seconds, from the
// scheduler's nanosecond run times (a clock other than the tick counts the
// collector reads).
double run_time_of(ProcessTree& tree) {
    tree.refresh();
    double total = 0;
    for (const TreeProcess& p : tree.members()) {
        std::ifstream in("/proc/" + std::to_string(p.pid) + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    return total;
}

TEST(ThisMachineCpuCollector, LaunchedShellWhoseChildBurnsACore) {
    // The workload is a shell that starts a busy child and waits: the shell
    // itself uses next to no CPU.
    pid_t root = ::fork();
    ASSERT_GE(root, 0);
    if (root == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", "sh -c 'while :; do :; done' & p=$!; sleep 1.5; kill $p; wait", nullptr);
        ::_exit(127);
    }
    ::setpgid(root, root);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{root};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    CpuCollector whole(static_cast<int>(root), "/", ProcessScope::Tree);
    CpuCollector alone(static_cast<int>(root));
    ProcessTree reference(static_cast<int>(root));
    auto wall = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    double w0 = wall(), r0 = run_time_of(reference);
    whole.collect();
    alone.collect();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    MacroData all = whole.collect();
    MacroData one = alone.collect();
    double used = (run_time_of(reference) - r0) / (wall() - w0) * 100;

    const Table& tree_pct = all.at(DN::CPU_PERCENTAGE);
    const Table& own_pct = one.at(DN::CPU_PERCENTAGE);
    ASSERT_EQ(tree_pct.size(), 2u);
    ASSERT_EQ(own_pct.size(), 2u);
    double tree_cpu = tree_pct[1][column(tree_pct, "%CPU")].as_double();
    double own_cpu = own_pct[1][column(own_pct, "%CPU")].as_double();
    // A whole core on an idle machine; on a busy one the child's actual
    // share, which must be large enough to tell the two views apart.
    if (used < 10.0) GTEST_SKIP() << "the busy child got only " << used << " % of a core on this loaded machine";
    EXPECT_NEAR(tree_cpu, used, std::max(5.0, used * 0.2));
    EXPECT_LT(own_cpu, std::min(5.0, used / 2));
}

}  // namespace
}  // namespace ostprof
