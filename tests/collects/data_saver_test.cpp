/*
 * Checks how the records of a run become a result document and its files. The records come in four
 * lists (counting, OS samples, sampling, SPE): align_timeline picks the times of the rounds and a
 * fitting OS sample for them, build_document files the tables under category and time, and save
 * writes the document out. The helpers at the top build such records and the context of a run. The
 * PA tests do not call build_document; they fill the document by hand and write the bandwidth file
 * once per interval. The signal handler is shared by the whole process, so the interrupt test
 * resets it.
 */
#include "collects/data_saver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "report/result_file.h"
#include "support/capture.h"
#include "utils/config.h"
#include "utils/exceptions.h"
#include "utils/json_io.h"
#include "utils/signal_handle.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;

// An OS sample at time t: a few tables whose rows carry t in the time column.
MacroRecord os_sample(double t, bool softirq_rows = true) {
    MacroRecord r;
    r["Load_avg"] = Table{{"time", "recent 1 min"}, {t, 0.5}};
    r["Mem_info"] = Table{{"time", "total(GB)"}, {t, 23.54}};
    // Without rows the softirq table is only a header. The other tables still carry t, yet
    // align_timeline then treats the sample as one without a time.
    r["Softirqs"] = softirq_rows ? Table{{"time", "CPU", "NET_TX/s"}, {t, 0, 1.0}, {t, 1, 2.0}}
                                 : Table{{"time", "CPU", "NET_TX/s"}};
    return r;
}

CollectedRecord spe_round(double t) {
    CollectedRecord r;
    r.time = t;
    r.tables.emplace_back("Miss Latency", Table{{"time", "latency"}, {t, 42}});
    return r;
}

CollectedRecord counting_round(double t) {
    // The record's own time is left unset, unlike in spe_round, so the time of a counting round
    // has to come from the Topdown row. The OS Metrics table has no row to give one.
    CollectedRecord r;
    r.tables.emplace_back("Topdown", Table{{"time", "Retiring(%)"}, {t, 40.0}});
    r.tables.emplace_back("OS Metrics", Table{{"time", "context-switches"}});
    return r;
}

// A fixed answer, so the expected documents do not depend on the machine that runs the tests.
SystemArchitecture arch() { return {"TypeAMDX86", "AMDEPYC", "AuthenticAMD", false, 2, std::nullopt}; }

bool has_table(const TableRefs& tables, const std::string& name) {
    for (const auto& [n, t] : tables) {
        if (n == name) return true;
    }
    return false;
}

std::vector<std::string> names_of(const ResultCategory& category) {
    std::vector<std::string> out;
    for (const auto& t : category.tables) out.push_back(t.name);
    return out;
}

// A run started with `command`, sampling every `interval` seconds for
// `duration` seconds, writing into `output`.
CollectContext run(std::vector<std::string> command, double interval,
                   int64_t duration = DataFormatConstants::INT32_MAX_VALUE,
                   std::optional<std::string> output = std::nullopt) {
    CollectContext context;
    context.command = std::move(command);
    context.interval = interval;
    context.duration = duration;
    context.output = std::move(output);
    return context;
}

DataSaver saver(CollectContext context) {
    DataSaver s(std::move(context));
    // Put in place before a document is built, since build_document stores the architecture this
    // returns.
    s.system_architecture = [] { return arch(); };
    return s;
}

TEST(DataSaver, OsOnlyRunUsesTheSampleTimesAndTheRoundCount) {
    ostprof::testing::LogCapture capture;
    init_log(LogLevel::INFO);
    DataSaver s = saver(run({"collect", "-d", "3", "-i", "1"}, 1.0, 3));
    EXPECT_EQ(s.get_collect_num(), 3);
    MacroList macro = {os_sample(100.5), os_sample(0, false), os_sample(101.5), os_sample(102.5), os_sample(103.5)};
    const CollectedList none;
    auto tl = s.align_timeline(none, macro, none, none);
    // Cut to the first three samples; the one without a soft-interrupt row
    // has no time and is left out without shifting the others.
    ASSERT_EQ(tl.times.size(), 2u);
    EXPECT_EQ(tl.times[0], 100.5);
    EXPECT_EQ(tl.times[1], 101.5);
    // An index into the list as passed in, where 101.5 is third: the sample without a time still
    // counts, so the entry is 2 and not 1.
    EXPECT_EQ(tl.macro[1], 2u);
    EXPECT_FALSE(tl.pmu_rounds);
}

