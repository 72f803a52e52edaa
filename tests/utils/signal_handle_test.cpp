#include "utils/signal_handle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "collects/proc_tree.h"
#include "utils/exceptions.h"

namespace ostprof {
namespace {

using namespace std::chrono_literals;

constexpr int CAP_SYS_RESOURCE_BIT = 24;

// Waits up to two seconds for `cond`.
template <typename Cond>
bool eventually(Cond cond) {
    auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

class SignalTest : public ::testing::Test {
protected:
    void TearDown() override { signal_handler.reset(); }
};

TEST_F(SignalTest, CollectPhaseOnlySetsFlagsAndExitGuardSkips) {
    signal_handler.setup_collect_parse_handlers();
    int runs = 0;
    auto step = [&] {
        ++runs;
        return std::vector<int>{1, 2};
    };
    EXPECT_EQ(exit_guard("pmu_enable", step), (std::vector<int>{1, 2}));
    EXPECT_EQ(runs, 1);

    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));
    EXPECT_FALSE(signal_handler.sigquit_received());

    testing::DebugLogCapture log;
    EXPECT_TRUE(exit_guard("pmu_enable", step).empty());
    bool void_ran = false;
    exit_guard("pmu_disable", [&] { void_ran = true; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(void_ran);
    EXPECT_NE(log.text().find("[DEBUG] pmu_enable skipped due to CTRL + C.\n"), std::string::npos);
    EXPECT_NO_THROW(throw_if_save_interrupted());

    // Installing the handlers again (the parse phase) clears the flags.
    signal_handler.setup_collect_parse_handlers();
    EXPECT_FALSE(signal_handler.interrupted());
    ASSERT_EQ(::kill(::getpid(), SIGQUIT), 0);
    ASSERT_TRUE(eventually([] { return signal_handler.sigquit_received(); }));
    EXPECT_FALSE(signal_handler.sigint_received());
    EXPECT_TRUE(exit_guard("sleep", step).empty());
}

TEST_F(SignalTest, SavePhaseAbandonsTheSave) {
    signal_handler.setup_collect_parse_handlers();
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));

    signal_handler.setup_save_handlers();
    // The flags are left as they were, and no save is abandoned yet.
    EXPECT_TRUE(signal_handler.sigint_received());
    EXPECT_NO_THROW(throw_if_save_interrupted());

    for (int signum : {SIGQUIT, SIGINT}) {
        signal_handler.setup_save_handlers();
        ASSERT_EQ(::kill(::getpid(), signum), 0);
        ASSERT_TRUE(eventually([] { return signal_handler.save_interrupt_signal() != 0; }));
        EXPECT_EQ(signal_handler.save_interrupt_signal(), signum);
        try {
            throw_if_save_interrupted();
            ADD_FAILURE() << "no DataSavingError";
        } catch (const DataSavingError& e) {
            EXPECT_EQ(e.signum, signum);
            EXPECT_STREQ(e.what(), "Exit signal received during the data saving. The data will not be saved.");
        }
    }
}

struct FakePmuCollector {
    std::atomic<int> exits{0};
    void exit_parse() { ++exits; }
};

TEST_F(SignalTest, WatcherStopsTheCurrentParseOnInterrupt) {
    signal_handler.setup_collect_parse_handlers();
    FakePmuCollector first, second;
    SignalWatcher watcher;
    watcher.start();
    watcher.set_current_pmu_object(&first);
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(watcher.get_stop_flag());
    watcher.set_current_pmu_object(&second);
    ASSERT_EQ(::kill(::getpid(), SIGQUIT), 0);
    ASSERT_TRUE(eventually([&] { return watcher.get_stop_flag(); }));
    ASSERT_TRUE(eventually([&] { return second.exits.load() == 1; }));
    EXPECT_EQ(first.exits.load(), 0);
    auto t0 = std::chrono::steady_clock::now();
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(second.exits.load(), 1);
}

TEST_F(SignalTest, WatcherStopWithoutInterruptEndsPromptly) {
    signal_handler.setup_collect_parse_handlers();
    FakePmuCollector collector;
    auto t0 = std::chrono::steady_clock::now();
    {
        SignalWatcher watcher;
        watcher.start();
        watcher.set_current_pmu_object(&collector);
        watcher.stop();
        EXPECT_TRUE(watcher.get_stop_flag());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(collector.exits.load(), 0);
}

// Limit changes are made in a child process: without CAP_SYS_RESOURCE a
// lowered hard limit cannot be raised again, and the test process must keep
// its own limits. The child returns its failures as text.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string result = body();
        ssize_t ignored = ::write(fds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "child crashed";
    return out;
}

rlimit nofile() {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    return r;
}

std::string expect_limits(const char* when, rlim_t soft, rlim_t hard) {
    rlimit r = nofile();
    if (r.rlim_cur == soft && r.rlim_max == hard) return "";
    return fmt::format("{}: soft={} hard={}, wanted soft={} hard={}\n", when, r.rlim_cur, r.rlim_max, soft, hard);
}

bool has_sys_resource_capability() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_RESOURCE_BIT) & 1;
    return false;
}

