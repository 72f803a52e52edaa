// The SPE collector against the scripted library: the task it opens, a
// refused open, the latency bands, what it stores per interval (also once
// the kernel turns out unable to do SPE), what the pre-processing makes of
// it, and runs that replay SPE record streams through the library's decoder
// up to the result document, where the "Miss Latency" table sits beside the
// interval's microarchitecture tables.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "collects/data_saver.h"
#include "collects/parallel_collect_executor.h"
#include "collects/proc_tree.h"
#include "collects/spe_info.h"
#include "commands/collector_registry.h"
#include "corvo/errors.h"
#include "corvo/fake_corvo.h"
#include "report/data_processing/summary_metrics_processor.h"
#include "support/spe_stream.h"
#include "utils/config.h"
#include "utils/define_constant.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/workload.h"

namespace ostprof {
namespace {

using corvo_test::FakeCorvo;
using nlohmann::json;
using spe_test::SpeStream;

// Only the latency matters to the band tests; address and event are fixed fillers. The tid doubles
// as the pid, so a sample looks like one from a single-threaded process.
json spe_sample(int lat, int tid = 7) {
    return json{{"evt", "arm_spe_0"}, {"pid", tid}, {"tid", tid}, {"spe", {{"lat", lat}, {"va", 4096}, {"event", 2}}}};
}

json spe_samples(const std::vector<int>& lats) {
    json out = json::array();
    for (int lat : lats) out.push_back(spe_sample(lat));
    return out;
}

// Scripts a single task whose successive reads return the array's entries in order, so entry i is
// what interval i collects.
json script_of_reads(const json& reads) { return json{{"tasks", json::array({json{{"reads", reads}}})}}; }

// A table as plain values: rows of texts and numbers.
std::vector<std::vector<std::string>> cells(const Table& table) {
    // Strings are kept and everything else goes through to_text, which lets mixed rows be compared
    // in one expectation. The value types are lost on the way, so tests that care whether a cell
    // is an integer must ask the original table.
    std::vector<std::vector<std::string>> out;
    for (const Row& row : table) {
        std::vector<std::string> r;
        for (const Value& v : row) r.push_back(v.is_string() ? v.as_string() : v.to_text());
        out.push_back(r);
    }
    return out;
}

// Runs the constructor once per way of choosing a target and compares the attributes that reached
// the library with the configuration. The launched case also carries non-default filters, so a
// setting that was hard-coded or swapped with another would show up there.
TEST(SpeInfo, OpensOneSpeTaskWithTheConfiguredFilters) {
    FakeCorvo::install();
    struct Case {
        const char* title;
        std::optional<int64_t> pid;
        bool launched;
        SpePmuAttr pmu_attr;
    };
    SpePmuAttr custom;
    custom.sample_period = 4096;
    custom.data_filter = 0x400000001;  // TS and stores
    custom.event_filter = 8;
    custom.min_latency = 100;
    const Case cases[] = {
        {"system-wide", std::nullopt, false, SpePmuAttr{}},
        {"a followed process", 42, false, SpePmuAttr{}},
        {"a launched workload", 42, true, custom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        FakeCorvo::set_script(json::object());
        CollectConfig config;
        config.spe.pmu_attr = c.pmu_attr;
        std::optional<WorkloadEvent> event;
        // The event exists only for a launched workload. Its address is what tells the collector
        // to have sampling start on exec, which the enableOnExec check below relies on.
        if (c.launched) event.emplace();
        // The capture has to exist before the collector, because both expected messages are logged
        // while it is being constructed.
        testing::DebugLogCapture log;
        SpeInfo collector(0.5, config, c.pid, event ? &*event : nullptr);
        // The whole call log is compared, so construction may open the task but must not enable it
        // or read from it yet.
        EXPECT_EQ(FakeCorvo::call_log(), "PmuOpen 2\n");  // an SPE sampling task
        const json attr = FakeCorvo::last_attr();
        EXPECT_TRUE(attr["evtListNull"].get<bool>());
        // A followed or launched process yields a one-element pid list, whereas system-wide
        // sampling must pass a null list rather than an empty one.
        if (c.pid) {
            EXPECT_EQ(attr["pidList"], json::array({*c.pid}));
        } else {
            EXPECT_TRUE(attr["pidListNull"].get<bool>());
        }
        // The configured number is a sampling period, not a frequency, which is why useFreq has to
        // stay false.
        EXPECT_EQ(attr["period"], c.pmu_attr.sample_period);
        EXPECT_FALSE(attr["useFreq"].get<bool>());
        EXPECT_EQ(attr["symbolMode"], 0);
        EXPECT_EQ(attr["dataFilter"], c.pmu_attr.data_filter);
        EXPECT_EQ(attr["evFilter"], c.pmu_attr.event_filter);
        EXPECT_EQ(attr["minLatency"], c.pmu_attr.min_latency);
        EXPECT_EQ(attr["enableOnExec"].get<bool>(), c.launched);
        const std::string settings = fmt::format(
            "[DEBUG] spe parameter settings: sampleRate={}\u3001symbolMode=0\u3001dataFilter={}\u3001evFilter={}\u3001"
            "minLatency={}",
            c.pmu_attr.sample_period, c.pmu_attr.data_filter, c.pmu_attr.event_filter, c.pmu_attr.min_latency);
        EXPECT_TRUE(log.contains(settings)) << log.text();
        EXPECT_TRUE(log.contains(fmt::format("Initialization of SpeInfo completed with interval=0.5000s and process "
                                             "ID={}.",
                                             c.pid ? std::to_string(*c.pid) : "None")))
            << log.text();
        // Closing is requested explicitly so that the call can be counted while the collector is
        // still alive.
        collector.close_pmu();
        EXPECT_EQ(FakeCorvo::count_calls("PmuClose 0"), 1);
    }
    // The defaults are those of the configuration file.
    EXPECT_EQ(SpePmuAttr{}.data_filter, 8590000131);
}

TEST(SpeInfo, ARefusedOpenNamesTheCollectorAndTheLibrarysReason) {
    // The scripted number 1008 has to equal LIBCORVO_ERR_SPE_UNAVAIL, since the handler below
    // compares the caught error with that constant.
    FakeCorvo::install(json{{"tasks", json::array({json{{"open_error", {{"number", 1008}, {"message", "no SPE"}}}}})}});
    CollectConfig config;
    try {
        // The open happens in the constructor, so a refusal leaves no collector object behind.
        // Reaching the next line means that nothing was thrown.
        SpeInfo collector(1.0, config, std::nullopt, nullptr);
        FAIL() << "the open was refused";
    } catch (const corvo::PmuOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "PMU Open Error: SpeInfo Failed to open PMU session. Error information: no SPE");
        EXPECT_EQ(e.error_number, corvo::Error::LIBCORVO_ERR_SPE_UNAVAIL);
    }
}

// The L2 band runs from 20 to 80 and the L3 band from 100 upwards, limits included; values below
// 20 or from 81 to 99 count nowhere. Averages are cut to whole cycles: 100 and 103 give 203 / 2 =
// 101, and the L2 edges 20, 21 and 80 give 121 / 3 = 40. The saturated case sums to 69630, which
// no longer fits in 16 bits, so the sum needs a wider type than the samples.
TEST(SpeInfo, LatenciesFallIntoTheTwoBands) {
    struct Case {
        const char* name;
        std::vector<uint16_t> latencies;
        std::vector<std::vector<std::string>> rows;  // without the header and the time
    };
    const Case cases[] = {
        {"l2_band", {20, 50, 80}, {{"L2 Miss Latency", "80", "20", "50"}}},
        {"l3_mean_truncated", {100, 103}, {{"L3 Miss Latency", "103", "100", "101"}}},
        {"both_bands_l2_first", {400, 25, 100, 60, 80, 81, 99}, {{"L2 Miss Latency", "80", "25", "55"},
                                                                  {"L3 Miss Latency", "400", "100", "250"}}},
        {"edges", {19, 20, 21, 80, 81, 99, 100}, {{"L2 Miss Latency", "80", "20", "40"},
                                                  {"L3 Miss Latency", "100", "100", "100"}}},
        {"saturated_counter", {65535, 4095}, {{"L3 Miss Latency", "65535", "4095", "34815"}}},
        {"between_and_below_give_nothing", {0, 5, 19, 81, 90, 99}, {}},
        {"no_latencies", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Table table = SpeInfo::latency_table(c.latencies, 1765633722.5);
        if (c.rows.empty()) {
            EXPECT_TRUE(table.empty());  // not even a header
            continue;
        }
        const auto got = cells(table);
        ASSERT_EQ(got.size(), c.rows.size() + 1);
        EXPECT_EQ(got[0], (std::vector<std::string>{"time", "latency", "cycles_max", "cycles_min", "cycles_avg"}));
        // A band without samples gets no row at all, so the position of a row depends on which
        // bands were hit; L2 precedes L3 when both are present.
        for (size_t i = 0; i < c.rows.size(); ++i) {
            ASSERT_EQ(table[i + 1].size(), 5u);
            EXPECT_DOUBLE_EQ(table[i + 1][0].as_double(), 1765633722.5);
            EXPECT_TRUE(table[i + 1][2].is_int());  // cycles are whole numbers
            EXPECT_TRUE(table[i + 1][4].is_int());
            // The first cell is skipped because the time was already compared as a number, away
            // from text formatting.
            EXPECT_EQ(std::vector<std::string>(got[i + 1].begin() + 1, got[i + 1].end()), c.rows[i]);
        }
    }
}

TEST(SpeInfo, EachIntervalBecomesOneRecordWithItsTable) {
    FakeCorvo::install(script_of_reads(json::array({
        [] {
            json r = spe_samples({20, 50, 80, 100, 103});
            // If this sample were counted with a latency of 0 it would still fall outside both
            // bands, so the row count alone cannot tell; what matters is that reading a record
            // without the extension does not fail.
            r.push_back(json{{"evt", "arm_spe_0"}, {"pid", 7}});  // no SPE extension: ignored
            return r;
        }(),
        json::array(),         // an interval without samples
        spe_samples({85, 90}),  // samples outside both bands
    })));
    // The signal handler is shared by the whole process. A stop left over from an earlier test
    // would keep the collector from sampling, so it is cleared before the first interval.
    signal_handler.reset();
    CollectConfig config;
    SpeInfo collector(0.01, config, std::nullopt, nullptr);
    CollectedList raw;
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        // The order within a round matters: the interval is sampled first, its time stamp is
        // noted, and get_raw_data then appends what was read to the list. The time is kept here to
        // be matched with the stored and the parsed records.
        collector.interval_collect();
        times.push_back(collector.time_stamp());
        collector.get_raw_data(raw);
    }
    EXPECT_EQ(collector.collected_intervals(), 3);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable 0"), 3);
    EXPECT_EQ(FakeCorvo::count_calls("PmuDisable 0"), 3);
    // The raw records keep the library's arrays alive, one per interval, even for the interval
    // that had no samples. They are gone once preprocessing is done and the raw list has been
    // cleared.
    EXPECT_EQ(FakeCorvo::live_arrays(), 3);
    for (size_t i = 0; i < 3; ++i) {
        const auto* stored = std::any_cast<SpeRawData>(&raw[i].raw);
        ASSERT_NE(stored, nullptr);
        ASSERT_EQ(stored->spe_metrics.size(), 1u);
        EXPECT_EQ(stored->spe_metrics[0].first, times[i]);
    }

    std::ostringstream progress;
    Progressor progressor(1, progress, true);
    CollectedList parsed = collector.preprocess_data(raw, progressor);
    raw.clear();
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
    EXPECT_NE(progress.str().find("spe data"), std::string::npos);
    // Empty intervals are kept, so record i still belongs to interval i. Two kinds of emptiness
    // differ: an interval without samples has no table entry, while one whose samples miss both
    // bands has a "Miss Latency" entry without rows.
    ASSERT_EQ(parsed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(parsed[i].time, times[i]);
    ASSERT_EQ(parsed[0].tables.size(), 1u);
    EXPECT_EQ(parsed[0].tables[0].first, "Miss Latency");
    EXPECT_EQ(cells(parsed[0].tables[0].second).size(), 3u);  // header, L2, L3
    EXPECT_TRUE(parsed[1].tables.empty());                      // an empty map
    ASSERT_EQ(parsed[2].tables.size(), 1u);
    EXPECT_TRUE(parsed[2].tables[0].second.empty());  // a table without rows
}

TEST(SpeInfo, AKernelWithoutSpeStopsTheStoreListAndLeavesTheCollectorIdle) {
    // The third read fails with the library's error, and the fourth entry is there to be noticed
    // if the collector wrongly went on reading.
    FakeCorvo::install(script_of_reads(json::array({
        spe_samples({30}),
        spe_samples({40}),
        json{{"error", {{"number", 1016}, {"message", "no SPE in this kernel"}}}},
        spe_samples({50}),
    })));
    signal_handler.reset();
    testing::DebugLogCapture log;
    CollectConfig config;
    SpeInfo collector(0.01, config, std::nullopt, nullptr);
    CollectedList raw;
    // Five rounds are driven on purpose: two succeed, the third meets the error, and the last two
    // must do nothing and add nothing to the list.
    for (int i = 0; i < 5; ++i) {
        collector.interval_collect();
        collector.get_raw_data(raw);
    }
    EXPECT_FALSE(collector.kernel_supported());
    // The failing interval still counts, since it was sampled before the read reported the error.
    EXPECT_EQ(collector.collected_intervals(), 3);
    // Three entries, the third the empty "SPE Metrics" map.
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(std::any_cast<SpeRawData>(&raw[1].raw)->spe_metrics.size(), 1u);
    const auto* third = std::any_cast<SpeRawData>(&raw[2].raw);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->spe_metrics.empty());
    // The idle intervals neither sample nor read; the failed read's data is
    // dropped.
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable 0"), 3);
    EXPECT_EQ(FakeCorvo::count_calls("PmuRead 0"), 3);
    EXPECT_EQ(FakeCorvo::live_arrays(), 2);
    // The warning belongs to the moment of failure and must not be repeated by the idle rounds.
    EXPECT_EQ(log.count("[WARNING] Not supported kernel for Miss Latency collection."), 1u) << log.text();

    std::ostringstream progress;
    Progressor progressor(1, progress, true);
    CollectedList parsed = collector.preprocess_data(raw, progressor);
    // Preprocessing drops the record with the empty map, so three raw entries become two parsed
    // ones. This differs from an interval that was read successfully but held no samples, which is
    // kept.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_FALSE(parsed[1].tables.empty());
}

TEST(SpeInfo, AfterAnInterruptNothingIsReadAndAStoppedParseReturnsAtOnce) {
    FakeCorvo::install(script_of_reads(json::array({spe_samples({30, 120})})));
    CollectConfig config;
    SpeInfo collector(0.01, config, std::nullopt, nullptr);
    CollectedList raw;
    collector.interval_collect();
    collector.get_raw_data(raw);
    ASSERT_EQ(raw.size(), 1u);

    // The handlers must be installed before the signal is sent, because the default action of
    // SIGINT would end the test process.
    signal_handler.setup_collect_parse_handlers();
    ::kill(::getpid(), SIGINT);
    CollectedList after;
    collector.interval_collect();
    collector.get_raw_data(after);
    // A separate list is used so that the entry collected before the interrupt cannot hide a new
    // one.
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(FakeCorvo::count_calls("PmuEnable 0"), 1);  // no slice started after it
    EXPECT_EQ(FakeCorvo::count_calls("PmuRead 0"), 1);
    // With the interrupt cleared here, the empty result at the end can be put down to exit_parse
    // and not to the signal.
    signal_handler.reset();

    // Besides calling the library's exit, this makes later preprocessing return nothing, although
    // raw still holds one complete interval.
    collector.exit_parse();
    EXPECT_EQ(FakeCorvo::count_calls("PmuExit 0"), 1);
    std::ostringstream progress;
    Progressor progressor(1, progress, true);
    EXPECT_TRUE(collector.preprocess_data(raw, progressor).empty());
}

TEST(SpeInfo, ASliceCutShortByAStopKeepsTheSamplesItTook) {
    FakeCorvo::install(script_of_reads(json::array({spe_samples({30, 120})})));
    CollectConfig config;
    // An hour-long slice makes sure that the test can finish only by way of the replaced wait.
    SpeInfo collector(3600, config, std::nullopt, nullptr);
    signal_handler.setup_collect_parse_handlers();
    // The wait raises the interrupt in the middle of the slice, after sampling was enabled, and
    // returns at once. Unlike an interrupt that arrives before a slice, this one must still lead
    // to a read, or the samples already taken would be lost.
    collector.set_slice_wait([](double) {
        ::kill(::getpid(), SIGINT);
        return 0.25;
    });
    CollectedList raw;
    collector.interval_collect();
    collector.get_raw_data(raw);
    signal_handler.reset();
    ASSERT_EQ(raw.size(), 1u);
    std::ostringstream progress;
    Progressor progressor(1, progress);
    const CollectedList parsed = collector.preprocess_data(raw, progressor);
    ASSERT_EQ(parsed.size(), 1u);
    const Table* table = find_table(parsed[0].tables, "Miss Latency");
    ASSERT_NE(table, nullptr);
    // The latency 30 supplies the L2 row and 120 the L3 row.
    EXPECT_EQ(table->size(), 3u);  // the header, the L2 and the L3 row
}

// The SPE bytes of loads with known latencies and a store, as the hardware
// lays them out, replayed by the double through the library's decoder.
SpeStream truth_stream() {
    // Padding goes before and between the records, so the decoder has to skip it to find the next
    // one. The store's latency of 50 is chosen to be noticeable: counted as a load it would turn
    // the L2 mean from (25 + 60 + 80) / 3 = 55 into 215 / 4 = 53.
    SpeStream s;
    s.pad(8);
    uint64_t ts = 0x1000;
    for (uint16_t lat : {25, 60, 80, 81, 99}) s.load_record(lat, 4242, 0xFFFF0000 + lat, ts++);
    s.store_record(50);  // a store in the L2 band
    s.pad(3).load_record(100).load_record(400, 4243);
    return s;
}

TEST(SpeInfo, KnownLatenciesGiveExactlyTheirBandRows) {
    // The samples come as encoded bytes here, so the library's own decoding and filtering run
    // before the bands are formed.
    FakeCorvo::install(script_of_reads(json::array({json{{"spe_stream", truth_stream().hex()}, {"cpu", 3}}})));
    signal_handler.reset();
    CollectConfig config;  // loads only, retired, latency 20 and more
    SpeInfo collector(0.01, config, std::nullopt, nullptr);
    CollectedList raw;
    collector.interval_collect();
    collector.get_raw_data(raw);
    std::ostringstream progress;
    Progressor progressor(1, progress, true);
    CollectedList parsed = collector.preprocess_data(raw, progressor);
    ASSERT_EQ(parsed.size(), 1u);
    ASSERT_EQ(parsed[0].tables.size(), 1u);
    const auto rows = cells(parsed[0].tables[0].second);
    ASSERT_EQ(rows.size(), 3u);
    // 80 in L2; 81 and 99 in neither band; the store left out.
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].end()),
              (std::vector<std::string>{"L2 Miss Latency", "80", "25", "55"}));
    // Only 100 and 400 reach this band, with a mean of 500 / 2 = 250. They carry different thread
    // ids, which shows that threads are pooled.
    EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 1, rows[2].end()),
              (std::vector<std::string>{"L3 Miss Latency", "400", "100", "250"}));
}

