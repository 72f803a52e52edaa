// The x86 hardware-event collector against the scripted PMU library: the
// trial opening, the counting task it opens, per-CPU and per-process tables,
// scaling from the slice to the interval, vendor columns, memory-controller
// rows and the per-interval sub-reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "corvo/errors.h"
#include "corvo/fake_corvo.h"
#include "utils/config.h"
#include "utils/define_constant.h"
#include "utils/normalized_topdown.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/workload.h"
#include "x86/collects/micro_data_collector.h"

namespace {

using namespace ostprof;
using namespace ostprof::x86;
using ostprof::x86::X86MetricCalculator;
using corvo_test::FakeCorvo;
using nlohmann::json;

// Builds one count record in the form the scripted library reads back. The core id follows the CPU
// number and the socket follows the NUMA node, so rec(e, 524288, 12, 1) is a count on core 12,
// node 1, socket 1. The node matters for the memory-controller rows, which are labelled by it.
json rec(const std::string& evt, uint64_t count, int cpu, int numa = 0) {
    return {{"evt", evt}, {"count", count}, {"cpu", cpu}, {"cpuTopo", {{"coreId", cpu}, {"numaId", numa}, {"socketId", numa}}}};
}

// Puts any id on both controllers without checking it: "cas_count_read" gives
// "uncore_imc_0/cas_count_read/" and "uncore_imc_1/cas_count_read/". The same lookup has to go to
// script_for and to the collector, otherwise their candidate lists differ.
UncoreEventLookup two_controllers() {
    return [](const std::string& id) {
        return std::vector<std::string>{"uncore_imc_0/" + id + "/", "uncore_imc_1/" + id + "/"};
    };
}

// The CPU count decides how many rows a system-wide per-CPU table gets, whether or not the script
// has a record for each CPU.
X86Platform platform(CPUType type, bool ht, int cpus) { return {type, ht, cpus, {"collect", "-d", "2"}}; }

// A script whose first tasks are the trial opens of every candidate event
// (those in `failing` fail) and whose next task is the counting task with
// `reads`.
json script_for(const X86Platform& p, const UncoreEventLookup& uncore, const std::vector<std::string>& failing,
                const json& reads, bool counting_task_fails = false) {
    // Tasks are matched to opens by position, so this list must equal the collector's own
    // candidates in content and order. Pass the same platform and lookup to both, or a failure
    // meant for one event lands on another.
    const auto events = X86MetricCalculator(p.cpu_type, p.hyper_thread, uncore).get_events_by_metrics(ALL_METRICS_LIST());
    json tasks = json::array();
    for (const auto& e : events) {
        if (std::find(failing.begin(), failing.end(), e) != failing.end()) {
            // The message is what the collector repeats in its warning or in the reason of its
            // exception, so tests can search for "no such event " plus the name.
            tasks.push_back(json{{"open_error", json{{"number", 1011}, {"message", "no such event " + e}}}});
        } else {
            // An empty task opens without error and has no reads; a trial open needs no more.
            tasks.push_back(json::object());
        }
    }
    // The trials before this entry still succeed, so the failure is met only at the last open,
    // after the event set has been settled.
    if (counting_task_fails) {
        tasks.push_back(json{{"open_error", json{{"number", 1011}, {"message", "permission denied"}}}});
    } else {
        tasks.push_back(json{{"reads", reads}});
    }
    return {{"tasks", tasks}};
}

// The kernel counts these itself; every other candidate needs a hardware
// counter.
bool kernel_event(const std::string& e) { return e == "context-switches" || e == "migrations" || e == "page-faults"; }

// The library's text for an open that the kernel refused with `err`.
std::string refused(const std::string& event, int err) {
    // The text is built with strerror because the wording belongs to the C library and the locale.
    // For ENOENT under glibc's C locale it ends in "on core 0: No such file or directory".
    return "Failed to open event " + event + " on core 0: " + std::strerror(err);
}

// A machine without hardware counters (a virtual machine without a virtual
// PMU): every hardware event is refused as the kernel refuses an event no
// counter offers, except those in `offered`.
json script_without_pmu(const X86Platform& p, const json& reads, const std::vector<std::string>& offered = {}) {
    // Starts from a script in which every open succeeds and then overwrites single trial tasks.
    // Index i is valid for both lists because script_for pushes exactly one task per candidate
    // before the counting task.
    json script = script_for(p, nullptr, {}, reads);
    const auto events = X86MetricCalculator(p.cpu_type, p.hyper_thread, nullptr).get_events_by_metrics(ALL_METRICS_LIST());
    for (size_t i = 0; i < events.size(); ++i) {
        // Skipped events keep their empty task and therefore open. With `offered` empty, that
        // leaves the three events of kernel_event.
        if (kernel_event(events[i]) || std::find(offered.begin(), offered.end(), events[i]) != offered.end()) continue;
        script["tasks"][i] = json{{"open_error", json{{"number", corvo::Error::LIBCORVO_ERR_INVALID_EVENT},
                                                      {"message", refused(events[i], ENOENT)}}}};
    }
    return script;
}

// The reference points into `record`, which has to outlive it. A missing table throws with its
// name, so the test fails there and not on a null pointer later.
const Table& table_of(const CollectedRecord& record, const std::string& name) {
    const Table* t = find_table(record.tables, name);
    if (t == nullptr) throw std::runtime_error("no table " + name);
    return *t;
}

// Column `title` of row `row` (0 = header).
Value cell(const Table& table, size_t row, const std::string& title) {
    // Columns are found by title so that a check does not depend on their position. at() throws
    // for a row the table does not have, which also ends the test with an error.
    const Row& header = table.at(0);
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i].to_text() == title) return table.at(row).at(i);
    }
    throw std::runtime_error("no column " + title);
}

