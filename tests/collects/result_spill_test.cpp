// The spill file of a collection: what goes in comes back the same, to the
// bit; hotspot chains are kept once; a full disk stops the spill without
// losing what was written; the file never has a name; and a run through the
// scheduler with a spill gives what a run without one gives.
#include "collects/result_spill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "collects/data_saver.h"
#include "collects/parallel_collect_executor.h"
#include "report/result_file.h"
#include "support/capture.h"
#include "support/golden_runs.h"
#include "utils/exceptions.h"
#include "utils/platform_test_support.h"
#include "utils/signal_handle.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;

// Opens an unnamed file in `dir`, so the directory must lie on a filesystem that supports
// O_TMPFILE; otherwise this throws with the errno text. The spill takes over the descriptor.
// `capacity` is the bound in bytes; nullopt passes no bound.
std::unique_ptr<ResultSpill> spill_in(const fs::path& dir, std::optional<uint64_t> capacity = std::nullopt) {
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) throw std::runtime_error(std::string("O_TMPFILE: ") + std::strerror(errno));
    return std::make_unique<ResultSpill>(std::move(fd), capacity);
}

// Every kind of cell, with the values where an encoding goes wrong first.
Table every_cell_kind() {
    // The rows hold both ends of int64, -0.0, the smallest denormal and infinity. The text with a
    // NUL inside needs its explicit length of 5 bytes, since a plain literal would stop after "a".
    // The last row has no cells at all, so a row's width can't be taken from the header.
    return {
        {"time", "text", "int", "double", "flag", "none"},
        {1765633721.5123458, "cpu0", int64_t{0}, 0.0, true, Value()},
        {1765633721.5123458, "", std::numeric_limits<int64_t>::min(), -0.0, false, Value()},
        {1765633721.5123458, std::string("a\0b\xc3\xa9", 5), std::numeric_limits<int64_t>::max(),
         std::numeric_limits<double>::denorm_min(), true, Value()},
        {1e300, "x", int64_t{-1}, std::numeric_limits<double>::infinity(), false, 1.0 / 3},
        {},
    };
}

// Cells equal in kind and bits (NaN included, and -0.0 apart from 0.0).
bool same_bits(const Table& a, const Table& b) {
    if (a.size() != b.size()) return false;
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) return false;
        for (size_t c = 0; c < a[r].size(); ++c) {
            const Value& x = a[r][c];
            const Value& y = b[r][c];
            // Comparing the variant index first keeps an integer 1 apart from a double 1.0,
            // whatever operator== makes of them.
            if (x.storage().index() != y.storage().index()) return false;
            if (x.is_double()) {
                const double dx = x.as_double(), dy = y.as_double();
                // Doubles are compared as bytes because == would call two NaNs different and -0.0
                // equal to 0.0.
                if (std::memcmp(&dx, &dy, sizeof dx) != 0) return false;
            } else if (!(x == y)) {
                return false;
            }
        }
    }
    return true;
}

// `scale` changes the periods only, never a text or a frame: scale 2 gives 20 and 6 for the first
// entry, 2 and 4 for the second. Intervals of different scales therefore share all their chains
// yet still compare unequal. The two-frame chain stands in both entries, and one chain is empty.
HotspotInterval hotspot_interval(int64_t scale) {
    HotspotEntry main_entry{"0", 42, 43, "app", "/usr/bin/app", "compute", "on-cpu", {}};
    main_entry.chains.push_back({{"main@/usr/bin/app", "run@/usr/bin/app"}, 10 * scale});
    main_entry.chains.push_back({{"main@/usr/bin/app"}, 3 * scale});
    HotspotEntry blocked{"1", -1, 0, "kworker/0:1", "[kernel]", "0xffffffff81000000", "off-cpu", {}};
    blocked.chains.push_back({{}, scale});
    blocked.chains.push_back({{"main@/usr/bin/app", "run@/usr/bin/app"}, 2 * scale});
    return {main_entry, blocked};
}

class Spill : public ::testing::Test {
protected:
    platform_test::TempTree tree;
};

