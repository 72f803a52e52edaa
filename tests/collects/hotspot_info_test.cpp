// The hotspot collector against the scripted library: the task it opens for
// each target, a refused open, what it stores per interval and what the
// pre-processing makes of it, and a run of the scheduler that ends in a
// result document with one hotspot record per interval.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#include "collects/data_saver.h"
#include "collects/hotspot_info.h"
#include "collects/parallel_collect_executor.h"
#include "collects/proc_tree.h"
#include "commands/collector_registry.h"
#include "corvo/errors.h"
#include "corvo/fake_corvo.h"
#include "report/hotspot_processor.h"
#include "utils/config.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/workload.h"

namespace ostprof {
namespace {

using corvo_test::FakeCorvo;
using nlohmann::json;

json frame(const std::string& name, const std::string& module) {
    return json{{"symbolName", name}, {"module", module}};
}

// The first frame of the stack is the sampled function, the rest are its callers outwards. The
// thread id equals the process id and the command is fixed, so samples of one pid fall into
// separate entries only by event kind or by their first frame.
json sample(int pid, const std::string& evt, uint64_t period, const json& stack) {
    return json{{"evt", evt}, {"pid", pid}, {"tid", pid}, {"comm", "app"}, {"period", period}, {"stack", stack}};
}

// An absent pid means system-wide sampling. `launched` decides whether the collector is given a
// WorkloadEvent, and `rate` goes into the configuration as the sample rate.
struct AttrCase {
    const char* title;
    std::optional<int64_t> pid;
    bool launched;
    int64_t rate;
};

TEST(HotspotInfo, OpensOneSamplingTaskForItsTarget) {
    FakeCorvo::install();
    const AttrCase cases[] = {
        {"system-wide", std::nullopt, false, 100},
        {"a followed process", 42, false, 100},
        {"a launched workload", 42, true, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new script also starts a new call log and descriptor count: each case expects exactly
        // one open in the log and descriptor 0 at its close, although the case before it has
        // already opened and closed a task.
        FakeCorvo::set_script(json::object());
        CollectConfig config;
        config.hotspot.pmu_attr.sample_rate = c.rate;
        // Declared before the collector, which receives a pointer to it, so that the event is
        // destroyed after the collector.
        std::optional<WorkloadEvent> event;
        if (c.launched) event.emplace();
        HotspotInfo collector(0.5, config, c.pid, event ? &*event : nullptr);
        EXPECT_EQ(FakeCorvo::call_log(), "PmuOpen 1\n");  // a sampling task
        const json attr = FakeCorvo::last_attr();
        // A target process is given by pid alone, with the event list left null and blocked
        // sampling on. System-wide sampling names the cycles event itself, leaves the pid list
        // null and takes no blocked samples.
        if (c.pid) {
            EXPECT_TRUE(attr["evtListNull"].get<bool>());
            EXPECT_EQ(attr["pidList"], json::array({*c.pid}));
            EXPECT_TRUE(attr["blockedSample"].get<bool>());
        } else {
            EXPECT_EQ(attr["evtList"], json::array({"cycles"}));
            EXPECT_TRUE(attr["pidListNull"].get<bool>());
            EXPECT_FALSE(attr["blockedSample"].get<bool>());
        }
        EXPECT_TRUE(attr["cpuListNull"].get<bool>());
        EXPECT_EQ(attr["period"], c.rate);  // the frequency shares the field
        EXPECT_TRUE(attr["useFreq"].get<bool>());
        EXPECT_TRUE(attr["callStack"].get<bool>());
        EXPECT_EQ(attr["symbolMode"], 3);
        // The second and third case share pid 42, so a followed process and a launched one are
        // told apart by the event pointer, not by the pid.
        EXPECT_EQ(attr["enableOnExec"].get<bool>(), c.launched);
        EXPECT_DOUBLE_EQ(collector.interval(), 0.5);
        collector.close_pmu();
        EXPECT_EQ(FakeCorvo::count_calls("PmuClose 0"), 1);
    }
}

// Of a launched workload, only the collector whose slice comes first starts
// on its exec; a later one would otherwise sample through the slices before
// its own in the first interval.
TEST(HotspotInfo, StartsOnTheWorkloadsExecOnlyWhenItsSliceComesFirst) {
    FakeCorvo::install();
    CollectContext context;
    context.pid = 42;
    context.launched_workload = true;
    context.config.hotspot.enabled = true;
    context.platform.cpu_type = CPUType::OstrelT5;
    context.platform.pmu_collectors = {CollectorKind::Micro, CollectorKind::Hotspot, CollectorKind::Spe};
    WorkloadEvent event;
    const auto factory = commands::collector_factory(context, &event);
    for (const CollectorKind kind : {CollectorKind::Hotspot, CollectorKind::Spe}) {
        // Both values are tried for each kind with the same context, which always has a launched
        // workload. The start on exec must therefore follow the factory's third argument, and not
        // the launch alone or the place of the kind in pmu_collectors.
        for (const bool first : {true, false}) {
            SCOPED_TRACE(std::string(collector_kind_key(kind)) + (first ? " first" : " later"));
            FakeCorvo::set_script(json::object());
            std::unique_ptr<BaseSerialCollector> collector = factory(kind, 0.5, first);
            // Has to stop the test here, since the collector is dereferenced below.
            ASSERT_NE(collector, nullptr);
            EXPECT_EQ(FakeCorvo::last_attr()["enableOnExec"].get<bool>(), first);
            collector->close_pmu();
        }
    }
}

// Which sysfs PMU devices count as the processor's own cycle counter: the
// library falls back to the CPU-clock timer on machines without one.
TEST(HotspotInfo, MachineHasACycleCounterOnlyWithACorePmu) {
    struct Case {
        const char* title;
        std::vector<const char*> files;  // under sys/bus/event_source/devices
        bool expected;
    };
    // The two cases with a `cpus` file differ in `cpumask`: a device that has one is not counted
    // as a core PMU, even when it also lists cpus and events. A `type` file alone is not enough
    // either, as the case without events shows.
    const std::vector<Case> cases = {
        {"no devices folder", {}, false},
        {"only software and tracepoint PMUs", {"software/type", "tracepoint/type"}, false},
        {"x86 core PMU", {"software/type", "cpu/events/cpu-cycles"}, true},
        {"hybrid x86", {"cpu_atom/events/cpu-cycles"}, true},
        {"arm core PMU", {"armv8_pmuv3_0/events/cpu_cycles"}, true},
        {"core PMU without events", {"cpu/type"}, false},
        {"uncore PMU with cpumask", {"vexo_ddrc0/cpumask", "vexo_ddrc0/cpus", "vexo_ddrc0/events/flux_rd"}, false},
        {"other core PMU listing its cpus", {"soc_pmu/cpus", "soc_pmu/events/cycles"}, true},
    };
    for (const auto& c : cases) {
        testing::ProcTree tree;
        // Each file gets the same content, so the answer can depend only on which paths exist. The
        // tree is new for each case, which keeps the devices of one case out of the next.
        for (const char* f : c.files) tree.write(std::string("sys/bus/event_source/devices/") + f, "x\n");
        EXPECT_EQ(HotspotInfo::machine_has_cycle_counter(tree.root()), c.expected) << c.title;
    }
}

TEST(HotspotInfo, ARefusedOpenNamesTheCollector) {
    // The error belongs to the first task of the script, which is the one the constructor opens.
    FakeCorvo::install(json{{"tasks", json::array({json{{"open_error", {{"number", 1016}, {"message", "no PMU"}}}}})}});
    CollectConfig config;
    // Caught by hand instead of with EXPECT_THROW because both the message and the error number
    // are examined: the collector's name has to be in the text, and the library's number has to
    // come through unchanged.
    try {
        HotspotInfo collector(1.0, config, std::nullopt, nullptr);
        FAIL() << "the open was refused";
    } catch (const corvo::PmuOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("HotspotInfo"), std::string::npos) << e.what();
        EXPECT_EQ(e.error_number, 1016);
    }
}

TEST(HotspotInfo, EachIntervalIsResolvedAfterTheRunAndParsedIntoOneRecord) {
    const json busy = json::array({frame("work", "/bin/app"), frame("caller", "/bin/app"), frame("main", "/bin/app")});
    const json wait = json::array({frame("wait", "/bin/app"), frame("main", "/bin/app")});
    // Each element of `reads` is what one interval delivers. The first holds 30 + 20 = 50 cycles
    // in "work" and 60 of blocked time in "wait"; the third holds 5 cycles in "wait" and 4 in
    // "work".
    FakeCorvo::install(json{{"tasks", json::array({json{{"reads", json::array({
        json::array({sample(7, "cycles", 30, busy), sample(7, "context-switches", 60, wait),
                     sample(7, "cycles", 20, busy)}),
        json::array(),  // an interval without samples
        json::array({sample(7, "cycles", 5, wait), sample(7, "cycles", 4, busy)}),
    })}}})}});
    // The handler is shared by the whole test program, and a stop left in it would keep the slices
    // from starting.
    signal_handler.reset();
    CollectConfig config;
    HotspotInfo collector(0.01, config, 7, nullptr);
    CollectedList raw;
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        collector.interval_collect();
        // Taken before the next interval replaces it, to be compared with the record's time after
        // parsing.
        times.push_back(collector.time_stamp());
        collector.get_raw_data(raw);
    }
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable 0"), 3);
    EXPECT_EQ(FakeCorvo::count_calls("PmuDisable 0"), 3);
    EXPECT_EQ(FakeCorvo::count_calls("ResolvePmuDataSymbol"), 0);  // not while collecting
    // The raw list still holds one library array per interval, the empty one included. Symbols are
    // resolved from these arrays later, so they must live until preprocess_data has run.
    EXPECT_EQ(FakeCorvo::live_arrays(), 3);

