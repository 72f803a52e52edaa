// The scheduler's rounds with collectors whose slices the test drives: every
// round keeps its OS sample (also when a collector had nothing in it, and
// also the last one), a stop cuts the slice under way and keeps it, and only
// the collector whose slice comes first starts on a workload's exec. The
// slices are kept in step with the OS samples through events, never by
// sleeping, and nothing here measures wall time.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "collects/data_saver.h"
#include "collects/macro_collector.h"
#include "collects/parallel_collect_executor.h"
#include "support/manual_clock.h"
#include "utils/number_format.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/wake_event.h"

namespace ostprof {
namespace {

// A count that threads wait on.
class Counter {
public:
    void add() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++value_;
        }
        changed_.notify_all();
    }
    void wait_for(int64_t at_least) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return value_ >= at_least; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t value_ = 0;
};

// OS samples with times the test knows: sample k (the first only primes)
// is taken at 1000 + k. `before(k)` runs before sample k is taken.
class ScriptedMacro : public MacroCollector {
public:
    ScriptedMacro(Counter& taken, std::function<void(int64_t)> before = {})
        : MacroCollector(std::nullopt, std::nullopt), taken_(taken), before_(std::move(before)) {}

protected:
    MacroData do_collect() override {
        const int64_t k = next_++;
        if (before_) before_(k);
        const double t = 1000.0 + static_cast<double>(k);
        MacroData sample;
        sample["Load_avg"] = Table{{"time", "recent 1 min"}, {t, 0.5}};
        sample["Softirqs"] = Table{{"time", "CPU", "NET_TX/s"}, {t, 0, 1.0}};
        taken_.add();
        return sample;
    }
    MacroData header_only() const override { return {}; }

private:
    Counter& taken_;
    std::function<void(int64_t)> before_;
    int64_t next_ = 0;
};

// A collector whose round r starts once the OS sample that opens it exists
// (so the OS thread is never left behind), and whose slice is instant unless
// `in_slice` is given: then it announces the slice and waits it out through
// the scheduler's wait. Round r yields data only when `has_data(r)`; every
// round keeps a record with the round's time, 1000.5 + r.
class SteppedCollector : public BaseSerialCollector {
public:
    SteppedCollector(std::string name, Counter* os_taken, std::function<bool(int)> has_data = {},
                     const WakeEvent* in_slice = nullptr)
        : name_(std::move(name)), os_taken_(os_taken), has_data_(std::move(has_data)), in_slice_(in_slice) {}
    std::string name() const override { return name_; }
    void interval_collect() override {
        if (os_taken_ != nullptr) os_taken_->wait_for(round_ + 1);
        counted = interval();
        if (in_slice_ != nullptr) {
            in_slice_->set();
            counted = wait_slice();
        }
        slices.push_back(interval());
    }
    void get_raw_data(CollectedList& stored) override {
        CollectedRecord record;
        record.time = 1000.5 + round_;
        if (!has_data_ || has_data_(round_)) {
            record.hotspot = HotspotInterval{{"0", 7, 7, "app", "app", "main", "on-cpu", {{{"start@app"}, 3}}}};
        }
        stored.push_back(std::move(record));
        ++round_;
    }
    CollectedList preprocess_data(CollectedList& data, Progressor&) override { return std::move(data); }
    void exit_parse() override {}
    void close_pmu() override {}

    std::vector<double> slices;
    double counted = 0;

private:
    std::string name_;
    Counter* os_taken_;
    std::function<bool(int)> has_data_;
    const WakeEvent* in_slice_;
    int round_ = 0;
};

CollectContext context_of(int64_t duration, double interval, std::vector<std::string> command) {
    CollectContext context;
    context.duration = duration;
    context.interval = interval;
    context.command = std::move(command);
    context.config.micro.enabled = false;
    context.config.hotspot.enabled = true;
    context.config.spe.enabled = false;
    context.config.macro.enabled = true;
    context.platform.cpu_type = CPUType::OstrelT5;
    context.platform.pmu_collectors = {CollectorKind::Micro, CollectorKind::Hotspot, CollectorKind::Spe};
    return context;
}

class SchedulerRounds : public ::testing::Test {
protected:
    void SetUp() override { signal_handler.setup_collect_parse_handlers(); }
    void TearDown() override { signal_handler.reset(); }
};