TEST_F(Spill, EveryRecordComesBackAsItWentIn) {
    auto spill = spill_in(tree.root());
    Table nan_table = {{"time", "v"}, {1.0, std::numeric_limits<double>::quiet_NaN()}};
    MacroRecord os = {{"CPU Usage", every_cell_kind()}, {"Softirqs", nan_table}, {"Empty", {}}};
    ASSERT_TRUE(spill->append(os));
    // A sample without tables still counts as a sample: two must come back, the second one empty.
    ASSERT_TRUE(spill->append(MacroRecord{}));

    CollectedList pmu(4);
    pmu[0].time = 2.5;
    // Two tables share the name "Topdown" on purpose. The tables of a record are an ordered list
    // of pairs, so neither may replace the other and their order must hold.
    pmu[0].tables = {{"Topdown", every_cell_kind()}, {"Topdown", nan_table}, {"Empty", {}}};
    pmu[1].hotspot = hotspot_interval(1);
    pmu[1].hotspot_unit = "ns";
    pmu[1].time = -0.0;
    // An engaged optional holding an empty interval differs from the unset one in pmu[3]; the
    // comparison of `hotspot` below tells them apart.
    pmu[2].hotspot = HotspotInterval{};  // an interval kept with no entry
    // pmu[3]: nothing at all
    for (SpillList list : {SpillList::Counting, SpillList::Sampling, SpillList::Spe}) {
        // The same four records go to three lists of one spill, after the OS samples, so reading a
        // list has to pick out its own records and keep their order.
        ASSERT_TRUE(spill->append(list, pmu));
    }

    const MacroList os_back = spill->read_os();
    ASSERT_EQ(os_back.size(), 2u);
    ASSERT_EQ(os_back[0].size(), os.size());
    for (const auto& [name, table] : os) EXPECT_TRUE(same_bits(os_back[0].at(name), table)) << name;
    EXPECT_TRUE(os_back[1].empty());

    for (SpillList list : {SpillList::Counting, SpillList::Sampling, SpillList::Spe}) {
        ASSERT_EQ(spill->count(list), 4u);
        const CollectedList back = spill->read(list);
        ASSERT_EQ(back.size(), 4u);
        for (size_t i = 0; i < back.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(back[i].time.has_value(), pmu[i].time.has_value());
            if (pmu[i].time) {
                // EXPECT_EQ on the times alone would accept 0.0 for the -0.0 stored in pmu[1],
                // hence the separate look at the sign.
                EXPECT_EQ(std::signbit(*back[i].time), std::signbit(*pmu[i].time));
            }
            EXPECT_EQ(back[i].time, pmu[i].time);
            ASSERT_EQ(back[i].tables.size(), pmu[i].tables.size());
            for (size_t t = 0; t < back[i].tables.size(); ++t) {
                EXPECT_EQ(back[i].tables[t].first, pmu[i].tables[t].first);
                EXPECT_TRUE(same_bits(back[i].tables[t].second, pmu[i].tables[t].second));
            }
            EXPECT_EQ(back[i].hotspot, pmu[i].hotspot);
            EXPECT_EQ(back[i].hotspot_unit, pmu[i].hotspot_unit);
            EXPECT_FALSE(back[i].raw.has_value());
        }
    }
}

TEST_F(Spill, TheGoldenRunsGiveTheGoldenFilesThroughTheSpill) {
    corvo_test::FakeCorvo::install();
    signal_handler.reset();
    auto spill = spill_in(tree.root());
    for (const MacroRecord& sample : testing::golden_os_samples()) ASSERT_TRUE(spill->append(sample));
    CollectConfig config;
    config.micro.sub_report_enabled = false;
    CollectedList rounds;
    testing::golden_x86_rounds(rounds, config);
    ASSERT_TRUE(spill->append(SpillList::Counting, rounds));

    // Each call reads the lists from the spill afresh, so the second build also shows that reading
    // does not use the records up. `with_rounds` leaves the counting list empty for the run that
    // has OS samples only.
    auto build = [&](const std::vector<std::string>& command, int64_t duration, SystemArchitecture arch,
                     bool with_rounds) {
        CollectContext run;
        run.command = command;
        run.interval = 1.0;
        run.duration = duration;
        DataSaver saver(run);
        // A fixed architecture replaces the lookup, so the document does not depend on the machine
        // that runs the test.
        saver.system_architecture = [arch] { return arch; };
        CollectedList counting = with_rounds ? spill->read(SpillList::Counting) : CollectedList{};
        MacroList macro = spill->read_os();
        CollectedList none;
        saver.build_document(counting, macro, none, none);
        return dump_result_document(saver.document());
    };
    EXPECT_EQ(build({"collect", "-d", "2", "-i", "1", "-o", "/tmp/out"}, 2,
                    {"OTHER", "TestCPU\u00ae", "GenuineIntel", false, 2, std::nullopt}, false),
              testing::read_file(testing::golden_file("os_only.json")));
    EXPECT_EQ(build(testing::golden_x86_platform().cmd, 3,
                    {"TypeIntelX86", "Intel(R)Xeon(R)TestCPU", "GenuineIntel", true, 2, std::nullopt}, true),
              testing::read_file(testing::golden_file("x86.json")));
}

