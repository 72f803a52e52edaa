// The microarchitecture collector against the scripted PMU library: the
// core task it opens for each combination of group switches, scaling from
// the slice to the interval, routing to the group tables, open failures and
// events the machine lacks, sub-reports and the parse interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include "collects/microarch/microarch_info.h"
#include "corvo/errors.h"
#include "corvo/fake_corvo.h"
#include "utils/exceptions.h"
#include "utils/platform_test_support.h"
#include "utils/logger.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/workload.h"

namespace {

using namespace ostprof;
using namespace ostprof::microarch;
using corvo_test::FakeCorvo;
using nlohmann::json;
using Strings = std::vector<std::string>;

// Drives a MicroarchInfo through its stages against FakeCorvo: the constructor opens the core
// task, interval_collect runs one slice, get_raw_data appends a record to the caller's list, and
// preprocess_data turns those records into tables. A test scripts the fake before it builds the
// collector, because the open already happens in the constructor. It then checks the calls and
// attributes the fake recorded, or the cells of the finished tables. FakeCorvo and signal_handler
// are shared by all the tests, so the fixture prepares both before each one.
json rec(const std::string& evt, uint64_t count, int cpu = -1) { return {{"evt", evt}, {"count", count}, {"cpu", cpu}}; }

// The reads value has two levels: the outer array holds one entry per read of the task, the inner
// one the records of that read. Three intervals therefore need three inner arrays, and an interval
// without records is an empty inner array.
json one_task(const json& reads) { return {{"tasks", json::array({json{{"reads", reads}}})}}; }

// Without a pid the task is system-wide. Sub-reports are turned off so that get_raw_data leaves
// the raw arrays for the later parse and prints nothing. A test that assigns config.micro as a
// whole overwrites that setting, which is why only() clears it too.
MicroParams params_for(CPUType type, std::optional<int64_t> pid = std::nullopt) {
    MicroParams p;
    p.cpu_type = type;
    p.pid = pid;
    p.config.micro.sub_report_enabled = false;
    p.command = {"collect", "-d", "3"};
    return p;
}

// The four flags are positional, in the order top-down, memory, OS, instruction. Switches not
// named here keep the MicroConfig defaults.
MicroConfig only(bool topdown, bool memory, bool os, bool instruction) {
    MicroConfig micro;
    micro.topdown_enabled = topdown;
    micro.memory_enabled = memory;
    micro.os_enabled = os;
    micro.instruction_enabled = instruction;
    micro.sub_report_enabled = false;
    return micro;
}

// Throws instead of asserting, because the fatal gtest macros work only in functions returning
// void. The exception fails the test and names the table. The result is a reference, so the record
// has to outlive its use.
const Table& table_of(const CollectedRecord& record, const std::string& name) {
    const Table* t = find_table(record.tables, name);
    if (t == nullptr) throw std::runtime_error("no table " + name);
    return *t;
}

// Row 0 is the header, so data rows count from 1. Looking the column up by title keeps the tests
// independent of column positions. An unknown title throws, and at() throws for a row that does
// not exist.
Value cell(const Table& table, size_t row, const std::string& title) {
    const Row& header = table.at(0);
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i].to_text() == title) return table.at(row).at(i);
    }
    throw std::runtime_error("no column " + title);
}

// Names come back in stored order, so comparing the list checks the order of the tables as well as
// their presence.
Strings table_names(const CollectedRecord& record) {
    Strings names;
    for (const auto& [name, table] : record.tables) names.push_back(name);
    return names;
}

class MicroarchInfoTest : public ::testing::Test {
protected:
    // Tests compare call counts with absolute numbers such as 1, so each has to begin with a fresh
    // fake.
    void SetUp() override {
        FakeCorvo::install();
        // An interrupt left over from an earlier test would make interval_collect skip its slice.
        signal_handler.reset();
    }
    // Progress output goes into a local stream, which keeps it out of the test log and of any
    // captured stdout.
    static CollectedList parse(MicroarchInfo& collector, CollectedList& stored) {
        std::ostringstream progress;
        Progressor progressor(1, progress);
        return collector.preprocess_data(stored, progressor);
    }
    // No slice is run here: get_raw_data is called without interval_collect, so counts are scaled
    // from the interval set in the parameters and not from a measured wait.
    static CollectedList collect(MicroarchInfo& collector, int rounds) {
        CollectedList stored;
        for (int i = 0; i < rounds; ++i) collector.get_raw_data(stored);
        return parse(collector, stored);
    }
};