TEST_F(SchedulerRounds, EveryIntervalKeepsItsOsSampleAlsoWhenTheOnlyCollectorHadNothing) {
    // A workload that sleeps: hotspots only in the first of six intervals.
    const CollectContext context = context_of(6, 1.0, {"collect", "-d", "6", "-i", "1"});
    Counter os_taken;
    SteppedCollector* hotspot = nullptr;
    ParallelCollectExecutor executor(
        context,
        [&](CollectorKind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
            auto c = std::make_unique<SteppedCollector>("hotspot", &os_taken, [](int round) { return round == 0; });
            hotspot = c.get();
            return c;
        },
        [&] { return std::make_unique<ScriptedMacro>(os_taken); });
    executor.run();
    CollectResults& results = executor.results();
    ASSERT_EQ(results.macro.size(), 6u);
    EXPECT_EQ(results.macro_rounds, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    // The kept samples are the ones after the priming one, 1001 to 1006.
    EXPECT_EQ(results.macro.back().at("Softirqs")[1][0], Value(1006.0));
    ASSERT_EQ(results.sampling.size(), 6u);

    DataSaver saver(context);
    saver.system_architecture = [] { return SystemArchitecture{"OstrelT5", "", "", false, 4, std::nullopt}; };
    saver.set_os_sample_rounds(results.macro_rounds);
    saver.build_document(results.counting, results.macro, results.sampling, results.spe);
    const ResultDocument& doc = saver.document();
    const ResultTable* load = doc.category("CPU Metrics").find("Load_avg");
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load->data.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        // Stored under the round's time, holding the sample that closed it.
        EXPECT_EQ(load->data[k].key, format_double(1000.5 + static_cast<double>(k)));
        EXPECT_EQ(load->data[k].rows, (std::vector<Row>{{0.5}}));
    }
    ASSERT_EQ(doc.hotspot.size(), 1u);
    EXPECT_EQ(doc.hotspot[0].key, "1000.5");
}

TEST_F(SchedulerRounds, TheLastRoundKeepsItsOsSampleWhenTheCollectorsFinishFirst) {
    // The OS thread is held inside the sample of the fifth round until the
    // collector thread has stored its last round and is about to end: the
    // whole collection is over before the sixth round's sample is taken.
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        const CollectContext context = context_of(6, 1.0, {"collect", "-d", "6", "-i", "1"});
        Counter os_taken;
        WakeEvent last_stored;
        WakeEvent fifth_sample_begun;
        struct LastRoundCollector : SteppedCollector {
            LastRoundCollector(Counter* taken, const WakeEvent& begun, const WakeEvent& done)
                : SteppedCollector("micro", taken), begun_(begun), done_(done) {}
            void interval_collect() override {
                // Round 5 starts once the OS sample of round 4 is under way,
                // not after it.
                if (slices.size() == 5) {
                    begun_.wait();
                    slices.push_back(interval());
                    return;
                }
                SteppedCollector::interval_collect();
            }
            void get_raw_data(CollectedList& stored) override {
                SteppedCollector::get_raw_data(stored);
                if (stored.size() == 6) done_.set();
            }
            const WakeEvent& begun_;
            const WakeEvent& done_;
        };
        ParallelCollectExecutor executor(
            context,
            [&](CollectorKind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
                return std::make_unique<LastRoundCollector>(&os_taken, fifth_sample_begun, last_stored);
            },
            [&] {
                return std::make_unique<ScriptedMacro>(os_taken, [&](int64_t k) {
                    if (k != 5) return;
                    fifth_sample_begun.set();
                    last_stored.wait();
                });
            });
        executor.run();
        EXPECT_EQ(executor.results().macro.size(), 6u);
        ASSERT_FALSE(executor.results().macro_rounds.empty());
        EXPECT_EQ(executor.results().macro_rounds.back(), 5);
    }
}