TEST_F(Spill, AStackSeenAgainIsAReferenceToTheOneKept) {
    auto spill = spill_in(tree.root());
    CollectedList first(1);
    first[0].hotspot = hotspot_interval(1);
    ASSERT_TRUE(spill->append(SpillList::Sampling, first));
    // Taken after the first interval, whose append had to write each text and chain in full;
    // growth beyond this size is the cost of repeats.
    const uint64_t first_size = spill->size();
    // Two distinct chains (the empty one and the two-frame one shared by two
    // entries, the one-frame one): three; six distinct texts besides.
    EXPECT_EQ(spill->distinct_chains(), 3u);
    for (int64_t k = 2; k <= 100; ++k) {
        CollectedList again(1);
        again[0].hotspot = hotspot_interval(k);
        ASSERT_TRUE(spill->append(SpillList::Sampling, again));
    }
    EXPECT_EQ(spill->distinct_chains(), 3u);
    // A later interval costs its ids and periods, not its frame texts.
    const uint64_t per_interval = (spill->size() - first_size) / 99;
    // The longer frame text has 17 bytes, so the limit is 51 bytes per interval on average.
    // Writing the frames of the four chains out again would take 17 + 16 + 17 + 17 + 16 = 83 bytes
    // and fail here.
    EXPECT_LT(per_interval, std::string("main@/usr/bin/app").size() * 3);
    const CollectedList back = spill->read(SpillList::Sampling);
    ASSERT_EQ(back.size(), 100u);
    // Index 99 holds the interval of scale 100. Its chains were defined by the first append, so
    // this follows references across the whole file.
    EXPECT_EQ(*back[99].hotspot, hotspot_interval(100));
}

TEST_F(Spill, ABoundedMemoryOfIdsDefinesAgainWhatItForgot) {
    // Room for the ids of two texts or chains only: every entry clears it.
    auto spill = std::make_unique<ResultSpill>(
        UniqueFd(::open(tree.root().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)), std::nullopt, 2);
    for (int64_t k = 1; k <= 20; ++k) {
        CollectedList interval(1);
        interval[0].hotspot = hotspot_interval(k);
        ASSERT_TRUE(spill->append(SpillList::Sampling, interval));
    }
    // There are only three different chains, so a count above three means that some were defined
    // more than once. Without this check the test could pass with nothing ever forgotten.
    EXPECT_GT(spill->distinct_chains(), 3u);
    const CollectedList back = spill->read(SpillList::Sampling);
    ASSERT_EQ(back.size(), 20u);
    // A chain may now have several definitions, and every interval must still resolve to its own
    // frames and periods.
    for (int64_t k = 1; k <= 20; ++k) EXPECT_EQ(*back[k - 1].hotspot, hotspot_interval(k)) << k;
}