// ---------------------------------------------------------------------------
// The core task

struct CoreTaskCase {
    // Used as the suffix of the test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    CPUType type;
    // Replaces the whole micro configuration of params_for, not just the four switches.
    MicroConfig micro;
    // Each event of the task with its counting group, in task order.
    std::vector<std::pair<std::string, int>> events;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one MicroarchInfoTest already has.
class CoreTask : public MicroarchInfoTest, public ::testing::WithParamInterface<CoreTaskCase> {};

// Splits the expected pairs into two parallel lists and checks them twice: against what the core
// manager reports, and against the attribute the library received.
TEST_P(CoreTask, JoinsTheGroupsEventsOnceEachWithTheirCountingGroups) {
    const CoreTaskCase& c = GetParam();
    MicroParams p = params_for(c.type);
    p.config.micro = c.micro;
    const MicroarchInfo collector(p);

    Strings events;
    std::vector<int> ids;
    for (const auto& [event, id] : c.events) {
        events.push_back(event);
        ids.push_back(id);
    }
    EXPECT_EQ(collector.core_manager().events(), events);
    EXPECT_EQ(collector.core_manager().group_ids(), ids);
    // With no events nothing is opened, so the fake has no attribute to inspect and the test must
    // end here.
    if (events.empty()) {
        EXPECT_EQ(FakeCorvo::count_calls("PmuOpen"), 0);
        EXPECT_FALSE(collector.core_manager().usable());
        return;
    }
    // What the library was given: the same list, one attribute per event
    // with its group, period 0 and nothing excluded; system-wide.
    const json attr = FakeCorvo::last_attr();
    EXPECT_EQ(attr["evtList"].get<Strings>(), events);
    // Fatal, because the loop below indexes evtAttr by the expected length.
    ASSERT_EQ(attr["evtAttr"].size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(attr["evtAttr"][i]["groupId"], ids[i]) << events[i];
        EXPECT_EQ(attr["evtAttr"][i]["period"], 0);
        EXPECT_FALSE(attr["evtAttr"][i]["excludeUser"].get<bool>());
        EXPECT_FALSE(attr["evtAttr"][i]["excludeKernel"].get<bool>());
    }
    // params_for was given no pid, which reaches the library as a null pid list. There is no
    // workload event either, so the task does not wait for an exec.
    EXPECT_TRUE(attr["pidListNull"].get<bool>());
    EXPECT_FALSE(attr["enableOnExec"].get<bool>());
    EXPECT_TRUE(collector.core_manager().usable());
}

// Gives every event in the list the same group number; -1 stands for events that share no group.
std::vector<std::pair<std::string, int>> numbered(const Strings& events, int id) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : events) out.emplace_back(e, id);
    return out;
}

