// SPE units in sysfs and the opening of SPE tasks, on fixture trees: an
// SPE unit with every filter field (tests/fixtures/native/spe, arm_spe_0,
// on cores 0-1), a second one without operation-type or event filtering
// and with a narrow latency field (arm_spe_1, cores 4-7), and one whose
// type cannot be read; the ARM fixture has none. The fixture types are
// unknown to any kernel, so an open gets as far as the system call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libcorvo/pmu.h"
#include "native_support.h"
#include "spe_pmu.h"
#include "task.h"

namespace {

// Both roots take the place of "/" in find_spe_pmus and open_task, so the tests read unit
// descriptions from the fixture trees and not from the running machine.
const std::string SPE_ROOT = std::string(OSTPROF_FIXTURES_DIR) + "/native/spe";
const std::string ARM_ROOT = std::string(OSTPROF_FIXTURES_DIR) + "/native/arm";

// The checks index the result, so they also fix its order: arm_spe_0 comes before arm_spe_1. The
// later filter test relies on the same order when it picks a unit by number.
TEST(SpeUnits, FoundWithTheirTypesCoresFormatsAndCaps) {
    const auto units = corvo_lib::find_spe_pmus(SPE_ROOT);
    ASSERT_EQ(units.size(), 2u);  // arm_spe_9 has no type
    EXPECT_EQ(units[0].name, "arm_spe_0");
    EXPECT_EQ(units[0].type, 65000u);
    EXPECT_EQ(units[0].cpus, (std::vector<int>{0, 1}));
    // field() returns null for a field the unit lacks, so this assertion has to come before the
    // lines that dereference its result.
    ASSERT_NE(units[0].field("min_latency"), nullptr);
    EXPECT_EQ(units[0].field("min_latency")->word, 2);
    EXPECT_EQ(units[0].field("min_latency")->width(), 12u);
    EXPECT_EQ(units[0].field("event_filter")->width(), 64u);
    EXPECT_EQ(units[0].caps.at("min_interval"), 1024u);
    // 0xAA has bits 1, 3, 5 and 7 set. The filter test below depends on it: event masks 0x2 and
    // 0x20 fit inside it, while 0x4 (bit 2) does not.
    EXPECT_EQ(units[0].caps.at("event_filter"), 0xAAu);
    EXPECT_EQ(units[1].name, "arm_spe_1");
    EXPECT_EQ(units[1].cpus, (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(units[1].field("load_filter"), nullptr);
    EXPECT_EQ(units[1].caps.at("count_size"), 16u);
    EXPECT_TRUE(corvo_lib::find_spe_pmus(ARM_ROOT).empty());
}

// Parses the text of a format entry into a config word number and its bit ranges. Each pair holds
// the first and last bit, both included, so "config:0" gives {0, 0} and "config2:0-11" gives word
// 2 with {0, 11}, a width of 12.
TEST(SpeUnits, FormatFields) {
    struct Case {
        const char* text;
        bool ok;
        int word;
        std::vector<std::pair<unsigned, unsigned>> ranges;
    };
    // The accepted texts include one with a trailing newline, as sysfs files have, and one split
    // into two ranges. The rejected ones include a reversed range (12-4), a bit past the 64-bit
    // word (0-64) and a further range after one that already fills the word (0-63,0).
    const Case cases[] = {
        {"config:0", true, 0, {{0, 0}}},
        {"config2:0-11", true, 2, {{0, 11}}},
        {"config1:0-63", true, 1, {{0, 63}}},
        {"config3:0-63\n", true, 3, {{0, 63}}},
        {"config:0-7,32-35", true, 0, {{0, 7}, {32, 35}}},
        {"config5:0", false, 0, {}},
        {"configx:0", false, 0, {}},
        {"config:12-4", false, 0, {}},
        {"config:0-64", false, 0, {}},
        {"config:", false, 0, {}},
        {"config:a-b", false, 0, {}},
        {"config:0-63,0", false, 0, {}},
    };
    for (const auto& c : cases) {
        corvo_lib::FormatField f;
        EXPECT_EQ(corvo_lib::parse_format_field(c.text, f), c.ok) << c.text;
        // After a rejected text the contents of f are left unchecked; only the return value
        // counts.
        if (!c.ok) continue;
        EXPECT_EQ(f.word, c.word) << c.text;
        EXPECT_EQ(f.ranges, c.ranges) << c.text;
    }
}

// Builds an otherwise zeroed attribute with a nonzero period, because a period of 0 is itself an
// error and would hide the one under test. The filters come in as plain integers and are cast, so
// that cases can pass bits no enumerator defines, such as 0x8.
PmuAttr spe_attr(uint64_t data_filter, unsigned ev_filter, unsigned long min_latency) {
    PmuAttr a{};
    a.sampleRate.period = 8192;
    a.dataFilter = static_cast<SpeFilter>(data_filter);
    a.evFilter = static_cast<SpeEventFilter>(ev_filter);
    a.minLatency = min_latency;
    return a;
}

// On the first unit the data filter lands in word 0, the event filter in word 1 and the minimum
// latency in word 2. The defaults show it: 8590000131 is 0x200010003 and appears unchanged in
// config, retired becomes 0x2 in config1, and 20 goes to config2.
TEST(SpeUnits, FiltersBecomeTheConfigWordsOfTheUnit) {
    const auto units = corvo_lib::find_spe_pmus(SPE_ROOT);
    ASSERT_EQ(units.size(), 2u);
    struct Case {
        const char* name;
        size_t unit;
        uint64_t data;
        unsigned ev;
        unsigned long lat;
        int error;  // 0: accepted
        uint64_t config, config1, config2;
        const char* mentions = "";  // in the error message
    };
    // The latency limits follow from the field widths: 12 bits hold at most 4095, so 4096 is the
    // first value refused on unit 0, and on unit 1 the limit is 255, so 200 passes and 256 fails.
    const Case cases[] = {
        // The collector's defaults: PA, TS, jitter and loads, retired, 20.
        {"defaults", 0, 8590000131ULL, SPE_EVENT_RETIRED, 20, 0, 0x200010003ULL, 0x2, 20},
        {"everything", 0, SPE_DATA_ALL, SPE_EVENT_TLB_WALK, 4095, 0, 0x700010007ULL, 0x20, 4095},
        {"nothing", 0, 0, 0, 0, 0, 0, 0, 0},
        {"latency_too_wide", 0, 0, 0, 4096, LIBCORVO_ERR_INVALID_MIN_LATENCY, 0, 0, 0, "at most 4095"},
        {"undefined_data_bit", 0, LOAD_FILTER | 0x8, 0, 0, LIBCORVO_ERR_INVALID_DATA_FILTER, 0, 0, 0, "0x700010007"},
        {"event_the_unit_cannot_filter", 0, 0, 0x4, 0, LIBCORVO_ERR_INVALID_EVT_FILTER, 0, 0, 0, "events 0x4"},
        // The second unit lacks type and event filtering: the library
        // filters the decoded records instead.
        {"types_and_events_left_to_the_library", 1, TS_ENABLE | LOAD_FILTER | STORE_FILTER, SPE_EVENT_L1DMISS, 200,
         0, 0x1, 0, 200},
        {"no_physical_counter_field", 1, PCT_ENABLE, 0, 0, LIBCORVO_ERR_INVALID_DATA_FILTER, 0, 0, 0, "pct_enable"},
        {"narrow_latency_field", 1, 0, 0, 256, LIBCORVO_ERR_INVALID_MIN_LATENCY, 0, 0, 0, "at most 255"},
    };
    for (const auto& c : cases) {
        corvo_lib::SpeConfigWords words;
        const PmuAttr attr = spe_attr(c.data, c.ev, c.lat);
        const bool ok = corvo_lib::spe_config_words(units[c.unit], attr, words);
        EXPECT_EQ(ok, c.error == 0) << c.name;
        // A refused filter must leave both the error code and a message naming the offending value
        // or limit; the config words are compared only on success.
        if (!ok) {
            EXPECT_EQ(Perrorno(), c.error) << c.name << ": " << Perror();
            EXPECT_NE(std::string(Perror()).find(c.mentions), std::string::npos) << c.name << ": " << Perror();
            continue;
        }
        EXPECT_EQ(words.word[0], c.config) << c.name;
        EXPECT_EQ(words.word[1], c.config1) << c.name;
        EXPECT_EQ(words.word[2], c.config2) << c.name;
    }
}

// Each case spoils one thing in an otherwise valid request, so the expected error can be traced to
// that one cause. The last case spoils nothing and fails only at the system call.
TEST(SpeTaskOpen, FailsCleanlyWithTheReason) {
    struct Case {
        const char* name;
        std::string root;
        PmuAttr attr;
        int error;
        const char* text;
    };
    PmuAttr freq = spe_attr(LOAD_FILTER, 0, 0);
    freq.useFreq = 1;
    PmuAttr zero = spe_attr(LOAD_FILTER, 0, 0);
    zero.sampleRate.period = 0;
    std::vector<std::string> names = {"cycles"};
    // The attribute stores bare pointers, and copying it into a case copies only those pointers.
    // names, ptrs and no_such_pid must therefore stay alive and unmoved until the loop has
    // finished.
    std::vector<char*> ptrs = {names[0].data()};
    PmuAttr events = spe_attr(LOAD_FILTER, 0, 0);
    events.evtList = ptrs.data();
    events.numEvt = 1;
    // Far above the largest pid Linux can hand out (4194304), so no process can have it.
    int no_such_pid = 999999999;
    PmuAttr pid = spe_attr(LOAD_FILTER, 0, 0);
    pid.pidList = &no_such_pid;
    pid.numPid = 1;
    const Case cases[] = {
        {"no_unit", ARM_ROOT, spe_attr(LOAD_FILTER, 0, 0), LIBCORVO_ERR_SPE_UNAVAIL, "no SPE PMU"},
        {"frequency", SPE_ROOT, freq, LIBCORVO_ERR_INVALID_SAMPLE_RATE, "period"},
        {"zero_period", SPE_ROOT, zero, LIBCORVO_ERR_INVALID_SAMPLE_RATE, "period"},
        {"event_list", SPE_ROOT, events, LIBCORVO_ERR_INVALID_EVTLIST, "event list"},
        {"bad_filter", SPE_ROOT, spe_attr(0x8, 0, 0), LIBCORVO_ERR_INVALID_DATA_FILTER, "0x8"},
        {"gone_process", SPE_ROOT, pid, LIBCORVO_ERR_INVALID_PID, "999999999"},
        // Everything checks out; the kernel knows no event source of the
        // fixture's type.
        {"kernel_refuses", SPE_ROOT, spe_attr(8590000131ULL, SPE_EVENT_RETIRED, 20), LIBCORVO_ERR_SPE_UNAVAIL,
         "arm_spe_0"},
    };
    // Counted before the first open and compared once after the last, so a descriptor left open by
    // any of the failed attempts shows up as a difference.
    const int fds_before = native_test::open_fd_count();
    for (const auto& c : cases) {
        auto task = corvo_lib::open_task(SPE_SAMPLING, c.attr, c.root);
        EXPECT_EQ(task, nullptr) << c.name;
        EXPECT_EQ(Perrorno(), c.error) << c.name << ": " << Perror();
        EXPECT_NE(std::string(Perror()).find(c.text), std::string::npos) << c.name << ": " << Perror();
    }
    EXPECT_EQ(native_test::open_fd_count(), fds_before);
}

// PmuOpen takes no root, so the outcome depends on the machine running the test; where a real unit
// exists the expected error would not occur, hence the skip. Failure is reported as -1, with the
// code and message left for Perrorno() and Perror().
TEST(SpeTaskOpen, ThroughTheCInterfaceWithoutSpeAsBefore) {
    // This machine's kernel offers no SPE unit.
    if (!corvo_lib::find_spe_pmus("/").empty()) GTEST_SKIP() << "this machine has an SPE unit";
    PmuAttr a = spe_attr(8590000131ULL, SPE_EVENT_RETIRED, 20);
    EXPECT_EQ(PmuOpen(SPE_SAMPLING, &a), -1);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_SPE_UNAVAIL);
    EXPECT_NE(std::string(Perror()).find("no SPE PMU (arm_spe)"), std::string::npos) << Perror();
}

}  // namespace