// Keeps the column order, so comparing the result with a list checks both the titles and their
// sequence.
std::vector<std::string> header_texts(const Table& table) {
    std::vector<std::string> out;
    for (const auto& v : table.at(0)) out.push_back(v.to_text());
    return out;
}

// Every test follows the same order: set the script, build the collector, which opens its tasks in
// the constructor, then read. A script set after construction would come too late for the trial
// opens.
class MicroDataCollectorTest : public testing::Test {
protected:
    void SetUp() override {
        FakeCorvo::install();
        // The signal handler is shared by the whole process, so state left by an earlier test is
        // cleared before a collector is built.
        signal_handler.reset();
        // Sub-reports go to standard output from within get_raw_data. They stay off unless a test
        // turns them on before it builds its collector.
        config.micro.sub_report_enabled = false;
    }
    // Reads `rounds` intervals without waiting for them, then turns the raw records into tables.
    // The raw list is local, so the library arrays it holds are released on return, while the
    // returned tables stay usable. Progress output goes to a string stream to keep it out of the
    // test log.
    CollectedList collect_rounds(MicroDataCollector& collector, int rounds) {
        CollectedList stored;
        for (int i = 0; i < rounds; ++i) collector.get_raw_data(stored);
        std::ostringstream progress;
        Progressor progressor(1, progress);
        return collector.preprocess_data(stored, progressor);
    }
    CollectConfig config;
};