TEST_F(Spill, AFullDiskKeepsWhatWasWrittenAndRefusesTheRest) {
    struct Case {
        const char* name;
        // A factory rather than a finished spill, so that each case opens its file only when its
        // turn comes.
        std::function<std::unique_ptr<ResultSpill>()> make;
        size_t fitting;  // OS samples that fit
    };
    const MacroRecord sample = {{"CPU Usage", every_cell_kind()}};
    std::string one;
    {
        // Measures what one sample takes in the file, so the capacity below follows the encoding
        // instead of a fixed number.
        auto probe = spill_in(tree.root());
        ASSERT_TRUE(probe->append(sample));
        one.resize(probe->size());
    }
    // If a sample takes 400 bytes, the first capacity is 1000: two samples end at 800 and a third
    // would need 1200. Writes to /dev/full fail with ENOSPC from the first byte, so nothing fits
    // there.
    const Case cases[] = {
        {"capacity of two and a half samples", [&] { return spill_in(tree.root(), one.size() * 5 / 2); }, 2},
        {"/dev/full", [] { return std::make_unique<ResultSpill>(UniqueFd(::open("/dev/full", O_RDWR | O_CLOEXEC))); },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto spill = c.make();
        int failures = 0;
        std::string told;
        spill->on_failure([&](const std::string& error) {
            ++failures;
            told = error;
        });
        // The limit of 10 ends the loop even if the spill never refuses a sample.
        size_t kept = 0;
        while (kept < 10 && spill->append(sample)) ++kept;
        EXPECT_EQ(kept, c.fitting);
        EXPECT_FALSE(spill->append(sample));
        EXPECT_FALSE(spill->append(SpillList::Counting, CollectedList(1)));
        // Three appends have been refused by now, the one that ended the loop and the two above,
        // but the callback runs for the first failure only.
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(told, std::strerror(ENOSPC));
        EXPECT_TRUE(spill->failed());
        EXPECT_EQ(spill->error(), std::strerror(ENOSPC));
        // Reading has to work after a failure, and a sample that was cut off halfway must not show
        // up. For /dev/full the list is empty.
        const MacroList back = spill->read_os();
        ASSERT_EQ(back.size(), c.fitting);
        for (const auto& s : back) EXPECT_TRUE(same_bits(s.at("CPU Usage"), every_cell_kind()));
    }
}

TEST_F(Spill, TheFileHasNoNameAndOnlyItsOwnerMayReadIt) {
    auto spill = ResultSpill::create(tree.root().string());
    ASSERT_TRUE(spill->append(MacroRecord{{"CPU Usage", every_cell_kind()}}));
    EXPECT_TRUE(fs::is_empty(tree.root()));
    // The descriptor is the only way to the file: find it among ours.
    bool found = false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // For an unnamed file the link still reads as a path below its directory, which is what
        // the prefix test looks for. Descriptors whose link can't be read are skipped.
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(tree.root().string() + "/", 0) != 0) continue;
        struct stat st {};
        // stat through the /proc entry reaches the open file itself, although the path the link
        // shows does not exist.
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);
        // The file already has the full size the spill reports, before any close.
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), spill->size());
        found = true;
    }
    EXPECT_TRUE(found);
    spill->close();
    EXPECT_TRUE(fs::is_empty(tree.root()));
    EXPECT_FALSE(spill->failed());
    EXPECT_THROW(ResultSpill::create((tree.root() / "missing").string()), CollectError);
}

// A PMU collector whose raw records become one table each when parsed; it
// counts its slices, and notes whether its parse ran once per record.
class CountingCollector : public BaseSerialCollector {
public:
    std::string name() const override { return "Counting"; }
    void interval_collect() override {
        // Counted up before the record is made, so the first slice is number 1.
        ++slices_;
        wait_slice();
    }
    void get_raw_data(CollectedList& stored) override {
        CollectedRecord record;
        record.raw = slices_;
        record.time = static_cast<double>(slices_);
        stored.push_back(std::move(record));
    }
    CollectedList preprocess_data(CollectedList& data, Progressor&) override {
        CollectedList out;
        for (auto& r : data) {
            CollectedRecord parsed;
            // Throws std::bad_any_cast if a record comes by a second time, because a parsed record
            // has tables but no `raw`.
            const int slice = std::any_cast<int>(r.raw);
            parsed.time = r.time;
            parsed.tables.emplace_back("Slices", Table{{"time", "slice"}, {static_cast<double>(slice), slice}});
            out.push_back(std::move(parsed));
        }
        return out;
    }
    void exit_parse() override {}
    void close_pmu() override {}

private:
    int slices_ = 0;
};

class SpilledRun : public Spill {
protected:
    void SetUp() override { signal_handler.setup_collect_parse_handlers(); }
    void TearDown() override { signal_handler.reset(); }