// Takes the left list by value, appends to it and returns it, so chained sums keep the written
// order, which the test compares. Both operands are std types, so argument-dependent lookup would
// not search this namespace: the operator has to be declared here, ahead of its uses.
std::vector<std::pair<std::string, int>> operator+(std::vector<std::pair<std::string, int>> a,
                                                   const std::vector<std::pair<std::string, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These events carry group -1 and sit between the memory and the instruction events in a joined
// list.
const Strings OS = {"context-switches", "migrations", "page-faults"};

// Group numbers run on across the lists, but a chunk never spans two lists: on OstrelT5G top-down
// ends with four events in group 2, and memory still starts group 3. An event listed earlier is
// not repeated yet still takes its place in its chunk, so the first instruction chunk of six adds
// only r70 to r73 in group 5, the other two places being inst_spec and inst_retired. With top-down
// off those two are listed in the instruction chunk itself. cpu_cycles still leads the list when
// memory is on, but OS events alone do not bring it in.
INSTANTIATE_TEST_SUITE_P(
    SwitchCombinations, CoreTask,
    ::testing::Values(
        // Chunks of six: top-down 6 + 4, memory 6 + 3, instruction 6 + 6 + 3
        // (its first chunk's inst_spec and inst_retired keep the top-down
        // group), OS events ungrouped.
        CoreTaskCase{"AllGroupsOnOstrelT5G", CPUType::OstrelT5G, only(true, true, true, true),
                     numbered({"cpu_cycles", "inst_retired", "r1f21", "inst_spec", "r1f22", "r2040"}, 1) +
                         numbered({"r7001", "r7005", "r7006", "br_mis_pred"}, 2) +
                         numbered({"instructions", "l1d_cache_refill", "l2i_cache_refill", "l2d_cache_refill",
                                   "cache-misses", "branch-misses"},
                                  3) +
                         numbered({"dTLB-load-misses", "iTLB-load-misses", "l1i_cache_refill"}, 4) +
                         numbered(OS, -1) + numbered({"r70", "r71", "r72", "r73"}, 5) +
                         numbered({"r74", "r75", "r77", "r78", "r79", "r7a"}, 6) +
                         numbered({"r7c", "r7d", "r7e"}, 7)},
        // Without top-down the cycles belong to no group; chunks of eight.
        CoreTaskCase{"MemoryAndInstructionOnOstrelT5B", CPUType::OstrelT5B, only(false, true, false, true),
                     numbered({"cpu_cycles"}, -1) +
                         numbered({"instructions", "l1d_cache_refill", "l2i_cache_refill", "l2d_cache_refill",
                                   "cache-misses", "branch-misses", "dTLB-load-misses", "iTLB-load-misses"},
                                  1) +
                         numbered({"l1i_cache_refill", "r102f"}, 2) +
                         numbered({"inst_spec", "inst_retired", "r70", "r71", "r72", "r73", "r74", "r75"}, 3) +
                         numbered({"r77", "r78", "r79", "r7a", "r7c", "r7d", "r7e"}, 4)},
        // Chunks of twelve: all eleven top-down events in one group, the
        // instruction list in 12 + 3.
        CoreTaskCase{"TopDownAndInstructionOnOstrelT5", CPUType::OstrelT5, only(true, false, false, true),
                     numbered({"cpu_cycles", "inst_retired", "fetch_bubble", "inst_spec", "r201d", "r2013", "r7001",
                               "r7004", "r7005", "br_mis_pred", "r7000"},
                              1) +
                         numbered({"r70", "r71", "r72", "r73", "r74", "r75", "r77", "r78", "r79", "r7a"}, 2) +
                         numbered({"r7c", "r7d", "r7e"}, 3)},
        CoreTaskCase{"MemoryOnlyOnOstrelT5", CPUType::OstrelT5, only(false, true, false, false),
                     numbered({"cpu_cycles"}, -1) +
                         numbered({"instructions", "l1d_cache_refill", "l2i_cache_refill", "l2d_cache_refill",
                                   "cache-misses", "branch-misses", "dTLB-load-misses", "iTLB-load-misses",
                                   "l1i_cache_refill"},
                                  1)},
        CoreTaskCase{"OsOnly", CPUType::OstrelT5, only(false, false, true, false), numbered(OS, -1)},
        CoreTaskCase{"NothingOn", CPUType::OstrelT5, only(false, false, false, false), {}}),
    [](const ::testing::TestParamInfo<CoreTaskCase>& case_info) { return std::string(case_info.param.name); });

// The parameters hold only the address of the workload event. It is declared before the collector
// and so is destroyed after it.
TEST_F(MicroarchInfoTest, FollowingAProcessPutsItInThePidListAndALaunchedWorkloadStartsItOnExec) {
    WorkloadEvent workload;
    MicroParams p = params_for(CPUType::OstrelT5B, 4242);
    p.workload_event = &workload;
    const MicroarchInfo collector(p);
    const json attr = FakeCorvo::last_attr();
    EXPECT_EQ(attr["pidList"], json::array({4242}));
    EXPECT_TRUE(attr["enableOnExec"].get<bool>());
}

TEST_F(MicroarchInfoTest, TheUncoreAndDeviceTasksOpenNothingYet) {
    const MicroarchInfo collector(params_for(CPUType::OstrelT5G));
    // The single open is the core task's.
    EXPECT_EQ(FakeCorvo::count_calls("PmuOpen"), 1);
    EXPECT_EQ(FakeCorvo::count_calls("PmuDeviceOpen"), 0);
    EXPECT_TRUE(collector.uncore_manager().events().empty());
    EXPECT_FALSE(collector.uncore_manager().usable());
    // A manager that holds no task reports -1 as its id.
    EXPECT_EQ(collector.uncore_manager().pmu_id(), -1);
    EXPECT_FALSE(collector.device_manager().usable());
}

// ---------------------------------------------------------------------------
// Slices, scaling and routing

struct ScalingCase {
    // Seconds the task really counted within the interval.
    double slice;
    // Seconds the stored count has to stand for.
    double interval;
    uint64_t count;
    // count x interval / slice with the fraction cut off: 3 x 1.0 / 0.4 = 7.5 gives 7, and 5 x 2.0
    // / 0.5 gives 20.
    int64_t scaled;
};

class Scaling : public MicroarchInfoTest, public ::testing::WithParamInterface<ScalingCase> {};

// cpu_cycles is opened once but shown in two tables, so both must carry the same scaled count.
TEST_P(Scaling, TakesEachCountFromTheSliceToTheWholeIntervalTruncated) {
    const ScalingCase& c = GetParam();
    FakeCorvo::set_script(one_task(json::array({json::array({rec("cpu_cycles", c.count, 0)})})));
    MicroParams p = params_for(CPUType::OstrelT5B, 7);
    // interval is the slice and raw_interval the whole interval; the factor is raw_interval /
    // interval.
    p.interval = c.slice;
    p.raw_interval = c.interval;
    MicroarchInfo collector(p);
    CollectedList result = collect(collector, 1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(cell(table_of(result[0], "Topdown"), 1, "cpu_cycles"), Value(c.scaled));
    EXPECT_EQ(cell(table_of(result[0], "Common Microarchitecture Metrics"), 1, "cpu_cycles"), Value(c.scaled));
}

// A third has no exact binary form. The cases expecting 300 and 303 would show 299 or 302 if a
// rounding error fell just below the whole number before the cut.
INSTANTIATE_TEST_SUITE_P(SliceShorterThanTheInterval, Scaling,
                         ::testing::Values(ScalingCase{1.0 / 3.0, 1.0, 100, 300}, ScalingCase{1.0 / 3.0, 1.0, 101, 303},
                                         ScalingCase{0.4, 1.0, 3, 7}, ScalingCase{0.5, 2.0, 5, 20},
                                         ScalingCase{1.0, 1.0, 12345, 12345}));

// Each interval is scaled from the slice it was counted in: when another
// collector drops out the slice grows, and a slice a stop cut short counts
// for the time it really ran. Counts of 100 over a one-second interval.
TEST_F(MicroarchInfoTest, EachIntervalIsScaledFromItsOwnSliceAlsoWhenCutShort) {
    // One record of 100 on every read, so differences between the three results can come only from
    // the slices.
    const json read = json::array({rec("migrations", 100, 0)});
    FakeCorvo::set_script(one_task(json::array({read, read, read})));
    MicroParams p = params_for(CPUType::OstrelT5, 7);
    p.interval = 1.0 / 3.0;
    p.raw_interval = 1.0;
    MicroarchInfo collector(p);
    std::vector<double> waits;
    double cut_at = -1;  // a stop ends the wait after these seconds
    // Stands in for the real wait and returns the seconds that passed, which is the figure the
    // scaling uses. cut_at is captured by reference, so changing it later alters the next wait.
    collector.set_slice_wait([&](double seconds) {
        waits.push_back(seconds);
        return cut_at >= 0 ? cut_at : seconds;
    });
    CollectedList stored;
    // Each interval_collect is followed by its own get_raw_data, because the record takes the
    // slice of the latest wait.
    collector.interval_collect();  // a third of the interval: 100 -> 300
    collector.get_raw_data(stored);
    collector.set_interval(0.5);  // a collector dropped out: 100 -> 200
    collector.interval_collect();
    collector.get_raw_data(stored);
    cut_at = 0.125;  // cut after an eighth of a second: 100 -> 800
    collector.interval_collect();
    collector.get_raw_data(stored);
    // The third wait is still asked for the full 0.5 seconds; only its returned time is shorter.
    EXPECT_EQ(waits, (std::vector<double>{1.0 / 3.0, 0.5, 0.5}));
    // The slice is set again before pre-processing, as the scheduler would.
    collector.set_interval(1.0);
    const CollectedList result = parse(collector, stored);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(cell(table_of(result[0], "OS Metrics"), 1, "migrations"), Value(300));
    EXPECT_EQ(cell(table_of(result[1], "OS Metrics"), 1, "migrations"), Value(200));
    EXPECT_EQ(cell(table_of(result[2], "OS Metrics"), 1, "migrations"), Value(800));
}

TEST_F(MicroarchInfoTest, RoutesEachIntervalsCountsToTheGroupTablesInTheirOrder) {
    // Two cores; records come event by event, each event core by core.
    json read = json::array();
    for (const auto& [evt, base] : std::vector<std::pair<std::string, uint64_t>>{
             {"cpu_cycles", 1000}, {"instructions", 2000}, {"context-switches", 5}, {"r70", 30}, {"inst_spec", 70}}) {
        // Core 1 counts one more than core 0, so a value placed in the wrong row would show.
        read.push_back(rec(evt, base, 0));
        read.push_back(rec(evt, base + 1, 1));
    }
    FakeCorvo::set_script(one_task(json::array({read, read})));
    MicroarchInfo collector(params_for(CPUType::OstrelT5B));
    // A whole one-second slice of a one-second interval: nothing is scaled.
    collector.set_slice_wait([](double seconds) { return seconds; });
    collector.interval_collect();
    // Time stamp left by the slice, expected later in the first column of the first result.
    const double first_end = collector.time_stamp();
    CollectedList stored;
    collector.get_raw_data(stored);
    collector.get_raw_data(stored);
    // With sub-reports off, each get_raw_data keeps one library array alive until the parse.
    EXPECT_EQ(FakeCorvo::live_arrays(), 2);
    CollectedList result = parse(collector, stored);
    // The library's arrays are released by the parse.
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);

    ASSERT_EQ(result.size(), 2u);
    // The table order differs from the order of the task's events: the common metrics come before
    // top-down.
    EXPECT_EQ(table_names(result[0]), (Strings{"Common Microarchitecture Metrics", "Topdown", "OS Metrics", "INSTRUCTION"}));
    const Table& memory = table_of(result[0], "Common Microarchitecture Metrics");
    // A header and one row for each of the two cores.
    ASSERT_EQ(memory.size(), 3u);
    EXPECT_EQ(memory[1][0], Value(first_end));
    EXPECT_EQ(memory[2][1], Value("cpu1"));
    EXPECT_EQ(cell(memory, 1, "cpu_cycles"), Value(1000));
    EXPECT_EQ(cell(memory, 2, "instructions"), Value(2001));
    // The event was opened but the read holds no record of it, which shows as 0 and not as absent.
    EXPECT_EQ(cell(memory, 2, "cache-misses"), Value(0));
    EXPECT_EQ(cell(table_of(result[0], "OS Metrics"), 2, "context-switches"), Value(6));
    const Table& instruction = table_of(result[0], "INSTRUCTION");
    // The raw code r70 appears under the title ld_spec.
    EXPECT_EQ(cell(instruction, 1, "ld_spec"), Value(30));
    EXPECT_EQ(cell(instruction, 2, "inst_spec"), Value(71));
}

// The interval keeps its entry in the result, so results still match the stored intervals one to
// one.
TEST_F(MicroarchInfoTest, AnIntervalWithoutCoreRecordsGivesNoTables) {
    FakeCorvo::set_script(one_task(json::array({json::array()})));
    MicroarchInfo collector(params_for(CPUType::OstrelT5G));
    CollectedList result = collect(collector, 1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].tables.empty());
}