TEST_F(MicroDataCollectorTest, SystemWideAmdGivesOneRowPerCpuScaledFromTheSlice) {
    // Two CPUs, while the script gives CPU 1 no context-switches record and neither CPU any
    // cpu-cycles, so missing entries are covered along with scaled ones.
    const auto p = platform(CPUType::TypeAMDX86, false, 2);
    // Intel-only events in the read must still show 0 on AMD.
    json reads = json::array({json::array({rec("instructions", 1001, 0), rec("instructions", 5, 1),
                                           rec("context-switches", 3, 0), rec("r76", 10, 0), rec("r76", 20, 1),
                                           rec("r3f24", 99, 0), rec("r2c2", 99, 0), rec("r3c", 99, 1)})});
    FakeCorvo::set_script(script_for(p, nullptr, {}, reads));
    // A 1 s interval shared by two collectors: each counts for 0.5 s.
    MicroDataCollector collector(0.5, 1.0, std::nullopt, nullptr, config, p, nullptr);

    // The counting task is opened after all trials, so the last attributes are its own. Without a
    // process id the list of pids is empty and counting does not wait for an exec.
    const json attr = FakeCorvo::last_attr();
    EXPECT_EQ(attr["evtList"].get<std::vector<std::string>>(), collector.events());
    EXPECT_TRUE(attr["pidList"].empty());
    EXPECT_FALSE(attr["enableOnExec"].get<bool>());

    const double before = collector.time_start();
    collector.interval_collect();
    // Only a lower bound is checked, because a wait may run longer than the 0.5 s slice on a
    // loaded machine.
    EXPECT_GE(collector.time_start() - before, 0.5);
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable"), 1);
    EXPECT_EQ(FakeCorvo::count_calls("PmuDisable"), 1);

    CollectedList result = collect_rounds(collector, 1);
    ASSERT_EQ(result.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, table] : result[0].tables) names.push_back(name);
    // The order is part of the check. On AMD there is no "DDRC" table, not even an empty one.
    EXPECT_EQ(names, (std::vector<std::string>{"Common Microarchitecture Metrics", "OS Metrics", "Topdown"}));

    const Table& common = table_of(result[0], "Common Microarchitecture Metrics");
    // Both vendors share one header: r3f24 stands beside r964, rff71 and rff72, and the columns of
    // the other vendor are filled with 0.
    EXPECT_EQ(header_texts(common),
              (std::vector<std::string>{"time", "CPU", "cpu-cycles", "instructions", "L1-icache-load-misses",
                                        "L1-dcache-load-misses", "r3f24", "cache-misses", "branch-misses",
                                        "dTLB-load-misses", "iTLB-load-misses", "r964", "rff71", "rff72"}));
    ASSERT_EQ(common.size(), 3u);
    // The first column carries the collector's start time as a number, the same for this single
    // round as time_start() returns.
    EXPECT_EQ(common[1][0].as_double(), collector.time_start());
    EXPECT_EQ(common[1][1].to_text(), "cpu0");
    EXPECT_EQ(common[2][1].to_text(), "cpu1");
    // Counts are multiplied by interval / slice = 1.0 / 0.5 = 2, so 1001 becomes 2002 and the 5 of
    // CPU 1 becomes 10.
    EXPECT_EQ(cell(common, 1, "instructions").as_int(), 2002);
    EXPECT_EQ(cell(common, 2, "instructions").as_int(), 10);
    // The script holds 99 for this event on CPU 0, so the 0 comes from the vendor choice and not
    // from a missing record. The cpu-cycles column below is 0 for the other reason: nothing was
    // read for it.
    EXPECT_EQ(cell(common, 1, "r3f24").as_int(), 0);
    EXPECT_EQ(cell(common, 1, "cpu-cycles").as_int(), 0);

    const Table& os = table_of(result[0], "OS Metrics");
    EXPECT_EQ(header_texts(os), (std::vector<std::string>{"time", "CPU", "context-switches", "migrations", "page-faults"}));
    EXPECT_EQ(cell(os, 1, "context-switches").as_int(), 6);
    EXPECT_EQ(cell(os, 2, "context-switches").as_int(), 0);  // no entry for CPU 1

    const Table& topdown = table_of(result[0], "Topdown");
    // Time and CPU, the seven Intel columns checked below and six AMD ones make 15.
    EXPECT_EQ(header_texts(topdown).size(), 15u);
    EXPECT_EQ(cell(topdown, 1, "r76").as_int(), 20);
    EXPECT_EQ(cell(topdown, 2, "r76").as_int(), 40);
    for (const char* intel : {"r3c", "r20003c", "r2c2", "r19c", "r10e", "r100030d", "r120030d"}) {
        // Comparing the text also fixes the kind of number: a floating zero would print as "0.0".
        EXPECT_EQ(cell(topdown, 1, intel).to_text(), "0") << intel;
        EXPECT_EQ(cell(topdown, 2, intel).to_text(), "0") << intel;
    }
    // The library's records were handed back once consumed.
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
}

TEST_F(MicroDataCollectorTest, EventsThatDoNotOpenAloneAreDroppedWithAWarning) {
    const auto p = platform(CPUType::TypeAMDX86, false, 1);
    FakeCorvo::set_script(script_for(p, nullptr, {"r76", "instructions"}, json::array()));
    // Warnings are written while the constructor runs, so the capture has to surround it.
    testing::internal::CaptureStderr();
    MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WARNING] Open event:r76 failed. no such event r76"), std::string::npos) << err;
    EXPECT_NE(err.find("[WARNING] Open event:instructions failed. no such event instructions"), std::string::npos);
    // What the counting task was opened with and what events() reports must be the same list, as
    // later rows are looked up by these names.
    const auto kept = FakeCorvo::last_attr()["evtList"].get<std::vector<std::string>>();
    EXPECT_EQ(kept, collector.events());
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "r76"), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "instructions"), 0);
    // AMD without a controller lookup has 20 candidates, and two of them are refused. A refused
    // open leaves nothing to close, which is why the number of closes below is 18 as well.
    EXPECT_EQ(kept.size(), 18u);
    // Every trial task was closed again; only the counting task is open.
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 18);
}