    // One PMU collector plus the OS samples: hotspot and SPE are switched off, and the platform
    // offers Micro only.
    static CollectContext context(int64_t duration, double interval) {
        CollectContext c;
        c.duration = duration;
        c.interval = interval;
        c.config.micro.enabled = true;
        c.config.hotspot.enabled = c.config.spe.enabled = false;
        c.config.macro.enabled = true;
        c.platform.cpu_type = CPUType::TypeIntelX86;
        c.platform.pmu_collectors = {CollectorKind::Micro};
        return c;
    }
    static ParallelCollectExecutor::Factory factory() {
        return [](CollectorKind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
            return std::make_unique<CountingCollector>();
        };
    }
};

TEST_F(SpilledRun, GivesTheListsARunInMemoryGives) {
    // One second in steps of 0.25 makes the four rounds expected below.
    const CollectContext c = context(1, 0.25);
    ParallelCollectExecutor in_memory(c, factory());
    in_memory.run();
    in_memory.data_parse();

    ParallelCollectExecutor spilled(c, factory());
    spilled.spill_to(spill_in(tree.root()));
    spilled.run();
    spilled.data_parse();

    const CollectResults& a = in_memory.results();
    const CollectResults& b = spilled.results();
    ASSERT_EQ(a.counting.size(), 4u);
    ASSERT_EQ(b.counting.size(), a.counting.size());
    for (size_t i = 0; i < a.counting.size(); ++i) {
        // The tables hold slice numbers only, no clock readings, so two separate runs can be
        // compared exactly.
        EXPECT_EQ(b.counting[i].tables, a.counting[i].tables) << i;
        EXPECT_EQ(b.counting[i].time, a.counting[i].time) << i;
    }
    ASSERT_EQ(b.macro.size(), a.macro.size());
    EXPECT_EQ(b.macro_rounds, a.macro_rounds);
    for (size_t i = 0; i < b.macro.size(); ++i) {
        // OS samples come from the live system and differ between the runs, so only the number of
        // tables and the presence of one are compared, not their values.
        EXPECT_EQ(b.macro[i].size(), a.macro[i].size());
        EXPECT_TRUE(b.macro[i].count("Softirqs")) << i;
    }
    // The file's space was given back once the lists were read.
    EXPECT_EQ(spilled.spill()->count(SpillList::Os), 0u);
    EXPECT_FALSE(spilled.spill()->failed());
}

TEST_F(SpilledRun, AFullDiskEndsTheCollectionAndKeepsWhatWasSpilled) {
    // A run of 6,000 intervals whose spill holds a few of them.
    const CollectContext c = context(600, 0.1);
    ParallelCollectExecutor executor(c, factory());
    // 64 KiB is far too little for the whole run, so the spill fails early; the run would
    // otherwise last ten minutes.
    auto spill = spill_in(tree.root(), 64 * 1024);
    executor.spill_to(std::move(spill));
    executor.run();
    EXPECT_TRUE(executor.spill()->failed());
    EXPECT_EQ(executor.spill()->error(), std::strerror(ENOSPC));
    const CollectResults& r = executor.results();
    EXPECT_FALSE(r.all_empty());
    EXPECT_FALSE(r.counting.empty());
    // Well below the 6,000 intervals asked for, which shows that the failure ended the run.
    EXPECT_LT(r.counting.size(), 1000u);
    EXPECT_EQ(r.macro_rounds.size(), r.macro.size());
    // What was spilled is whole: parsed tables, in round order.
    for (size_t i = 0; i < r.counting.size(); ++i) {
        // data_parse is not called in this test, so these tables were already parsed when run()
        // returned.
        ASSERT_EQ(r.counting[i].tables.size(), 1u);
        // Row 1 is the first one below the header and column 1 is "slice". Slices count from 1, so
        // record 0 holds 1; a lost or swapped record would break the sequence.
        EXPECT_EQ(r.counting[i].tables[0].second[1][1], Value(static_cast<int>(i + 1)));
    }
    // A full disk ends the run without being passed off as an interrupt by the user.
    EXPECT_FALSE(signal_handler.interrupted());
}

}  // namespace
}  // namespace ostprof