TEST_F(MicroarchInfoTest, WithEveryGroupOffEachIntervalStoresAnEmptyRawMapAndParsesToNoTables) {
    MicroParams p = params_for(CPUType::OstrelT5);
    p.config.micro = only(false, false, false, false);
    // No wait hook is set here, so the slice is kept short.
    p.interval = p.raw_interval = 0.01;
    MicroarchInfo collector(p);
    collector.interval_collect();
    CollectedList stored;
    collector.get_raw_data(stored);
    collector.get_raw_data(stored);
    ASSERT_EQ(stored.size(), 2u);
    // The pointer form of any_cast yields null on a different type instead of throwing, and it
    // needs the exact stored type, here the shared_ptr.
    const auto* raw = std::any_cast<std::shared_ptr<MicroRawData>>(&stored[0].raw);
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE((*raw)->core || (*raw)->uncore || (*raw)->device);
    EXPECT_EQ(FakeCorvo::count_calls("PmuRead"), 0);
    CollectedList result = parse(collector, stored);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_TRUE(result[0].tables.empty());
    EXPECT_TRUE(result[1].tables.empty());
}

TEST_F(MicroarchInfoTest, ASliceEnablesCountsAndDisablesTheTaskUnlessInterrupted) {
    MicroarchInfo collector(params_for(CPUType::OstrelT5));
    collector.set_interval(0.05);
    const double before = collector.time_stamp();
    collector.interval_collect();
    // This slice really waits, and the collector's time stamp must have moved on by at least its
    // length.
    EXPECT_GE(collector.time_stamp() - before, 0.05);
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable"), 1);
    EXPECT_EQ(FakeCorvo::count_calls("PmuDisable"), 1);

    // Installed before the raise, since the default action of SIGINT would end the test process.
    // raise returns only after the handler has run, so the flag can be checked at once.
    signal_handler.setup_collect_parse_handlers();
    ::raise(SIGINT);
    ASSERT_TRUE(signal_handler.interrupted());
    collector.interval_collect();
    // The counts stay at 1: an interrupted slice neither enables nor disables the task.
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable"), 1);
    EXPECT_EQ(FakeCorvo::count_calls("PmuDisable"), 1);
    signal_handler.reset();

    collector.close_pmu();
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 1);
    // A second close must not reach the library again.
    collector.close_pmu();
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 1);
}