TEST_F(MicroDataCollectorTest, ConstructionFailsWithoutEventsOrWhenTheTaskDoesNotOpen) {
    const auto p = platform(CPUType::TypeAMDX86, false, 1);
    // Every candidate is listed as failing, so the counting task at the end of the script is never
    // reached.
    const auto all = X86MetricCalculator(p.cpu_type, false, nullptr).get_events_by_metrics(ALL_METRICS_LIST());
    // Not one event opens, the kernel's own ones included.
    FakeCorvo::set_script(script_for(p, nullptr, all, json::array()));
    testing::internal::CaptureStderr();
    try {
        MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr);
        ADD_FAILURE() << "built without events";
    } catch (const NoHardwareCounters& e) {
        // The reason names the first refused candidate with its own message, not the last one
        // tried.
        EXPECT_EQ(e.reason(), all.front() + ": no such event " + all.front());
    }
    // The exception replaces the warnings: they may be printed only once it is known that some
    // hardware event opened.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One open per candidate and no more: the constructor must not try a counting task with an
    // empty event list.
    EXPECT_EQ(FakeCorvo::count_calls("PmuOpen"), static_cast<int>(all.size()));

    // Here all trials succeed and only the counting task is refused. That is a different failure,
    // so the library's own PmuOpenError has to come through instead of NoHardwareCounters.
    FakeCorvo::set_script(script_for(p, nullptr, {}, json::array(), true));
    EXPECT_THROW(MicroDataCollector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr), corvo::PmuOpenError);
}

TEST_F(MicroDataCollectorTest, FollowedProcessGivesOneTotalRowPerGroup) {
    const auto p = platform(CPUType::TypeAMDX86, false, 4);
    // The records are spread over CPUs 0, 2 and 3 to show that a followed process is summed over
    // all CPUs it ran on.
    json reads = json::array({json::array({rec("instructions", 1001, 0), rec("instructions", 5, 3),
                                           rec("page-faults", 7, 2)})});
    FakeCorvo::set_script(script_for(p, nullptr, {}, reads));
    WorkloadEvent launched;
    MicroDataCollector collector(1.0, 1.0, 4242, &launched, config, p, nullptr);
    const json attr = FakeCorvo::last_attr();
    EXPECT_EQ(attr["pidList"].get<std::vector<int>>(), std::vector<int>{4242});
    // The task is opened before the program starts. With enable-on-exec the kernel begins to count
    // at the exec, so the launcher's own work before it stays out.
    EXPECT_TRUE(attr["enableOnExec"].get<bool>());

    CollectedList result = collect_rounds(collector, 1);
    ASSERT_EQ(result.size(), 1u);
    for (const auto& [name, table] : result[0].tables) {
        // A header and one total, although the platform has four CPUs.
        ASSERT_EQ(table.size(), 2u) << name;
        EXPECT_EQ(table[0][0].to_text(), "time");
        EXPECT_NE(table[0][1].to_text(), "CPU") << name;
    }
    // 1001 on CPU 0 plus 5 on CPU 3. Slice and interval are equal here, so nothing is scaled.
    EXPECT_EQ(cell(table_of(result[0], "Common Microarchitecture Metrics"), 1, "instructions").as_int(), 1006);
    EXPECT_EQ(cell(table_of(result[0], "OS Metrics"), 1, "page-faults").as_int(), 7);
}