    std::ostringstream progress;
    Progressor progressor(1, progress, true);
    CollectedList parsed = collector.preprocess_data(raw, progressor);
    EXPECT_EQ(FakeCorvo::count_calls("ResolvePmuDataSymbol"), 3);
    // The parsed records are examined only after this, so they must not refer to the library's
    // arrays.
    raw.clear();
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
    EXPECT_NE(progress.str().find("hotspot data"), std::string::npos);

    // Every interval keeps its record and time; the empty one has no
    // hotspot entry.
    ASSERT_EQ(parsed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(parsed[i].time, times[i]);
    EXPECT_FALSE(parsed[1].hotspot.has_value());
    // Moves the third interval to index 1, which is where the checks below look for it.
    parsed.erase(parsed.begin() + 1);
    ASSERT_TRUE(parsed[0].hotspot.has_value());
    const HotspotInterval& first = *parsed[0].hotspot;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].function, "wait");  // 60 against 30 + 20
    EXPECT_EQ(first[0].type, "off-cpu");
    EXPECT_EQ(first[0].chains[0].callers, std::vector<std::string>{"main@/bin/app"});
    EXPECT_EQ(first[1].function, "work");
    EXPECT_EQ(first[1].type, "on-cpu");
    EXPECT_EQ(first[1].chains[0].period, 50);
    EXPECT_EQ(first[1].chains[0].callers, (std::vector<std::string>{"caller@/bin/app", "main@/bin/app"}));
    // In the third interval "work" keeps the id it got in the first, while
    // "wait" on the CPU is a new entry.
    ASSERT_EQ(parsed[1].hotspot->size(), 2u);
    EXPECT_EQ(parsed[1].hotspot->at(0).function, "wait");
    EXPECT_EQ(parsed[1].hotspot->at(0).type, "on-cpu");
    // Ids are given in order of first appearance over the run, and the type is part of what makes
    // an entry: "work" on the CPU got 0, "wait" off the CPU 1, so "wait" on the CPU gets 2.
    EXPECT_EQ(parsed[1].hotspot->at(0).id, "2");
    EXPECT_EQ(parsed[1].hotspot->at(1).id, first[1].id);
}