TEST(DataSaver, PmuRoundsTakeTheFirstOsSampleWithinHalfAnInterval) {
    DataSaver s = saver(run({"collect", "--interval", "2", "-d", "10"}, 2.0, 10));
    EXPECT_EQ(s.get_interval(), 2.0);
    // The reach is half the interval of 2 s, so 1.0 s. For the round at 101.0 the sample at 99.2
    // is 1.8 s off and too far; 100.9 and 101.2 both fit, and the earlier one in the list wins.
    MacroList macro = {os_sample(99.2), os_sample(100.9), os_sample(101.2), os_sample(105.5)};
    CollectedList spe = {spe_round(101.0), spe_round(103.0), spe_round(106.49)};
    CollectedList counting = {counting_round(100.99), counting_round(102.99)};
    auto tl = s.align_timeline(counting, macro, CollectedList{}, spe);
    ASSERT_EQ(tl.times.size(), 3u);
    EXPECT_EQ(tl.times[0], 101.0);   // the SPE time wins over the counting time
    EXPECT_TRUE(tl.pmu_rounds);
    EXPECT_EQ(tl.macro[0], 1u);            // 100.9 is the first within 1.0 s
    EXPECT_EQ(tl.macro[1], std::nullopt);  // nothing within 1.0 s of 103.0
    EXPECT_EQ(tl.macro[2], 3u);            // |105.5 - 106.49| rounds to 0.99
    // These are pointers into counting and spe, so both lists must stay alive and unchanged while
    // first is in use.
    const TableRefs first = round_tables(counting, spe, 0);
    EXPECT_TRUE(has_table(first, "Topdown"));
    EXPECT_TRUE(has_table(first, "Miss Latency"));
    EXPECT_EQ(first.front().second, &counting[0].tables.front().second);  // the collectors' own tables
    EXPECT_FALSE(has_table(round_tables(counting, spe, 2), "Topdown"));  // only SPE in round 3
    // Taking a round's tables moves the same tables out, in the same order.
    CollectedList counting_copy = counting;
    CollectedList spe_copy = spe;
    // Works on the copies because it empties the round it takes; first still points at the
    // originals and serves as the expected value.
    const TableSet taken = take_round_tables(counting_copy, spe_copy, 0);
    ASSERT_EQ(taken.size(), first.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].first, first[i].first);
        EXPECT_EQ(taken[i].second, *first[i].second);
    }
}

TEST(DataSaver, BuildsTheDocumentByTimestampAndCategory) {
    ostprof::testing::LogCapture capture;
    init_log(LogLevel::INFO);
    DataSaver s = saver(run({"collect", "-i", "2"}, 2.0));
    // The second round has time 0, which counts as none: the error is logged, and the round leaves
    // no entry in Topdown, as the size of 1 below shows.
    CollectedList counting = {counting_round(1765633722.5123458), counting_round(0)};
    // An SPE table replaces a counting table of the same name in its place.
    CollectedList spe(1);
    spe[0].tables.emplace_back("Topdown", Table{{"time", "Retiring(%)"}, {1765633722.5123458, 41.5}});
    MacroList macro = {os_sample(1765633722.4)};
    CollectedList sampling(1);
    sampling[0].time = 1765633722.5123458;
    sampling[0].hotspot = HotspotInterval{{"0", 42, 42, "app", "app", "main", "on-cpu", {{{"start@app"}, 3}}}};
    s.build_document(counting, macro, sampling, spe);
    EXPECT_THAT(capture.text(), ::testing::HasSubstr("[ERROR] An error occurred when extracting the timestamp"));
    const ResultDocument& doc = s.document();
    EXPECT_EQ(doc.command, (std::vector<std::string>{"collect", "-i", "2"}));
    EXPECT_EQ(doc.system_architecture, arch());
    // Topdown keeps the first place it had among the counting tables, though its rows now come
    // from SPE (41.5, not 40.0). Mem_info is not listed because it belongs to the memory category.
    EXPECT_EQ(names_of(doc.category("CPU Metrics")),
              (std::vector<std::string>{"Topdown", "OS Metrics", "Load_avg", "Softirqs"}));
    // The key needs all 17 significant digits to give back the same double.
    const std::string ts = "1765633722.5123458";
    const ResultTable& topdown = *doc.category("CPU Metrics").find("Topdown");
    // The time column is gone from header and rows, since the key holds it.
    EXPECT_EQ(topdown.header, (std::vector<std::string>{"Retiring(%)"}));
    ASSERT_EQ(topdown.data.size(), 1u);
    EXPECT_EQ(topdown.data[0].key, ts);
    EXPECT_EQ(topdown.data[0].rows, (std::vector<Row>{{41.5}}));
    const ResultTable& os_metrics = *doc.category("CPU Metrics").find("OS Metrics");
    ASSERT_EQ(os_metrics.data.size(), 1u);
    EXPECT_TRUE(os_metrics.data[0].rows.empty());  // header only: an empty list
    EXPECT_EQ(doc.category("Memory Access Metrics").find("Mem_info")->header, (std::vector<std::string>{"total(GB)"}));
    ASSERT_EQ(doc.hotspot.size(), 1u);
    EXPECT_EQ(doc.hotspot[0].key, ts);
    EXPECT_EQ(doc.hotspot[0].entries.at(0).function, "main");
    EXPECT_TRUE(doc.category("IO Metrics").tables.empty());
}