TEST(SpeInfo, TheReplayedRecordsCarryTheDecodedFields) {
    // Two chunks; the second cut by lost data, so its last record goes.
    const SpeStream first = SpeStream().load_record(130, 4242, 0xFFFFE1C02A40ULL, 0x1234567890ULL);
    const SpeStream second = SpeStream().load_record(33, 77).load_record(44, 78);
    FakeCorvo::install(script_of_reads(json::array(
        {json{{"spe_stream", json::array({first.hex(), second.hex()})}, {"cpu", 5}, {"partial", true}}})));
    // The task is opened directly through the library, with attributes built by the collector's
    // own function, so the decoded records can be inspected before they are reduced to a table.
    const corvo::PmuAttr attr = SpeInfo::pmu_attr(SpeConfig{}, std::nullopt, false);
    const int pd = corvo::open(corvo::SPE_SAMPLING, attr);
    ASSERT_GE(pd, 0);
    corvo::PmuData data = corvo::read(pd);
    // Three records were written, but the one with latency 44 ends the cut chunk and is discarded,
    // leaving one from each chunk.
    ASSERT_EQ(data.size(), 2u);
    const auto records = data.iter();
    EXPECT_EQ(records[0].tid(), 4242);
    EXPECT_EQ(records[0].cpu(), 5);
    EXPECT_EQ(records[0].ts(), 0x1234567890LL);
    EXPECT_EQ(records[0].period(), 8192u);
    ASSERT_TRUE(records[0].ext().has_value());
    EXPECT_EQ(records[0].ext()->lat(), 130);
    EXPECT_EQ(records[0].ext()->va(), 0x0000FFFFE1C02A40UL);
    EXPECT_EQ(records[0].ext()->source(), corvo::HIP_L3);
    // The event word may have further bits set, so only the retired bit is compared.
    EXPECT_EQ(records[0].ext()->event() & corvo::SpeEvent::SPE_EV_RETIRED, corvo::SpeEvent::SPE_EV_RETIRED);
    EXPECT_EQ(records[1].tid(), 77);
    EXPECT_EQ(records[1].ext()->lat(), 33);
    data.free();
    corvo::close(pd);
}