TEST(HotspotInfo, AfterAnInterruptNothingIsReadAndAStoppedParseReturnsAtOnce) {
    FakeCorvo::install(json{{"tasks", json::array({json{{"reads", json::array({
        json::array({sample(1, "cycles", 3, json::array({frame("f", "m")}))}),
    })}}})}});
    CollectConfig config;
    HotspotInfo collector(0.01, config, std::nullopt, nullptr);
    CollectedList raw;
    collector.interval_collect();
    collector.get_raw_data(raw);
    ASSERT_EQ(raw.size(), 1u);

    // Must come before the signal is sent, as the default action of SIGINT would end the test
    // program.
    signal_handler.setup_collect_parse_handlers();
    ::kill(::getpid(), SIGINT);
    CollectedList after;
    collector.interval_collect();
    collector.get_raw_data(after);
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable 0"), 1);  // no slice started after it
    // With the stop cleared, the empty result below has to come from exit_parse and not from the
    // interrupt.
    signal_handler.reset();

    collector.exit_parse();
    EXPECT_EQ(FakeCorvo::count_calls("PmuExit 0"), 1);
    std::ostringstream progress;
    Progressor progressor(1, progress, true);
    // The raw list still has its one interval, so it is the stopped parse that gives nothing,
    // before a single symbol is resolved.
    EXPECT_TRUE(collector.preprocess_data(raw, progressor).empty());
    EXPECT_EQ(FakeCorvo::count_calls("ResolvePmuDataSymbol"), 0);
}