TEST_F(MicroDataCollectorTest, IntelClockColumnsFollowHyperThreading) {
    struct Case {
        bool ht;
        std::vector<std::string> counted;
        std::vector<std::string> zero;
    };
    // Both settings run against the same kind of read, with the two event pairs swapping roles.
    for (const Case& c : {Case{true, {"r20003c", "r120030d"}, {"r3c", "r100030d"}},
                          Case{false, {"r3c", "r100030d"}, {"r20003c", "r120030d"}}}) {
        const auto p = platform(CPUType::TypeIntelX86, c.ht, 1);
        // Every event listed has the count 7, including those of the other setting and of AMD. A 0
        // in the table can therefore only come from the choice of columns, never from a missing
        // record.
        json reads = json::array({json::array({rec("r3c", 7, 0), rec("r20003c", 7, 0), rec("r100030d", 7, 0),
                                               rec("r120030d", 7, 0), rec("r76", 7, 0), rec("r964", 7, 0),
                                               rec("r3f24", 7, 0)})});
        FakeCorvo::set_script(script_for(p, nullptr, {}, reads));
        MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr);
        CollectedList result = collect_rounds(collector, 1);
        ASSERT_EQ(result.size(), 1u);
        const Table& topdown = table_of(result[0], "Topdown");
        // The hyper-threading flag is added to the message because the same event names appear in
        // both cases.
        for (const auto& e : c.counted) EXPECT_EQ(cell(topdown, 1, e).as_int(), 7) << e << " ht " << c.ht;
        for (const auto& e : c.zero) EXPECT_EQ(cell(topdown, 1, e).as_int(), 0) << e << " ht " << c.ht;
        for (const char* amd : {"r7aa", "r76", "rc1", "r1000060a0", "r1000001a0", "r100001ea0"}) {
            EXPECT_EQ(cell(topdown, 1, amd).as_int(), 0) << amd;
        }
        const Table& common = table_of(result[0], "Common Microarchitecture Metrics");
        EXPECT_EQ(cell(common, 1, "r3f24").as_int(), 7);
        for (const char* amd : {"r964", "rff71", "rff72"}) EXPECT_EQ(cell(common, 1, amd).as_int(), 0) << amd;
        // Intel always has the memory-controller table, empty without devices.
        EXPECT_EQ(table_of(result[0], "DDRC").size(), 1u);
    }
}

// The slice equals the 2 s interval, so the division by time in the bandwidth is the only scaling
// in play.
TEST_F(MicroDataCollectorTest, IntelMemoryControllerRowsPerDeviceAndNode) {
    const auto p = platform(CPUType::TypeIntelX86, true, 1);
    // The second controller reports from CPU 12 although the platform has a single CPU. Its row
    // must still appear, since these rows go by device and node and not by CPU.
    json reads = json::array({json::array({rec("instructions", 1, 0),
                                           rec("uncore_imc_0/cas_count_read/", 1048576, 0, 0),
                                           rec("uncore_imc_1/cas_count_read/", 524288, 12, 1),
                                           rec("uncore_imc_0/cas_count_write/", 327680, 0, 0)})});
    FakeCorvo::set_script(script_for(p, two_controllers(), {}, reads));
    MicroDataCollector collector(2.0, 2.0, std::nullopt, nullptr, config, p, two_controllers());
    const auto kept = collector.events();
    // The write event of the second controller is counted even though the script returns no record
    // for it.
    EXPECT_NE(std::find(kept.begin(), kept.end(), "uncore_imc_1/cas_count_write/"), kept.end());

    CollectedList result = collect_rounds(collector, 1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].tables.back().first, "DDRC");
    const Table& ddrc = table_of(result[0], "DDRC");
    EXPECT_EQ(header_texts(ddrc),
              (std::vector<std::string>{"time", "DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"}));
    ASSERT_EQ(ddrc.size(), 3u);
    // The label joins the device name and the node number, so uncore_imc_0 on node 0 becomes
    // "uncore_imc_0_0".
    EXPECT_EQ(ddrc[1][1].to_text(), "DDRC DEVICE uncore_imc_0_0");
    EXPECT_EQ(ddrc[1][2].to_text(), "Node 0");
    // 1,048,576 transactions of 32 bytes in 2 s.
    EXPECT_EQ(ddrc[1][3].to_text(), "16.0");
    // 327,680 x 32 bytes is 10 MB with 1 MB = 1,048,576 bytes, and over 2 s that gives 5.0.
    EXPECT_EQ(ddrc[1][4].to_text(), "5.0");
    EXPECT_EQ(ddrc[2][1].to_text(), "DDRC DEVICE uncore_imc_1_1");
    EXPECT_EQ(ddrc[2][2].to_text(), "Node 1");
    // 524,288 x 32 bytes is 16 MB, so 8.0 MB/s over 2 s.
    EXPECT_EQ(ddrc[2][3].to_text(), "8.0");
    EXPECT_EQ(ddrc[2][4].to_text(), "0.0");  // no write count for this device
}

