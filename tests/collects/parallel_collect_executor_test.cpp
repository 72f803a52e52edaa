/*
 * Runs ParallelCollectExecutor with scripted collectors that count nothing real, on a clock the
 * tests advance themselves, and checks how the slices of a run are shared out. A test builds a
 * context and hands the executor a factory; run() then drives the collectors' slices, data_parse()
 * turns their raw records into tables and release() closes them. The collectors report into a
 * ledger that outlives the executor, which is how the tests see the order, length and overlap of
 * slices. Stop conditions are real signals and a real child process, so the signal handlers have
 * to be set up before each run.
 */
#include "collects/parallel_collect_executor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/capture.h"
#include "support/manual_clock.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/wake_event.h"

namespace ostprof {
namespace {

// The scheduler runs on a clock the tests advance: a slice takes no real
// time, and the run's length on that clock is exact.
using ostprof::testing::ManualClock;

// What every scripted collector of one test shares: a log of slices and a
// count of collectors inside interval_collect at the same moment.
struct Ledger {
    // Guards slices only; the two counters are atomic. The tests read slices without it, once
    // run() has returned.
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> slices;  // collector name, slice length
    std::atomic<int> inside{0};
    // High-water mark of inside: 1 after a run means that no two slices overlapped at any moment.
    std::atomic<int> max_inside{0};
};

// Stands in for a PMU collector: it logs each slice, waits it out and can fail in a chosen one.
// The default of -1 never fails, because slices_ is already 1 when it is first compared.
class ScriptedCollector : public BaseSerialCollector {
public:
    ScriptedCollector(std::string name, Ledger& ledger, int fail_at_slice = -1)
        : name_(std::move(name)), ledger_(ledger), fail_at_slice_(fail_at_slice) {}
    std::string name() const override { return name_; }
    void interval_collect() override {
        int now_inside = ++ledger_.inside;
        int seen = ledger_.max_inside.load();
        // A failed exchange reloads seen with the current maximum, so the loop ends once this
        // thread has raised the maximum or another has stored one at least as high.
        while (now_inside > seen && !ledger_.max_inside.compare_exchange_weak(seen, now_inside)) {
        }
        ++slices_;
        {
            // The length is logged per slice because the executor can change it during a run. The
            // lock's scope closes before the wait, so it is not held for the length of a slice.
            std::lock_guard<std::mutex> lock(ledger_.mutex);
            ledger_.slices.emplace_back(name_, interval());
        }
        // inside stays raised during the wait, so a second collector that started in this time
        // would push max_inside to 2.
        wait_slice();
        --ledger_.inside;
        // Thrown after inside has been lowered, so a failed collector does not look like one still
        // counting. The failing slice is already in the ledger, but its raw data has not been
        // read.
        if (slices_ == fail_at_slice_) throw std::runtime_error(name_ + " lost its counters");
    }
    void get_raw_data(CollectedList& stored) override {
        CollectedRecord record;
        // The raw value is the running slice number, so a record can be traced to its slice: the
        // second one read holds 2.
        record.raw = slices_;
        stored.push_back(std::move(record));
    }
    CollectedList preprocess_data(CollectedList& data, Progressor&) override {
        CollectedList out;
        for (auto& r : data) {
            CollectedRecord parsed;
            // The any_cast must name exactly the type stored by get_raw_data(), int, or it throws.
            // Row 0 is the header and row 1 the data.
            parsed.tables.emplace_back(name_, Table{{"time", "slice"}, {1.0, std::any_cast<int>(r.raw)}});
            out.push_back(std::move(parsed));
        }
        return out;
    }
    void exit_parse() override {}
    void close_pmu() override { closed = true; }
    bool closed = false;

private:
    std::string name_;
    Ledger& ledger_;
    int fail_at_slice_;
    int slices_ = 0;
};

// A run context on a platform with two PMU collector kinds, whatever the
// host is.
CollectContext context_of(int64_t duration, double interval, std::optional<int64_t> pid, const CollectConfig& config) {
    CollectContext context;
    context.duration = duration;
    context.interval = interval;
    context.pid = pid;
    context.config = config;
    context.platform.cpu_type = CPUType::TypeIntelX86;
    context.platform.pmu_collectors = {CollectorKind::Micro, CollectorKind::Hotspot};
    return context;
}

// SPE is switched on here but is not among the kinds that context_of() gives the platform, so two
// collectors are expected, not three. OS samples are off, which leaves the clock to the scripted
// slices.
CollectConfig two_collectors() {
    CollectConfig config;
    config.micro.enabled = true;
    config.hotspot.enabled = true;
    config.spe.enabled = true;
    config.macro.enabled = false;
    return config;
}

// Installs the signal handlers before each test and resets them afterwards, so an interrupt raised
// in one test does not stop the run of the next.
class Scheduler : public ::testing::Test {
protected:
    void SetUp() override { signal_handler.setup_collect_parse_handlers(); }
    void TearDown() override { signal_handler.reset(); }
};

TEST_F(Scheduler, TokenRingLetsOneCollectorCountAtATimeInTurn) {
    Ledger ledger;
    CollectConfig config = two_collectors();
    const CollectContext context = context_of(1, 0.2, std::nullopt, config);
    ManualClock clock;
    ParallelCollectExecutor executor(
        context,
        [&](CollectorKind kind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
            return std::make_unique<ScriptedCollector>(kind == CollectorKind::Micro ? "A" : "B", ledger);
        },
        {}, clock);
    ASSERT_EQ(executor.collector_count(), 2u);
    // The interval is divided among the collectors: 0.2 s / 2 = 0.1 s.
    EXPECT_DOUBLE_EQ(executor.slice_length(), 0.1);
    executor.run();
    EXPECT_EQ(ledger.max_inside.load(), 1);
    EXPECT_NEAR(clock.now(), 1.0, 1e-9);  // ten slices of 0.1 s, one after the other
    ASSERT_EQ(ledger.slices.size(), 10u);  // ceil(1 / 0.2) = 5 rounds each
    for (size_t i = 0; i < ledger.slices.size(); ++i) {
        EXPECT_EQ(ledger.slices[i].first, i % 2 == 0 ? "A" : "B") << i;
        EXPECT_DOUBLE_EQ(ledger.slices[i].second, 0.1);
    }
    // Micro records land in counting and Hotspot records in sampling, one per round.
    EXPECT_EQ(executor.results().counting.size(), 5u);
    EXPECT_EQ(executor.results().sampling.size(), 5u);
}

TEST_F(Scheduler, AFailedCollectorLeavesTheWholeIntervalToTheOthers) {
    ostprof::testing::LogCapture capture;
    init_log(LogLevel::INFO);
    Ledger ledger;
    CollectConfig config = two_collectors();
    const CollectContext context = context_of(1, 0.2, std::nullopt, config);
    ManualClock clock;
    ParallelCollectExecutor executor(
        context,
        [&](CollectorKind kind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
            // A throws at the end of its third slice, while it still holds the token. The run must
            // go on without it rather than leave B waiting for its turn.
            if (kind == CollectorKind::Micro) return std::make_unique<ScriptedCollector>("A", ledger, 3);
            return std::make_unique<ScriptedCollector>("B", ledger);
        },
        {}, clock);
    executor.run();
    EXPECT_EQ(ledger.max_inside.load(), 1);
    std::vector<double> b_slices;
    int a_slices = 0;
    for (const auto& [name, length] : ledger.slices) {
        if (name == "B") b_slices.push_back(length);
        else ++a_slices;
    }
    EXPECT_EQ(a_slices, 3);
    ASSERT_EQ(b_slices.size(), 5u);
    // Round 2 is still shared by both, so B has half of the 0.2 s interval.
    EXPECT_DOUBLE_EQ(b_slices[1], 0.1);
    EXPECT_DOUBLE_EQ(b_slices[2], 0.2);  // A failed before passing the token in round 3,
    EXPECT_DOUBLE_EQ(b_slices[3], 0.2);  // so B counts the full interval from then on
    EXPECT_DOUBLE_EQ(b_slices[4], 0.2);
    EXPECT_EQ(executor.results().counting.size(), 2u);  // A's third read never happened
    EXPECT_NE(capture.text().find("[WARNING] A lost its counters"), std::string::npos);
}

TEST_F(Scheduler, ACollectorThatCannotOpenIsLeftOut) {
    ostprof::testing::LogCapture capture;
    init_log(LogLevel::INFO);
    Ledger ledger;
    CollectConfig config = two_collectors();
    const CollectContext context = context_of(1, 0.4, std::nullopt, config);
    ManualClock clock;
    ParallelCollectExecutor executor(
        context,
        [&](CollectorKind kind, double practical, bool) -> std::unique_ptr<BaseSerialCollector> {
            // The factory is called before it is known who will open, so it is told the share for
            // two: 0.4 / 2 = 0.2 s. Once Micro has dropped out, the slice grows to the whole 0.4
            // s.
            EXPECT_DOUBLE_EQ(practical, 0.2);
            if (kind == CollectorKind::Micro) throw std::runtime_error("Micro failed to open");
            return std::make_unique<ScriptedCollector>("B", ledger);
        },
        {}, clock);
    ASSERT_EQ(executor.collector_count(), 1u);
    EXPECT_DOUBLE_EQ(executor.slice_length(), 0.4);
    executor.run();
    EXPECT_EQ(ledger.slices.size(), 3u);  // ceil(1 / 0.4)
    EXPECT_NE(capture.text().find("[WARNING] Micro failed to open"), std::string::npos);
}

TEST_F(Scheduler, StopsPromptlyOnInterruptAndOnAGoneProcess) {
    {
        // An interrupt at 0.5 s, at the end of the fifth 0.1 s slice: no
        // slice starts after it.
        Ledger ledger;
        CollectConfig config = two_collectors();
        config.macro.enabled = true;
        // The duration is far beyond what the test could reach, so only the interrupt can end the
        // run.
        const CollectContext context = context_of(2147483647, 0.2, std::nullopt, config);
        ManualClock clock;
        // raise() returns only after the handler has run, so the interrupt is on record before
        // this callback ends.
        clock.at(0.5, [] { ::raise(SIGINT); });
        ParallelCollectExecutor executor(
            context,
            [&](CollectorKind kind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
                return std::make_unique<ScriptedCollector>(kind == CollectorKind::Micro ? "A" : "B", ledger);
            },
            {}, clock);
        executor.run();
        EXPECT_TRUE(signal_handler.interrupted());
        EXPECT_GE(ledger.slices.size(), 4u);
        EXPECT_LE(ledger.slices.size(), 5u);
        // The clock shows the slices taken and nothing else, such as 0.5 s for five: no further
        // wait ran after the stop.
        EXPECT_NEAR(clock.now(), 0.1 * static_cast<double>(ledger.slices.size()), 1e-9);
        // OS samples taken before the interrupt are kept.
        EXPECT_FALSE(executor.results().macro.empty());
    }
    // The first block left the interrupt set. It has to be cleared here, or the next run would
    // stop for the wrong reason and the check of interrupted() at its end would fail.
    signal_handler.setup_collect_parse_handlers();
    {
        // The profiled process ends at 0.4 s, at the end of the second
        // collector's slice. The first collector checks the process at the
        // top of its round, before it waits for its turn: if it got there
        // before the process ended, it takes one more slice; then both stop.
        int hold[2];
        // The pipe keeps the child alive: its read blocks while the parent holds the write end.
        // The child closes its own copy of that end, or it would never see end of file if the
        // parent went away.
        ASSERT_EQ(::pipe(hold), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(hold[1]);
            char byte;
            (void)!::read(hold[0], &byte, 1);  // until the test ends it
            ::_exit(0);
        }
        ::close(hold[0]);
        Ledger ledger;
        CollectConfig config = two_collectors();
        const CollectContext context = context_of(2147483647, 0.2, child, config);
        ManualClock clock;
        // The callback waits for the death, since kill() alone may return earlier. WNOWAIT leaves
        // the zombie in place, so the pid cannot be reused during the run and the waitpid() at the
        // end still finds it.
        clock.at(0.4, [child] {
            ::kill(child, SIGKILL);
            // Until it is a zombie (not reaped), which counts as gone.
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        });
        ParallelCollectExecutor executor(
            context,
            [&](CollectorKind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
                // Both collectors share one name, as only the number of slices matters here.
                return std::make_unique<ScriptedCollector>("A", ledger);
            },
            {}, clock);
        executor.run();
        EXPECT_GE(ledger.slices.size(), 4u);
        EXPECT_LE(ledger.slices.size(), 5u);
        EXPECT_NEAR(clock.now(), 0.1 * static_cast<double>(ledger.slices.size()), 1e-9);
        // A process that is gone ends the run without being recorded as an interrupt.
        EXPECT_FALSE(signal_handler.interrupted());
        ::close(hold[1]);
        ::waitpid(child, nullptr, 0);
    }
}

// A collector whose parse runs until the watcher tells it to stop.
class SlowParseCollector : public ScriptedCollector {
public:
    using ScriptedCollector::ScriptedCollector;
    CollectedList preprocess_data(CollectedList& data, Progressor&) override {
        // Set before the wait, so the test sends its signal only when a parse is really under way.
        parse_started.set();
        // Only a guard against a hang: the watcher ends the wait.
        cut_short = stop_requested.wait_for(60.0);
        return std::move(data);
    }
    // Called while preprocess_data() is blocked in another thread, so it does no more than set the
    // event.
    void exit_parse() override { stop_requested.set(); }
    WakeEvent parse_started;
    WakeEvent stop_requested;
    bool cut_short = false;
};

TEST_F(Scheduler, EveryStopSignalEndsTheParseEarlyAndDropsWhatIsNotParsed) {
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signum, name] : signals) {
        SCOPED_TRACE(name);
        // Starts each signal with a clean state; the interrupt left by the previous one would
        // otherwise still be set.
        signal_handler.setup_collect_parse_handlers();
        Ledger ledger;
        CollectConfig config = two_collectors();
        // Plain pointers to collectors the executor owns, valid only while it lives. They are in
        // the order of creation, so made[0] is the one parsed first.
        std::vector<SlowParseCollector*> made;
        const CollectContext context = context_of(1, 0.2, std::nullopt, config);
        ManualClock clock;
        ParallelCollectExecutor executor(
            context,
            [&](CollectorKind kind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
                auto c = std::make_unique<SlowParseCollector>(kind == CollectorKind::Micro ? "A" : "B", ledger);
                made.push_back(c.get());
                return c;
            },
            {}, clock);
        ASSERT_EQ(made.size(), 2u);
        executor.run();
        // There must be records before the parse, or finding sampling empty afterwards would prove
        // nothing.
        ASSERT_FALSE(executor.results().sampling.empty());
        // data_parse() blocks this thread, so another one sends the signal. The init-capture
        // copies signum because a structured binding cannot be captured by name before C++20.
        std::thread interrupter([&, signum = signum] {
            made[0]->parse_started.wait();
            ::kill(::getpid(), signum);
        });
        executor.data_parse();
        interrupter.join();
        EXPECT_TRUE(made[0]->cut_short);
        // The second collector's parse must not even begin once the first has been cut short.
        EXPECT_FALSE(made[1]->parse_started.is_set());
        EXPECT_TRUE(executor.results().sampling.empty());
        EXPECT_TRUE(signal_handler.interrupted());
    }
}