TEST_F(MicroarchInfoTest, AParseInterruptReturnsWhatWasParsedBefore) {
    FakeCorvo::set_script(one_task(json::array({json::array({rec("cpu_cycles", 1, 0)})})));
    MicroarchInfo collector(params_for(CPUType::OstrelT5));
    CollectedList stored;
    collector.get_raw_data(stored);
    collector.get_raw_data(stored);
    // The request comes before the parse begins, so it stops ahead of the first interval and the
    // result is empty although two are stored.
    collector.exit_parse();
    EXPECT_TRUE(parse(collector, stored).empty());
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(MicroarchInfoTest, ACoreTaskTheKernelRefusesLeavesTheCollectorOutWithTheOwnersError) {
    FakeCorvo::set_script({{"tasks", json::array({json{
                                         {"open_error",
                                          {{"number", corvo::Error::LIBCORVO_ERR_KERNEL_NOT_SUPPORT},
                                           {"message", "The kernel does not support this PMU."}}}}})}});
    // A plain try block, because the message and the number are checked as well as the type.
    try {
        MicroarchInfo collector(params_for(CPUType::OstrelT5B));
        // Reached only if the constructor returns normally.
        FAIL() << "the collector was made without a task";
    } catch (const corvo::PmuOpenError& e) {
        EXPECT_STREQ(e.what(),
                     "PMU Open Error: MicroCoreMetricPmuManager Failed to open PMU session. Error information: The "
                     "kernel does not support this PMU.");
        // The number scripted above through its constant, passed on unchanged.
        EXPECT_EQ(e.error_number, 1016);
    }
    // The refusal is not taken for a missing event: no event is tried alone.
    EXPECT_EQ(FakeCorvo::count_calls("PmuOpen"), 1);
}

TEST_F(MicroarchInfoTest, AnEventTheMachineLacksIsNamedLeftOutAndShownAsMissing) {
    FakeCorvo::set_script({{"machine",
                            {{"cpus", 2},
                             {"missing_events", json::array({"r7000", "fetch_bubble"})},
                             {"counts", {{"cpu_cycles", 4000}, {"r7001", 500}}}}}});
    // Has to exist before the collector, because the warnings are logged while the constructor
    // opens the task.
    platform_test::LogCapture log;
    MicroarchInfo collector(params_for(CPUType::OstrelT5));
    EXPECT_TRUE(log.contains("[WARNING] Open event:fetch_bubble failed. Invalid event: fetch_bubble (unknown event)"));
    EXPECT_TRUE(log.contains("[WARNING] Open event:r7000 failed. Invalid event: r7000 (unknown event)"));
    // Follows the order of the model's event list, not that of the script, which names r7000
    // first.
    EXPECT_EQ(collector.core_manager().unavailable_events(), (Strings{"fetch_bubble", "r7000"}));
    const Strings events = collector.core_manager().events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "r7000"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "fetch_bubble"), 0);
    // A dropped event must take its group number with it, or the remaining events would pair with
    // the wrong groups.
    EXPECT_EQ(collector.core_manager().group_ids().size(), events.size());
    // The last open is the whole task again, now without the missing events.
    EXPECT_EQ(FakeCorvo::last_attr()["evtList"].get<Strings>(), events);

    CollectedList result = collect(collector, 1);
    const Table& topdown = table_of(result.at(0), "Topdown");
    ASSERT_EQ(topdown.size(), 3u);
    for (size_t row : {1, 2}) {
        // Absent is kept apart from 0: the column stays, but the machine could not count the
        // event.
        EXPECT_TRUE(cell(topdown, row, "r7000").is_absent());
        EXPECT_TRUE(cell(topdown, row, "fetch_bubble").is_absent());
        EXPECT_EQ(cell(topdown, row, "cpu_cycles"), Value(4000));
        EXPECT_EQ(cell(topdown, row, "r7001"), Value(500));
        // Counted, just zero.
        EXPECT_EQ(cell(topdown, row, "br_mis_pred"), Value(0));
    }
}