TEST(HotspotInfo, ASliceCutShortByAStopKeepsTheSamplesItTook) {
    FakeCorvo::install(json{{"tasks", json::array({json{{"reads", json::array({
        json::array({sample(1, "cycles", 3, json::array({frame("f", "m")}))}),
    })}}})}});
    CollectConfig config;
    // An hour-long slice: the test ends quickly only because the wait is replaced below.
    HotspotInfo collector(3600, config, std::nullopt, nullptr);
    signal_handler.setup_collect_parse_handlers();
    // Ctrl+C arrives during the slice and ends its wait.
    collector.set_slice_wait([](double) {
        ::kill(::getpid(), SIGINT);
        return 0.25;
    });
    CollectedList raw;
    collector.interval_collect();
    collector.get_raw_data(raw);
    // The interrupted slice is still disabled in the normal way, and its samples are read
    // afterwards.
    EXPECT_EQ(FakeCorvo::count_calls("PmuDisable 0"), 1);
    ASSERT_EQ(raw.size(), 1u);
    signal_handler.reset();
    std::ostringstream progress;
    Progressor progressor(1, progress);
    const CollectedList parsed = collector.preprocess_data(raw, progressor);
    ASSERT_EQ(parsed.size(), 1u);
    ASSERT_TRUE(parsed[0].hotspot.has_value());
    EXPECT_EQ(parsed[0].hotspot->at(0).function, "f");
    EXPECT_EQ(parsed[0].hotspot->at(0).chains.at(0).period, 3);
}

// The scheduler runs the collector from the registry; the saver puts one
// hotspot record under each round's time, and the terminal section ranks the
// functions of the run.
TEST(HotspotInfo, ACollectionGivesOneHotspotRecordPerRoundInTheResult) {
    const json stack = json::array({frame("work", "/bin/app"), frame("main", "/bin/app")});
    json reads = json::array();
    // Periods of 10, 11 and 12 mark the rounds, so that each record of the document can be traced
    // to its read.
    for (int i = 0; i < 3; ++i) reads.push_back(json::array({sample(9, "cycles", 10 + i, stack)}));
    FakeCorvo::install(json{{"tasks", json::array({json{{"reads", reads}}})}});
    signal_handler.reset();
    CollectContext context;
    context.duration = 1;
    context.interval = 0.4;
    context.command = {"collect", "-d", "1", "-i", "0.4"};
    // The platform offers Micro as well, so the configuration has to switch it off for Hotspot to
    // be the only collector created.
    context.config.micro.enabled = false;
    context.config.hotspot.enabled = true;
    context.config.macro.enabled = false;
    context.platform.cpu_type = CPUType::TypeIntelX86;
    context.platform.pmu_collectors = {CollectorKind::Micro, CollectorKind::Hotspot};
    {
        ParallelCollectExecutor executor(context, commands::collector_factory(context, nullptr));
        ASSERT_EQ(executor.created_kinds(), std::vector<CollectorKind>{CollectorKind::Hotspot});
        executor.run();
        executor.data_parse();
        // Refers into the executor, so it is valid only inside this block.
        CollectedList& sampling = executor.results().sampling;
        ASSERT_EQ(sampling.size(), 3u);  // ceil(1 / 0.4) rounds

        DataSaver saver(context);
        // Replaced by an empty description, so the document does not depend on the machine the
        // test runs on.
        saver.system_architecture = [] { return SystemArchitecture{}; };
        CollectedList none;
        MacroList no_os;
        saver.build_document(none, no_os, sampling, none);
        const ResultDocument& doc = saver.document();
        ASSERT_EQ(doc.hotspot.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(doc.hotspot[i].entries.size(), 1u);
            EXPECT_EQ(doc.hotspot[i].entries[0].chains[0].period, static_cast<int64_t>(10 + i));
        }
        EXPECT_LT(doc.hotspot[0].time, doc.hotspot[1].time);

        const auto series = report::HotSpotProcessor::process_hotspot_data(doc, CommandOptions(doc));
        ASSERT_TRUE(series.has_value());
        // The vectors are compared exactly. The third value is written as a product because 0.4 *
        // 3 in binary is slightly more than the literal 1.2.
        EXPECT_EQ(series->intervals, (std::vector<double>{0.4, 0.8, 0.4 * 3}));
        std::ostringstream out;
        report::HotspotProcessor(series->records, 80).print_summary_report(out, CommandOptions(doc));
        // Every sample has "work" on top, so it holds all 10 + 11 + 12 = 33 of the run's period.
        EXPECT_NE(out.str().find("(100.00%) work"), std::string::npos) << out.str();
    }
    // Checked after the block because the executor owns the sampling results and gives up their
    // arrays when it is destroyed.
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
}

}  // namespace
}  // namespace ostprof