// An Ostrel run from the registry: the scheduler runs the SPE collector
// beside a counting collector's list, and the saver puts each interval's
// "Miss Latency" table beside that interval's microarchitecture tables.
TEST(SpeInfo, ACollectionMergesMissLatencyIntoEachIntervalsMicroarchitectureData) {
    json reads = json::array();
    // Each round gets one load per band, with values that rise by one, so data attached to the
    // wrong interval would be noticed.
    for (int i = 0; i < 3; ++i) {
        SpeStream s;
        s.load_record(static_cast<uint16_t>(40 + i)).load_record(static_cast<uint16_t>(200 + i));
        reads.push_back(json{{"spe_stream", s.hex()}});
    }
    FakeCorvo::install(script_of_reads(reads));
    signal_handler.reset();
    CollectContext context;
    context.duration = 1;
    // 1 / 0.4 = 2.5 is rounded up to three rounds, matching the three scripted reads.
    context.interval = 0.4;
    context.command = {"collect", "-d", "1", "-i", "0.4"};
    context.config.micro.enabled = false;
    context.config.macro.enabled = false;
    context.platform.cpu_type = CPUType::OstrelT5;
    // The platform offers three kinds, yet with this configuration the factory is expected to
    // create only the SPE collector. The counting data is therefore built by hand further down.
    context.platform.pmu_collectors = {CollectorKind::Micro, CollectorKind::Hotspot, CollectorKind::Spe};
    {
        // The executor owns the collected results, so it lives in an inner block and is gone
        // before the array count at the end of the test.
        ParallelCollectExecutor executor(context, commands::collector_factory(context, nullptr));
        ASSERT_EQ(executor.created_kinds(), std::vector<CollectorKind>{CollectorKind::Spe});
        executor.run();
        executor.data_parse();
        CollectedList& spe = executor.results().spe;
        ASSERT_EQ(spe.size(), 3u);  // ceil(1 / 0.4) rounds

        // The counting collector's tables of the same rounds.
        CollectedList counting;
        for (size_t i = 0; i < 3; ++i) {
            CollectedRecord r;
            // The record reuses the SPE interval's time, which is what lets both tables end up
            // under the same timestamp key.
            r.tables.emplace_back("DDRC", Table{{"time", "DDRC DEVICE", "ddrc_read(MB/s)"},
                                               {*spe[i].time, "ddrc0", 10.0 + static_cast<double>(i)}});
            counting.push_back(std::move(r));
        }
        DataSaver saver(context);
        // A fixed architecture is supplied so that the document does not depend on the machine
        // running the test.
        saver.system_architecture = [] {
            SystemArchitecture arch;
            arch.cpu_type = CPUModel::cpu_type_to_string(CPUType::OstrelT5);
            arch.hyper_thread = false;
            return arch;
        };
        MacroList no_os;
        CollectedList none;
        std::vector<double> times;
        // The times are copied before the document is built, so the later comparison does not
        // depend on what the saver leaves in the list.
        for (const auto& r : spe) times.push_back(*r.time);
        saver.build_document(counting, no_os, none, spe);
        const ResultCategory& memory = saver.document().category(DataNameConstants::MEMORY_ACCESS_METRICS);
        const ResultTable* ddrc = memory.find("DDRC");
        const ResultTable* latency = memory.find("Miss Latency");
        ASSERT_NE(ddrc, nullptr);
        ASSERT_NE(latency, nullptr);
        // The time column has moved out of the rows into each data entry, so cell 0 is now the
        // band name and cell 1 the maximum.
        EXPECT_EQ(latency->header, (std::vector<std::string>{"latency", "cycles_max", "cycles_min", "cycles_avg"}));
        ASSERT_EQ(latency->data.size(), 3u);
        ASSERT_EQ(ddrc->data.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(latency->data[i].time, times[i]);
            EXPECT_EQ(ddrc->data[i].key, latency->data[i].key);  // one interval, one timestamp
            ASSERT_EQ(latency->data[i].rows.size(), 2u);
            EXPECT_EQ(latency->data[i].rows[0][0].as_string(), "L2 Miss Latency");
            EXPECT_EQ(latency->data[i].rows[0][1].as_int(), static_cast<int64_t>(40 + i));
            EXPECT_EQ(latency->data[i].rows[1][1].as_int(), static_cast<int64_t>(200 + i));
        }
        // The summary takes each band's extremes over the run and its mean.
        const report::SummaryResult summary =
            report::SummaryMetricsProcessor(saver.document()).processing_summary_data();
        // The pointer refers into the summary, which therefore has to stay alive until the
        // comparison is done.
        const Table* miss = nullptr;
        for (const auto& [category, groups] : summary) {
            for (const auto& [group, table] : groups) {
                if (category == DataNameConstants::MEMORY_ACCESS_METRICS && group == "Miss Latency") miss = &table;
            }
        }
        ASSERT_NE(miss, nullptr);
        // Over the three rounds L2 saw 40, 41 and 42, hence maximum 42, minimum 40 and mean 41; L3
        // follows the same pattern from 200.
        EXPECT_EQ(cells(*miss), (std::vector<std::vector<std::string>>{{"latency", "cycles_max", "cycles_min",
                                                                          "cycles_avg"},
                                                                         {"L2 Miss Latency", "42", "40", "41"},
                                                                         {"L3 Miss Latency", "202", "200", "201"}}));
    }
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
}

}  // namespace
}  // namespace ostprof