TEST_F(MicroarchInfoTest, OtherRefusalsOfSingleEventsKeepTheTaskRefused) {
    // The whole task is refused for an unknown event, but alone every event
    // opens: nothing can be left out, so the task's refusal stands.
    FakeCorvo::set_script({{"tasks", json::array({json{{"open_error",
                                                       {{"number", corvo::Error::LIBCORVO_ERR_INVALID_EVENT},
                                                        {"message", "Invalid event: r7000 (unknown event)"}}}}})},
                           {"machine", {{"cpus", 1}}}});
    // The constructor itself throws, so no collector remains.
    EXPECT_THROW(MicroarchInfo(params_for(CPUType::OstrelT5)), corvo::PmuOpenError);
}

// The same model is built twice with only the top-down switch changed, which ties the exception to
// that switch.
TEST_F(MicroarchInfoTest, AModelWithoutTopDownEventsCannotBeMadeWithTopDownOn) {
    EXPECT_THROW(MicroarchInfo(params_for(CPUType::LARK_BOARD)), OstprofError);
    MicroParams p = params_for(CPUType::LARK_BOARD);
    p.config.micro.topdown_enabled = false;
    // Braces are needed: with parentheses the statement would declare a new variable p instead of
    // building a collector from it.
    EXPECT_NO_THROW(MicroarchInfo{p});
}

