/*
 * Tests two guards that act on the whole process: UlimitManager, which changes the open-file limit
 * for a scope, and OOMGuard, which watches available memory and sends the process SIGINT when it
 * runs low. Limit tests run inside a forked child and report failures as text, where an empty
 * string means success. Memory tests run in the test process itself, so the signal handlers have
 * to be installed before a guard that may fire. Fixture trees stand in for /proc where a test
 * needs fixed values.
 */
#include "utils/resource_guards.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "collects/proc_tree.h"
#include "support/eventually.h"
#include "utils/signal_handle.h"

namespace ostprof {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Position of this capability in the CapEff mask, used as a shift count in
// has_sys_resource_capability().
constexpr int CAP_SYS_RESOURCE_BIT = 24;

class LowMemoryGuard : public ::testing::Test {
protected:
    // The handler object is shared by the whole process. TearDown also runs after a failed ASSERT
    // has left a test early, so the reset is not skipped.
    void TearDown() override { signal_handler.reset(); }
};

// Limit changes are made in a child process: without CAP_SYS_RESOURCE a
// lowered hard limit cannot be raised again, and the test process must keep
// its own limits. The child returns its failures as text.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // The child gets a copy of the memory, so lambdas may capture by reference, but what they
    // change is not seen by the parent. The pipe is the way back.
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        // The body must return its findings: a gtest failure recorded here would be lost, as the
        // child leaves through _exit() without returning to the test runner.
        std::string result = body();
        ssize_t ignored = ::write(fds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading goes on until end of file, which comes only once every write end is closed; that is
    // why the parent closes its own first. Waiting for the child comes after, since a child
    // blocked on a full pipe would never exit.
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal may have sent no text, which would look like success, so it is
    // reported separately.
    if (!WIFEXITED(status)) return "child crashed";
    return out;
}

rlimit nofile() {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    return r;
}

// Returns an empty string on a match, so callers can append the result unconditionally; the label
// tells which check failed.
std::string expect_limits(const char* when, rlim_t soft, rlim_t hard) {
    rlimit r = nofile();
    if (r.rlim_cur == soft && r.rlim_max == hard) return "";
    return fmt::format("{}: soft={} hard={}, wanted soft={} hard={}\n", when, r.rlim_cur, r.rlim_max, soft, hard);
}

// Reads the effective capabilities as a hexadecimal mask; stoull skips the blank after the colon.
// A mask of 1000000 hex shifted right by 24 leaves 1, so the answer is true. If the line is absent
// the answer is false.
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
                  // Makes the soft limit lower than the hard one, usually 1024 against 4096, so
                  // that raising it is visible. Taking the minimum keeps the request within the
                  // present hard limit, which an ordinary user may not exceed.
                  start.rlim_cur = std::min<rlim_t>(start.rlim_max, 1024);
                  start.rlim_max = std::min<rlim_t>(start.rlim_max, 4096);
                  if (::setrlimit(RLIMIT_NOFILE, &start) != 0) return std::string("cannot set up limits");
                  std::string errors;
                  {
                      UlimitManager guard("/", false);
                      // Inside the scope both values equal the hard limit; afterwards the soft one
                      // is back at its start value.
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
    // Being root is not enough to raise a hard limit, for instance in a container, so the
    // expectation inside the scope follows the capability and not the user id.
    bool can_raise = has_sys_resource_capability();
    EXPECT_EQ(in_child([&] {
                  rlimit start{1024, 4096};
                  if (::setrlimit(RLIMIT_NOFILE, &start) != 0) return std::string("cannot set up limits");
                  std::string errors;
                  testing::DebugLogCapture log;
                  {
                      // The need of 2000 lies below the hard limit of 4096, so no warning is due
                      // even when the limit cannot be raised. The target is 200000 - 1 = 199999 in
                      // either case.
                      UlimitManager guard(tree.root(), true, true, 2000);
                      if (guard.root_target() != 199999) errors += "target not nr_open - 1\n";
                      if (can_raise) {
                          errors += expect_limits("inside", 199999, 199999);
                      } else {
                          // A container without the capability to raise a
                          // hard limit: the hard limit is enough here, so the
                          // run takes it without a warning.
                          errors += expect_limits("inside", 4096, 4096);
                      }
                  }
                  errors += expect_limits("after", 1024, 4096);
                  if (log.text().find("[WARNING]") != std::string::npos) errors += "warned: " + log.text();
                  if (log.text().find("[DEBUG] Origin ulimit: soft=1024, hard=4096") == std::string::npos)
                      errors += "no origin line\n";
                  if (log.text().find("[DEBUG] Restored to original ulimit successfully: soft=1024, hard=4096") ==
                      std::string::npos)
                      errors += "no restore line\n";
                  return errors;
              }),
              "");
}

// Only a limit too small for the run is worth a warning: one line, naming
// the limit and the need, whoever runs it.
TEST(UlimitManager, ALimitBelowWhatTheRunNeedsIsWarnedAboutOnce) {
    for (const bool superuser : {false, true}) {
        // A superuser with the capability could raise the limit above the need, and there would be
        // nothing to warn about.
        if (superuser && (::geteuid() != 0 || has_sys_resource_capability())) continue;
        SCOPED_TRACE(superuser ? "superuser without the capability" : "ordinary user");
        testing::ProcTree tree;
        tree.write("proc/sys/fs/nr_open", "200000\n");
        EXPECT_EQ(in_child([&] {
                      // The hard limit of 1024 is the most this run can get, far below the 8448
                      // descriptors computed for 64.
                      rlimit start{512, 1024};
                      if (::setrlimit(RLIMIT_NOFILE, &start) != 0) return std::string("cannot set up limits");
                      std::string errors;
                      testing::DebugLogCapture log;
                      {
                          UlimitManager guard(tree.root(), superuser, true,
                                              UlimitManager::descriptors_needed(64));
                          errors += expect_limits("inside", 1024, 1024);
                      }
                      errors += expect_limits("after", 512, 1024);
                      const std::string text = log.text();
                      const std::string warning =
                          "[WARNING] The open-file limit of this run is 1024, below the 8448 descriptors it may "
                          "need; some events may fail to open. Raise the hard limit (ulimit -Hn) before the run.\n";
                      const size_t at = text.find(warning);
                      if (at == std::string::npos) errors += "no warning: " + text;
                      size_t warnings = 0;
                      // Counts every warning in the log, so a second one with a different text
                      // fails the test too.
                      for (size_t pos = text.find("[WARNING]"); pos != std::string::npos;
                           pos = text.find("[WARNING]", pos + 1))
                          ++warnings;
                      if (warnings != 1) errors += "warnings: " + text;
                      return errors;
                  }),
                  "");
    }
}

TEST(UlimitManager, MissingNrOpenMeansTenMillion) {
    testing::ProcTree empty;
    EXPECT_EQ(in_child([&] {
                  std::string errors;
                  testing::DebugLogCapture log;
                  rlimit start = nofile();
                  {
                      // The fixture tree has no nr_open file. The limits inside the scope are left
                      // unchecked; the target, the restored limits and the debug line are what
                      // count.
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
    // 16777216 kB is 16 GB, and a tenth of that is 1.6. A tenth of 500 GB would be 50, so the cap
    // of 10 applies. A configured value is used as given, even above the total.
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

TEST_F(LowMemoryGuard, InterruptsItsOwnProcessEverySecondUntilStopped) {
    // Has to come before the guard: without a handler, SIGINT would end the test process.
    signal_handler.setup_collect_parse_handlers();
    testing::DebugLogCapture log;
    {
        // Far more than this machine has available.
        OOMGuard guard(1000000, 0.05);
        ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));
        // Installing the handlers again clears the flag, so the second wait can succeed only if
        // the guard sends another signal.
        signal_handler.setup_collect_parse_handlers();
        ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));  // and again
        auto t0 = std::chrono::steady_clock::now();
        guard.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1100ms);
    }
    // Clears the flag after the guard has stopped; a SIGINT in the next 200 ms would mean it was
    // still at work.
    signal_handler.setup_collect_parse_handlers();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(signal_handler.sigint_received());
    std::string text = log.text();
    // The amount of memory left differs between machines, so the text before and after the number
    // is searched for separately.
    EXPECT_NE(text.find("[ERROR] Low memory detected ("), std::string::npos);
    EXPECT_NE(text.find(" GB left). Stopping process with Ctrl+C singal.\n"), std::string::npos);
}

TEST_F(LowMemoryGuard, QuietWithEnoughMemoryOrUnreadableMemory) {
    signal_handler.setup_collect_parse_handlers();
    testing::ProcTree tree;
    tree.write("proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 8388608 kB\n");  // 8 GB left, threshold 1.6
    testing::ProcTree broken;
    broken.write("proc/meminfo", "MemTotal: 16777216 kB\n");  // no MemAvailable: every check skipped
    {
        OOMGuard enough(0, 0.02, tree.root());
        // With a threshold of 100 GB, a missing value taken as zero would fire at once.
        OOMGuard unreadable(100, 0.02, broken.root());
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(signal_handler.sigint_received());
    // A fixture with 0.5 GB available against a 1 GB floor does interrupt.
    tree.write("proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 524288 kB\n");
    testing::DebugLogCapture log;
    // The earlier guards ended with their scope, so this one alone reads the rewritten file:
    // 524288 kB is 0.5 GB, below the threshold of 1.
    OOMGuard low(1, 0.02, tree.root());
    ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));
    low.stop();
    EXPECT_NE(log.text().find("[ERROR] Low memory detected (0.50 GB left). Stopping process with Ctrl+C singal."),
              std::string::npos);
}

}  // namespace
}  // namespace ostprof
