/*
 * Checks how SIGINT and SIGQUIT steer the program, by sending real signals to the test process.
 * With the collect and parse handlers a signal sets a flag, which makes exit_guard skip its step
 * and SignalWatcher stop the current parse. With the save handlers it is recorded separately, and
 * throw_if_save_interrupted turns it into an exception. Handlers must be installed before a signal
 * is sent, and flags are awaited with a timeout.
 */
#include "utils/signal_handle.h"

#include <gtest/gtest.h>
#include <signal.h>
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
#include "support/eventually.h"
#include "utils/exceptions.h"

namespace ostprof {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

class SignalTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so the shared handler is reset before the next test.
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
    // The signal may be handled by another thread a little later, so the flag is polled instead of
    // read once.
    ASSERT_TRUE(eventually([] { return signal_handler.sigint_received(); }));
    EXPECT_FALSE(signal_handler.sigquit_received());

    testing::DebugLogCapture log;
    // A skipped step returns an empty result of its own return type; the run counter stays at 1.
    EXPECT_TRUE(exit_guard("pmu_enable", step).empty());
    bool void_ran = false;
    exit_guard("pmu_disable", [&] { void_ran = true; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(void_ran);
    EXPECT_NE(log.text().find("[DEBUG] pmu_enable skipped due to CTRL + C.\n"), std::string::npos);
    // An interrupt during collection does not count against a later save.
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
        // Installed anew in each round, so that the wait below is not satisfied by the signal left
        // from the round before.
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
    // Atomic because the test reads the count while the watcher may be calling exit_parse().
    std::atomic<int> exits{0};
    void exit_parse() { ++exits; }
};

TEST_F(SignalTest, WatcherStopsTheCurrentParseOnInterrupt) {
    signal_handler.setup_collect_parse_handlers();
    // Declared before the watcher, which holds pointers to them, so they are destroyed after it.
    FakePmuCollector first, second;
    SignalWatcher watcher;
    watcher.start();
    watcher.set_current_pmu_object(&first);
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(watcher.get_stop_flag());
    watcher.set_current_pmu_object(&second);
    ASSERT_EQ(::kill(::getpid(), SIGQUIT), 0);
    ASSERT_TRUE(eventually([&] { return watcher.get_stop_flag(); }));
    // Needs its own wait: the stop flag may be visible before exit_parse() has been called. Only
    // the object set last is stopped; the first stays at 0.
    ASSERT_TRUE(eventually([&] { return second.exits.load() == 1; }));
    EXPECT_EQ(first.exits.load(), 0);
    auto t0 = std::chrono::steady_clock::now();
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    // Still 1 after the join, so the watcher did not call it again on its way out.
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
    // The time covers stop() and the destructor. Stopping without an interrupt sets the stop flag
    // but leaves the parse alone.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(collector.exits.load(), 0);
}

}  // namespace
}  // namespace ostprof