TEST_F(Scheduler, OsSamplesAloneRunTheirRoundsAndDropTheFirst) {
    CollectConfig config;
    config.micro.enabled = config.hotspot.enabled = config.spe.enabled = false;
    const CollectContext context = context_of(1, 0.25, std::nullopt, config);
    ManualClock clock;
    // With every PMU kind switched off no collector has to be made, so an empty factory is enough.
    ParallelCollectExecutor executor(context, {}, {}, clock);
    executor.run();
    // ceil(1 / 0.25) = 4 intervals: five samples one interval apart, the
    // first of which only primes the rates.
    EXPECT_EQ(executor.results().macro.size(), 4u);
    // Four waits of 0.25 s lie between the five samples; nothing is waited for after the last.
    EXPECT_NEAR(clock.now(), 1.0, 1e-9);
    for (const auto& record : executor.results().macro) EXPECT_TRUE(record.count("Softirqs"));
}

TEST_F(Scheduler, ParseTurnsRawRecordsIntoTablesAndReleaseClosesSessions) {
    Ledger ledger;
    CollectConfig config = two_collectors();
    std::vector<ScriptedCollector*> made;
    {
        const CollectContext context = context_of(1, 0.5, std::nullopt, config);
        ManualClock clock;
        ParallelCollectExecutor executor(
            context,
            [&](CollectorKind kind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
                auto c = std::make_unique<ScriptedCollector>(kind == CollectorKind::Micro ? "A" : "B", ledger);
                made.push_back(c.get());
                return c;
            },
            {}, clock);
        executor.run();
        executor.data_parse();
        ASSERT_EQ(executor.results().counting.size(), 2u);
        EXPECT_EQ(executor.results().counting[1].tables.front().first, "A");
        // Record 1 is A's second read, so its raw value is 2. The indices pick the row after the
        // header and the "slice" column.
        EXPECT_EQ(executor.results().counting[1].tables.front().second[1][1], Value(2));
        executor.release();
        // Checked inside the block, while the executor and the collectors it owns still exist.
        for (auto* c : made) EXPECT_TRUE(c->closed);
    }
}

}  // namespace
}  // namespace ostprof