TEST(UlimitManager, OrdinaryUserGetsTheHardLimitAsSoftLimitForTheScope) {
    EXPECT_EQ(in_child([] {
                  rlimit start = nofile();
                  start.rlim_cur = std::min<rlim_t>(start.rlim_max, 1024);
                  start.rlim_max = std::min<rlim_t>(start.rlim_max, 4096);
                  if (::setrlimit(RLIMIT_NOFILE, &start) != 0) return std::string("cannot set up limits");
                  std::string errors;
                  {
                      UlimitManager guard("/", false);
                      errors += expect_limits("inside", start.rlim_max, start.rlim_max);
                  }
                  errors += expect_limits("after", start.rlim_cur, start.rlim_max);
                  return errors;
              }),
              "");
}

TEST(UlimitManager, SuperuserTargetComesFromNrOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser case needs root";
    testing::ProcTree tree;
    tree.write("proc/sys/fs/nr_open", "200000\n");
    bool can_raise = has_sys_resource_capability();
    EXPECT_EQ(in_child([&] {
                  rlimit start{1024, 4096};
                  if (::setrlimit(RLIMIT_NOFILE, &start) != 0) return std::string("cannot set up limits");
                  std::string errors;
                  testing::DebugLogCapture log;
                  {
                      UlimitManager guard(tree.root(), true);
                      if (guard.root_target() != 199999) errors += "target not nr_open - 1\n";
                      if (can_raise) {
                          errors += expect_limits("inside", 199999, 199999);
                      } else {
                          // Without the capability to raise a hard limit the
                          // change fails, with a warning, and the run goes on.
                          errors += expect_limits("inside", 1024, 4096);
                          if (log.text().find("[WARNING] Setup ulimit failure: ") == std::string::npos)
                              errors += "no setup warning\n";
                      }
                  }
                  errors += expect_limits("after", 1024, 4096);
                  if (log.text().find("[DEBUG] Origin ulimit: soft=1024, hard=4096") == std::string::npos)
                      errors += "no origin line\n";
                  if (log.text().find("[DEBUG] Restored to original ulimit successfully: soft=1024, hard=4096") ==
                      std::string::npos)
                      errors += "no restore line\n";
                  return errors;
              }),
              "");
}

TEST(UlimitManager, MissingNrOpenMeansTenMillion) {
    testing::ProcTree empty;
    EXPECT_EQ(in_child([&] {
                  std::string errors;
                  testing::DebugLogCapture log;
                  rlimit start = nofile();
                  {
                      UlimitManager guard(empty.root(), true);
                      if (guard.root_target() != 10000000) errors += "target not 10000000\n";
                  }
                  errors += expect_limits("after", start.rlim_cur, start.rlim_max);
                  if (log.text().find("[DEBUG] System file /proc/sys/fs/nr_open not found (unsupported system?)") ==
                      std::string::npos)
                      errors += "no missing-file line\n";
                  return errors;
              }),
              "");
}