TEST_F(MicroDataCollectorTest, SubReportsArePrintedPerIntervalAndStillStored) {
    // Has to be set before the collector is built, since the configuration is handed over in the
    // constructor.
    config.micro.sub_report_enabled = true;
    const auto p = platform(CPUType::TypeAMDX86, false, 2);
    json round = json::array({rec("instructions", 2000, 0), rec("cpu-cycles", 1000, 0), rec("context-switches", 5, 1)});
    FakeCorvo::set_script(script_for(p, nullptr, {}, json::array({round, round, round})));
    MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr);
    // Numbering starts at 1 and the counter holds the number of the next report, so after three
    // rounds it stands at 4.
    ASSERT_EQ(collector.sub_report_num(), 1);
    CollectedList stored;
    testing::internal::CaptureStdout();
    // get_raw_data both prints the report and appends the record, so no preprocess_data call is
    // needed to see the output.
    for (int i = 0; i < 3; ++i) collector.get_raw_data(stored);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stored.size(), 3u);  // kept for the result file as well
    EXPECT_EQ(collector.sub_report_num(), 4);
    const size_t first = out.find("Report-1  Time:");
    const size_t second = out.find("Report-2  Time:");
    const size_t third = out.find("Report-3  Time:");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(first, 0u) << "no empty line before the heading, and no notice with hardware events counted";
    EXPECT_NE(out.find("Topdown Summary Data"), std::string::npos);
    EXPECT_NE(out.find("SMT Contention(%)"), std::string::npos);
    // The kept records own the library's arrays until they are dropped.
    EXPECT_EQ(FakeCorvo::live_arrays(), 3);
    // Dropping the records is what gives the arrays back; printing a report from them does not.
    stored.clear();
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
}

// The reason is replaced only when error number and message agree. ENOENT text with
// LIBCORVO_ERR_INVALID_EVENT is replaced, the same text with UNKNOWN_ERROR is not, and neither is
// INVALID_EVENT with EINVAL text.
TEST(OpenFailureReason, OnlyACounterTheMachineLacksIsNamedAsSuch) {
    const std::string not_offered = "The processor or hypervisor does not offer this event.";
    struct Case {
        int number;
        std::string text;
        bool lacking;
    };
    const Case cases[] = {
        {corvo::Error::LIBCORVO_ERR_INVALID_EVENT, refused("cpu-cycles", ENOENT), true},
        {corvo::Error::LIBCORVO_ERR_INVALID_EVENT, refused("r3f24", EOPNOTSUPP), true},
        {corvo::Error::LIBCORVO_ERR_DEVICE_INVAL, refused("r3f24", ENODEV), true},
        // A malformed code, missing rights or exhausted descriptors are
        // other faults: the library's text stays.
        {corvo::Error::LIBCORVO_ERR_INVALID_EVENT, refused("r3f24", EINVAL), false},
        {corvo::Error::LIBCORVO_ERR_NO_PERMISSION, refused("cpu-cycles", EACCES), false},
        {corvo::Error::LIBCORVO_ERR_TOO_MANY_FD, refused("cpu-cycles", EMFILE), false},
        {corvo::Error::LIBCORVO_ERR_INVALID_EVENT, "Invalid event: uncore_imc_0/cas_count_read/ (no such PMU)", false},
        {corvo::Error::UNKNOWN_ERROR, refused("cpu-cycles", ENOENT), false},
        {corvo::Error::LIBCORVO_ERR_INVALID_EVENT, "", false},
    };
    for (const auto& c : cases) {
        // When the fault is of another kind the input must come back unchanged, and that includes
        // the empty text.
        EXPECT_EQ(open_failure_reason(c.number, c.text), c.lacking ? not_offered : c.text) << c.number << " " << c.text;
    }
}