TEST_F(SchedulerRounds, AStopCutsTheSliceUnderWayKeepsItAndClosesItsRoundWithAnOsSample) {
    // One-hour slices: the run can only end because the interrupt cuts the
    // second slice of the first round short.
    CollectContext context = context_of(7200, 3600.0, {"collect", "-d", "7200", "-i", "3600"});
    context.config.spe.enabled = true;
    Counter os_taken;
    WakeEvent in_slice;
    std::vector<SteppedCollector*> made;
    ParallelCollectExecutor executor(
        context,
        [&](CollectorKind kind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
            // The first collector's slice is instant; the second one's waits.
            auto c = std::make_unique<SteppedCollector>(collector_kind_key(kind), made.empty() ? &os_taken : nullptr,
                                                        std::function<bool(int)>(),
                                                        made.empty() ? nullptr : &in_slice);
            made.push_back(c.get());
            return c;
        },
        [&] { return std::make_unique<ScriptedMacro>(os_taken); });
    ASSERT_EQ(made.size(), 2u);  // hotspot and SPE on this platform
    std::thread interrupter([&] {
        in_slice.wait();
        ::kill(::getpid(), SIGINT);
    });
    executor.run();
    interrupter.join();
    // Both slices of round 0 are kept, the cut one with what it counted.
    EXPECT_EQ(made[0]->slices, (std::vector<double>{1800.0}));
    EXPECT_EQ(made[1]->slices, (std::vector<double>{1800.0}));
    EXPECT_LT(made[1]->counted, 1800.0);
    EXPECT_EQ(executor.results().sampling.size(), 1u);
    EXPECT_EQ(executor.results().spe.size(), 1u);
    // The cut round has its OS sample.
    EXPECT_EQ(executor.results().macro_rounds, (std::vector<int64_t>{0}));
}

TEST_F(SchedulerRounds, OnlyTheCollectorWhoseSliceComesFirstStartsOnExecAndTheWorkloadStartsBeforeIt) {
    struct Case {
        const char* name;
        bool first_opens;
        std::vector<bool> expected;  // start_on_exec per created collector
    };
    const Case cases[] = {
        {"all open", true, {true, false}},
        {"the first fails to open", false, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectContext context = context_of(1, 1.0, {"collect", "-d", "1"});
        context.config.spe.enabled = true;
        context.config.macro.enabled = false;
        std::vector<bool> start_on_exec;
        std::vector<std::string> order;
        std::mutex order_mutex;
        struct Logged : SteppedCollector {
            Logged(std::vector<std::string>& log, std::mutex& m) : SteppedCollector("c", nullptr), log_(log), m_(m) {}
            void interval_collect() override {
                std::lock_guard<std::mutex> lock(m_);
                log_.push_back("slice");
            }
            std::vector<std::string>& log_;
            std::mutex& m_;
        };
        ParallelCollectExecutor executor(context,
                                         [&](CollectorKind kind, double, bool on_exec) -> std::unique_ptr<BaseSerialCollector> {
                                             if (kind == CollectorKind::Hotspot && !c.first_opens) {
                                                 throw std::runtime_error("no sampling here");
                                             }
                                             start_on_exec.push_back(on_exec);
                                             return std::make_unique<Logged>(order, order_mutex);
                                         });
        EXPECT_EQ(start_on_exec, c.expected);
        executor.run([&] {
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back("start");
        });
        std::vector<std::string> expected{"start"};
        for (size_t i = 0; i < c.expected.size(); ++i) expected.push_back("slice");
        EXPECT_EQ(order, expected);
    }
}

TEST_F(SchedulerRounds, WhenEveryCollectorDropsOutTheRoundsGoOnWithTheirOsSamples) {
    // The rounds without a healthy collector keep the interval's pace.
    const CollectContext context = context_of(1, 0.125, {"collect", "-d", "1", "-i", "0.125"});
    Counter os_taken;
    struct FailsInRoundTwo : SteppedCollector {
        using SteppedCollector::SteppedCollector;
        void interval_collect() override {
            SteppedCollector::interval_collect();
            if (slices.size() == 2) throw std::runtime_error("the counters are gone");
        }
    };
    testing::ManualClock clock;
    ParallelCollectExecutor executor(
        context,
        [&](CollectorKind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
            return std::make_unique<FailsInRoundTwo>("hotspot", &os_taken);
        },
        [&] { return std::make_unique<ScriptedMacro>(os_taken); }, clock);
    executor.run();
    // Rounds 0 and 1 had instant slices; rounds 2 to 7 each wait out the
    // interval.
    EXPECT_NEAR(clock.now(), 0.75, 1e-9);
    // Round 0 stored; round 1 failed in its slice; rounds 1 to 7 still
    // close with their OS samples.
    EXPECT_EQ(executor.results().sampling.size(), 1u);
    const auto& rounds = executor.results().macro_rounds;
    ASSERT_FALSE(rounds.empty());
    EXPECT_EQ(rounds.front(), 0);
    EXPECT_EQ(rounds.back(), 7);
    for (size_t i = 1; i < rounds.size(); ++i) EXPECT_GT(rounds[i], rounds[i - 1]);
}

}  // namespace
}  // namespace ostprof