TEST(OOMGuard, ThresholdChoice) {
    struct Case {
        const char* meminfo;
        double configured, expected;
    };
    std::vector<Case> cases = {
        {"MemTotal: 16777216 kB\n", 0, 1.6},         // 10 % of 16 GB
        {"MemTotal: 524288000 kB\n", 0, 10.0},       // 500 GB: capped at 10 GB
        {"MemFree: 1 kB\n", 0, 1.0},                 // no total
        {"MemTotal: 16777216 kB\n", 500, 500.0},     // configured
    };
    for (const Case& c : cases) {
        testing::ProcTree tree;
        tree.write("proc/meminfo", c.meminfo);
        OOMGuard guard(c.configured, 1, tree.root(), false);
        EXPECT_DOUBLE_EQ(guard.threshold_gb(), c.expected) << c.meminfo;
    }
}

TEST_F(SignalTest, LowMemoryGuardInterruptsItsOwnProcessEverySecondUntilStopped) {
    signal_handler.setup_collect_parse_handlers();
    testing::DebugLogCapture log;
    {
        // Far more than this machine has available.
        OOMGuard guard(1000000, 0.05);
        ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));
        signal_handler.setup_collect_parse_handlers();
        ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));  // and again
        auto t0 = std::chrono::steady_clock::now();
        guard.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1100ms);
    }
    signal_handler.setup_collect_parse_handlers();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(signal_handler.sigint_received());
    std::string text = log.text();
    EXPECT_NE(text.find("[ERROR] Low memory detected ("), std::string::npos);
    EXPECT_NE(text.find(" GB left). Stopping process with Ctrl+C singal.\n"), std::string::npos);
}

TEST_F(SignalTest, LowMemoryGuardQuietWithEnoughMemoryOrUnreadableMemory) {
    signal_handler.setup_collect_parse_handlers();
    testing::ProcTree tree;
    tree.write("proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 8388608 kB\n");  // 8 GB left, threshold 1.6
    testing::ProcTree broken;
    broken.write("proc/meminfo", "MemTotal: 16777216 kB\n");  // no MemAvailable: every check skipped
    {
        OOMGuard enough(0, 0.02, tree.root());
        OOMGuard unreadable(100, 0.02, broken.root());
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(signal_handler.sigint_received());
    // A fixture with 0.5 GB available against a 1 GB floor does interrupt.
    tree.write("proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 524288 kB\n");
    testing::DebugLogCapture log;
    OOMGuard low(1, 0.02, tree.root());
    ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));
    low.stop();
    EXPECT_NE(log.text().find("[ERROR] Low memory detected (0.50 GB left). Stopping process with Ctrl+C singal."),
              std::string::npos);
}

TEST(Progressor, OverwritesItsLineInPlace) {
    std::ostringstream out;
    Progressor progress(2, out);
    progress.start_main_task("micro data", 2);
    progress.update_sub_progress();
    progress.update_sub_progress();
    progress.update_sub_progress();  // never beyond the total
    progress.start_main_task("spe", 1);
    progress.update_sub_progress();
    progress.finish_progress();
    const std::string a = "Progress: 1/2 | Sub-progress(micro data): 1/2.";
    const std::string b = "Progress: 1/2 | Sub-progress(micro data): 2/2.";
    const std::string c = "Progress: 2/2 | Sub-progress(spe): 1/1.";
    EXPECT_EQ(out.str(), "\r" + a + "\r" + b + "\r" + b + "\r" + c + std::string(b.size() - c.size(), ' ') + "\n");
}

}  // namespace
}  // namespace ostprof