// ---------------------------------------------------------------------------
// Sub-reports

TEST_F(MicroarchInfoTest, SubReportsAreNumberedInOrderAndTheirTablesKeptForTheResult) {
    FakeCorvo::set_script({{"machine", {{"cpus", 2}, {"counts", {{"cpu_cycles", 4000}, {"instructions", 6000}}}}}});
    MicroParams p = params_for(CPUType::OstrelT5B);
    p.config.micro.sub_report_enabled = true;
    MicroarchInfo collector(p);
    // Holds the number the next report will print, so it starts at 1 and stands at 4 after three.
    ASSERT_EQ(collector.sub_report_num(), 1);
    CollectedList stored;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) collector.get_raw_data(stored);
    // Ends the capture, so failure messages below reach the normal output again.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const size_t first = out.find("\nReport-1  Time:");
    const size_t second = out.find("\nReport-2  Time:");
    const size_t third = out.find("\nReport-3  Time:");
    // Fatal, because the order checks below mean nothing for a position that was not found.
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(out.find("IPC"), std::string::npos);
    EXPECT_EQ(collector.sub_report_num(), 4);
    // The intervals were made into tables at once and their arrays freed.
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
    // The tables were made during get_raw_data and their arrays are gone, so the parse has to hand
    // on the kept tables.
    CollectedList result = parse(collector, stored);
    ASSERT_EQ(result.size(), 3u);
    // Row 2 is the second core; the script's counts apply to each core, so it shows the full 6000.
    EXPECT_EQ(cell(table_of(result[2], "Common Microarchitecture Metrics"), 2, "instructions"), Value(6000));
}

}  // namespace