TEST(DataSaver, AnOsSampleServingSeveralRoundsIsStoredUnderEach) {
    DataSaver s = saver(run({"collect", "-i", "2"}, 2.0));
    // With an interval of 2 s the sample at 722.0 is within 1.0 s of both 722.25 and 722.75, and
    // 730.0 serves 730.5. Moving the rows out on first use would leave none for 722.75, so they
    // have to survive until the last round that shares them.
    MacroList macro = {os_sample(1765633722.0), os_sample(1765633730.0)};
    CollectedList counting = {counting_round(1765633722.25), counting_round(1765633722.75), counting_round(1765633730.5)};
    CollectedList none;
    s.build_document(counting, macro, none, none);
    const ResultTable* mem = s.document().category("Memory Access Metrics").find("Mem_info");
    ASSERT_NE(mem, nullptr);
    ASSERT_EQ(mem->data.size(), 3u);
    for (const auto& entry : mem->data) EXPECT_EQ(entry.rows, (std::vector<Row>{{23.54}})) << entry.key;
    EXPECT_EQ(mem->data[1].key, "1765633722.75");
}

TEST(DataSaver, SaveWritesTheResultFileAndAnInterruptWritesNothing) {
    fs::path dir = fs::temp_directory_path() / ("ostprof_saver_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    MacroList macro = {os_sample(1765633722.25), os_sample(1765633723.25)};
    CollectedList none;
    {
        DataSaver s = saver(run({"collect", "-d", "2"}, 1.0, 2, dir.string()));
        // A copy, because building the document may take the tables out of the list, and the
        // second block needs macro again.
        MacroList os = macro;
        auto path = s.save(none, os, none, none);
        ASSERT_TRUE(path.has_value());
        auto back = DataLoader::load_json_data(*path);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->command, (std::vector<std::string>{"collect", "-d", "2"}));
        EXPECT_EQ(back->category("Memory Access Metrics").find("Mem_info")->data.size(), 2u);
        EXPECT_TRUE(back->hotspot.empty());
        EXPECT_NE(ostprof::testing::read_file(*path).find("\n    \"Hotspot\": {}\n}"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(path->c_str(), &st), 0);
        // The result file is open to its owner only; the mask drops the file type bits.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Removed so that the later check for an empty directory sees only what the interrupted
        // save left behind.
        fs::remove(*path);
    }
    {
        // Must come before the raise: without a handler SIGINT would end the test process.
        signal_handler.setup_save_handlers();
        ::raise(SIGINT);
        DataSaver s = saver(run({"collect", "-d", "2"}, 1.0, 2, dir.string()));
        EXPECT_THROW(s.save(none, macro, none, none), DataSavingError);
        // The interrupt is remembered in process-wide state, so without the reset it could reach
        // later tests in the same process.
        signal_handler.reset();
        EXPECT_TRUE(fs::is_empty(dir));
    }
    fs::remove_all(dir);
}

TEST(DataSaver, PaIntervalFileListsLinksOfKnownDevices) {
    fs::path dir = fs::temp_directory_path() / ("ostprof_pa_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    CollectConfig config;
    config.pa_topology.save_pa_interval_data = true;
    Topology t;
    t.numa = "0";
    t.device = "vexo_sicl10_pa0";
    t.in_link0 = "cpu0-cpu1";
    // A host/device path, which keeps the 30.0 of outgoing link 0 out of the list checked at the
    // end.
    t.out_link0 = "GPU H2D path";
    config.pa_topology.topology = {t};
    CollectContext context = run({"collect"}, 1.0, DataFormatConstants::INT32_MAX_VALUE, dir.string());
    context.config = config;
    DataSaver s(std::move(context));
    s.add_run_time_info();
    // Filled in by hand because build_document, which does it in other tests, is not called here.
    s.document().system_architecture = arch();
    // Without a PA table the file still exists, with an empty list.
    s.save_pa_interval_json(1765633722.5123458);
    // The timestamp is in microseconds and is cut, not rounded: 1765633722.5123458 s ends in
    // 512345, although 0.8 of a microsecond is left over.
    EXPECT_EQ(ostprof::testing::read_file((dir / "pa_data.json").string()),
              "{\n    \"version\": \"1.0\",\n    \"name\": \"qrlk_bandwidth\",\n    \"desc\": \"qrlk bandwidth info, unit "
              "is 'MB/s'.\",\n    \"timestamp\": 1765633722512345,\n    \"data_list\": []\n}");

    // One interval of PA bandwidth: per-link cells of known devices become
    // elements; totals, unknown devices and host/device paths do not.
    s.document() = parse_result_document(R"({"command": ["collect"], "System Architecture": {"Cpu Type": "OTHER",
        "Hyper Thread": false}, "IO Metrics": {"PA": {
        "header": ["PA DEVICE", "PA2Ring_bw MB/s", "PA2Ring_link0_bw MB/s", "Ring2PA_link0_bw MB/s"],
        "data": {"1765633722.5": [["PA DEVICE vexo_sicl10_pa0", 100.0, 60.0, 30.0],
                                  ["PA DEVICE vexo_sicl12_pa0", 7.0, 7.0, 7.0]]}}}})",
                                         "pa");
    s.save_pa_interval_json(1765633722.5);
    Json file = read_json_file((dir / "pa_data.json").string());
    // Of the six numbers one remains. 60.0 is link 0 of PA2Ring, written as direction in with the
    // path from in_link0; 100.0 is a total, 30.0 belongs to the host/device path, and
    // vexo_sicl12_pa0 has no entry in the topology. Comparing parsed JSON leaves the layout of the
    // file out of the check.
    EXPECT_EQ(file["data_list"], Json::parse(R"([{"value": 60.0, "label": {"numa": "0", "device": "vexo_sicl10_pa0",
        "link": "0", "direction": "in", "path": "cpu0-cpu1"}}])"));
    fs::remove_all(dir);
}