// A virtual machine without a virtual PMU: only the kernel's own events
// open. The collector is not built (its hardware columns would all read 0)
// and no event is warned about one by one.
TEST_F(MicroDataCollectorTest, WithoutHardwareCountersTheCollectorIsNotBuilt) {
    // Both vendors are tried because their candidate lists differ, while the outcome must not.
    for (const CPUType type : {CPUType::TypeIntelX86, CPUType::TypeAMDX86}) {
        const auto p = platform(type, true, 2);
        FakeCorvo::set_script(script_without_pmu(p, json::array()));
        testing::internal::CaptureStderr();
        // Holds a copy of the exception so that it can be examined after the handler. Within this
        // loop the name hides the helper function refused().
        std::optional<NoHardwareCounters> refused;
        try {
            MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr);
        } catch (const NoHardwareCounters& e) {
            refused = e;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(refused.has_value()) << "built on a machine without counters";
        EXPECT_EQ(err, "");
        const auto candidates =
            X86MetricCalculator(p.cpu_type, p.hyper_thread, nullptr).get_events_by_metrics(ALL_METRICS_LIST());
        // The iterator is dereferenced without a check. That holds because both vendors' lists
        // contain events the kernel does not count itself, such as instructions.
        const auto first_hardware = *std::find_if(candidates.begin(), candidates.end(),
                                                  [](const std::string& e) { return !kernel_event(e); });
        // A kernel event that comes earlier in the list has opened and must not be named as the
        // reason.
        EXPECT_EQ(refused->reason(), first_hardware + ": The processor or hypervisor does not offer this event.");
        // Only the trial tasks were opened, and all of them closed again.
        EXPECT_EQ(FakeCorvo::count_calls("PmuOpen"), static_cast<int>(candidates.size()));
        // The three are context-switches, migrations and page-faults. Refused opens have no task
        // to close.
        EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 3);

        // The notice takes the current perf_event_paranoid value when it is known. Without one,
        // its wording has to change to "may" instead of showing a number.
        const std::string notice = no_hardware_counters_notice(*refused, 2);
        EXPECT_NE(notice.find("offers no hardware counters"), std::string::npos) << notice;
        EXPECT_NE(notice.find(refused->reason()), std::string::npos) << notice;
        EXPECT_NE(notice.find("virtual machine"), std::string::npos) << notice;
        EXPECT_NE(notice.find("perf_event_paranoid (now 2)"), std::string::npos) << notice;
        EXPECT_NE(no_hardware_counters_notice(*refused, std::nullopt).find("perf_event_paranoid may"),
                  std::string::npos);
    }
}

// Where some hardware events open and some do not, the run keeps the
// collector and names each refused event.
TEST_F(MicroDataCollectorTest, OneHardwareEventOpenKeepsTheCollectorAndItsWarnings) {
    const auto p = platform(CPUType::TypeAMDX86, false, 1);
    // One named event and one raw code are tried, so the decision cannot depend on how the event
    // is written.
    for (const std::string offered : {"instructions", "r76"}) {
        FakeCorvo::set_script(script_without_pmu(p, json::array(), {offered}));
        testing::internal::CaptureStderr();
        MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        // The three kernel events plus the one offered hardware event.
        EXPECT_EQ(collector.events().size(), 4u) << offered;
        EXPECT_NE(err.find("[WARNING] Open event:cpu-cycles failed. The processor or hypervisor does not offer this "
                           "event.\n"),
                  std::string::npos)
            << err;
        // The trailing space ends the event name, so a warning about a longer name starting with
        // the same letters would not match.
        EXPECT_EQ(err.find("Open event:" + offered + " "), std::string::npos) << err;
    }
}

TEST_F(MicroDataCollectorTest, ExitParseReturnsTheTablesBuiltSoFar) {
    const auto p = platform(CPUType::TypeAMDX86, false, 1);
    json round = json::array({rec("instructions", 1, 0)});
    FakeCorvo::set_script(script_for(p, nullptr, {}, json::array({round, round})));
    MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, nullptr);
    CollectedList stored;
    collector.get_raw_data(stored);
    collector.get_raw_data(stored);
    ASSERT_EQ(stored.size(), 2u);
    // The stop is requested before any record has been parsed, so the tables built so far are none
    // and the result is empty although two rounds are stored.
    collector.exit_parse();
    std::ostringstream progress;
    Progressor progressor(1, progress);
    EXPECT_TRUE(collector.preprocess_data(stored, progressor).empty());
    collector.close_pmu();
    // Closing twice must reach the library once. A second close of the same descriptor could hit a
    // task opened in the meantime.
    collector.close_pmu();
    // The close is looked up by the number of events. That equals the number of trial opens here
    // only because no candidate was refused; a script with failures would break the match.
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose " + std::to_string(collector.events().size())), 1);
}

}  // namespace