TEST(DataSaver, PaIntervalFileKeepsItsModeAcrossIntervalsAndRefusesASymlink) {
    fs::path dir = fs::temp_directory_path() / ("ostprof_pa_mode_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "pa_data.json";
    CollectContext context = run({"collect"}, 1.0, DataFormatConstants::INT32_MAX_VALUE, dir.string());
    context.config.pa_topology.save_pa_interval_data = true;
    DataSaver s(std::move(context));
    s.add_run_time_info();
    s.document().system_architecture = arch();
    auto mode = [&] { return fs::status(file).permissions() & fs::perms::all; };

    // A new file is private to its owner.
    s.save_pa_interval_json(1765633722.0);
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
    // A reader was given access: the next interval's file keeps it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    s.save_pa_interval_json(1765633723.0);
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_NE(ostprof::testing::read_file(file.string()).find("\"timestamp\": 1765633723000000"), std::string::npos);
    // Nothing else is left beside it (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Handed to another user and group for a reader running as them: the
    // next interval's file keeps owner, group and mode (given away only by
    // the superuser, which the collection runs as).
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        s.save_pa_interval_json(1765633723.5);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_NE(ostprof::testing::read_file(file.string()).find("\"timestamp\": 1765633723500000"), std::string::npos);
    }

    // A symbolic link in its place is neither followed nor replaced.
    const fs::path target = dir / "elsewhere";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the link is tried.
    std::ofstream(target) << "keep";
    fs::remove(file);
    fs::create_symlink(target, file);
    {
        ostprof::testing::LogCapture log;
        // The refusal is logged and not thrown, so the caller carries on without a new interval
        // file.
        s.save_pa_interval_json(1765633724.0);
        EXPECT_NE(log.text().find("Error saving data: "), std::string::npos) << log.text();
    }
    // is_symlink looks at the link itself; a save that replaced it would leave a regular file
    // here.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(ostprof::testing::read_file(target.string()), "keep");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ostprof
