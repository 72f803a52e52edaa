// The hotspot parser on samples built in memory: function names of
// unresolved frames, entries and chains, their order, intervals that do not
// leak into each other, off-CPU samples, and samples that must be skipped.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "collects/hotspot_raw_data_parser.h"
#include "corvo/pmu.h"
#include "corvo/text.h"

namespace ostprof {
namespace {

// One frame: "function@module"; "function@" has no module; "-" is a frame
// without a symbol. `addr` and `code_map` are used by unnamed frames.
struct Frame {
    Frame(const char* text) {
        const std::string t = text;
        if (t == "-") {
            has_symbol = false;
            return;
        }
        const size_t at = t.rfind('@');
        name = t.substr(0, at);
        if (at + 1 < t.size()) module = t.substr(at + 1);
    }
    Frame(std::optional<std::string> n, std::optional<std::string> m, unsigned long a, unsigned long c)
        : name(std::move(n)), module(std::move(m)), addr(a), code_map(c) {}

    std::optional<std::string> name;
    std::optional<std::string> module;
    unsigned long addr = 0;
    unsigned long code_map = 0;
    bool has_symbol = true;
};

struct Sample {
    int pid = 1;
    int tid = 1;
    std::string comm = "app";
    std::string evt = "cycles";
    uint64_t period = 1;
    std::vector<Frame> frames;
};

// Builds sample records and keeps their stacks alive.
class Samples {
public:
    corvo::ImplPmuData make(const Sample& s) {
        corvo::ImplPmuData data;
        data.set_pid(s.pid);
        data.set_tid(s.tid);
        data.set_comm(s.comm);
        data.set_evt(s.evt);
        data.set_period(s.period);
        std::optional<varnel::Stack> next;
        for (auto it = s.frames.rbegin(); it != s.frames.rend(); ++it) {
            std::optional<varnel::Symbol> symbol;
            if (it->has_symbol) {
                varnel::Symbol::Values v;
                v.symbolName = it->name;
                v.module = it->module;
                v.addr = it->addr;
                v.codeMapAddr = it->code_map;
                symbol.emplace(v);
            }
            stacks_.emplace_back(symbol, next, std::nullopt);
            next = stacks_.back();
        }
        data.set_stack(next);
        return data;
    }

private:
    std::deque<varnel::Stack> stacks_;
};

HotspotInterval parse_interval(HotspotRawDataParser& parser, const std::vector<Sample>& samples) {
    Samples built;
    parser.reset();
    for (const auto& s : samples) parser.parse(built.make(s));
    return parser.build_result();
}

HotspotInterval parse_interval(const std::vector<Sample>& samples) {
    HotspotRawDataParser parser;
    return parse_interval(parser, samples);
}

struct NameCase {
    const char* title;
    Frame frame;
    const char* function;
    const char* module;      // of the entry it names
    const char* frame_text;  // as a caller
};

TEST(HotspotRawDataParser, FunctionNamesAndFrameTextsOfResolvedAndUnresolvedFrames) {
    const NameCase cases[] = {
        {"named", Frame("work@/usr/bin/app"), "work", "/usr/bin/app", "work@/usr/bin/app"},
        {"UNKNOWN without code address uses the address", Frame("UNKNOWN", "/lib/x.so", 4096, 0), "0x1000",
         "/lib/x.so", "0x1000@/lib/x.so"},
        {"empty name with code address", Frame("", "/lib/x.so", 4096, 0xabc0), "0xabc0", "/lib/x.so",
         "0xabc0@/lib/x.so"},
        // An address in no mapping: the same name in every run, whatever
        // the address (often a frame pointer chain that ran into data).
        {"absent name and module", Frame(std::nullopt, std::nullopt, 0xdeadbeef, 0), "[unknown]", "[unknown]",
         "[unknown]@[unknown]"},
        {"UNKNOWN in no mapping", Frame("UNKNOWN", "", 0x2020202020200a3a, 0), "[unknown]", "[unknown]",
         "[unknown]@[unknown]"},
        {"named without module", Frame("work@"), "work", "", "work@UNKNOWN"},
        {"vDSO function", Frame("__vdso_clock_gettime", "[vdso]", 0x7fa375c78b86, 0xb56), "__vdso_clock_gettime",
         "[vdso]", "__vdso_clock_gettime@[vdso]"},
        {"PLT stub", Frame("memcpy@plt@/usr/bin/app"), "memcpy@plt", "/usr/bin/app", "memcpy@plt@/usr/bin/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // As the sampled frame it names the entry; as the caller of another
        // frame it appears in the chain.
        const auto as_top = parse_interval({Sample{.frames = {c.frame}}});
        ASSERT_EQ(as_top.size(), 1u);
        EXPECT_EQ(as_top[0].function, c.function);
        EXPECT_EQ(as_top[0].module, c.module);
        const auto as_caller = parse_interval({Sample{.frames = {"leaf@m", c.frame}}});
        ASSERT_EQ(as_caller.size(), 1u);
        ASSERT_EQ(as_caller[0].chains.size(), 1u);
        EXPECT_EQ(as_caller[0].chains[0].callers, std::vector<std::string>{c.frame_text});
    }
}

TEST(HotspotRawDataParser, EntriesChainsAndTheirOrder) {
    const Sample a3{.period = 3, .frames = {"f@m", "caller@m", "main@m"}};
    const Sample a5{.period = 5, .frames = {"f@m", "caller@m", "main@m"}};
    const Sample b5{.period = 5, .frames = {"f@m", "other@m", "main@m"}};

    // The same chain sums; another chain comes after in order of appearance.
    auto same = parse_interval({a3, a5});
    ASSERT_EQ(same.size(), 1u);
    ASSERT_EQ(same[0].chains.size(), 1u);
    EXPECT_EQ(same[0].chains[0].period, 8);
    EXPECT_EQ(same[0].chains[0].callers, (std::vector<std::string>{"caller@m", "main@m"}));

    auto two = parse_interval({a3, b5});
    ASSERT_EQ(two.size(), 1u);
    ASSERT_EQ(two[0].chains.size(), 2u);
    EXPECT_EQ(two[0].chains[0].callers.front(), "caller@m");
    EXPECT_EQ(two[0].chains[0].period, 3);
    EXPECT_EQ(two[0].chains[1].callers.front(), "other@m");
    EXPECT_EQ(two[0].chains[1].period, 5);

    // An entry of 2 + 9 (11) ranks above one of 10, which was seen first;
    // equal totals keep the order of first appearance.
    auto ranked = parse_interval({
        Sample{.period = 10, .frames = {"ten@m", "x@m"}},
        Sample{.period = 2, .frames = {"eleven@m", "x@m"}},
        Sample{.period = 9, .frames = {"eleven@m", "y@m"}},
        Sample{.period = 10, .frames = {"also_ten@m"}},
    });
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].function, "eleven");
    EXPECT_EQ(ranked[1].function, "ten");
    EXPECT_EQ(ranked[2].function, "also_ten");
    // A one-frame stack has no callers.
    ASSERT_EQ(ranked[2].chains.size(), 1u);
    EXPECT_TRUE(ranked[2].chains[0].callers.empty());

    // Process, thread, command and module tell entries apart.
    auto split = parse_interval({
        Sample{.pid = 1, .tid = 1, .frames = {"f@m"}},
        Sample{.pid = 1, .tid = 2, .frames = {"f@m"}},
        Sample{.pid = 2, .tid = 2, .frames = {"f@m"}},
        Sample{.pid = 2, .tid = 2, .comm = "other", .frames = {"f@m"}},
        Sample{.pid = 2, .tid = 2, .comm = "other", .frames = {"f@n"}},
        Sample{.pid = 2, .tid = 2, .comm = "other", .frames = {"f@n"}},
    });
    ASSERT_EQ(split.size(), 5u);
    EXPECT_EQ(split[0].module, "n");
    EXPECT_EQ(split[0].chains[0].period, 2);
    EXPECT_EQ(split[1].pid, 1);
    EXPECT_EQ(split[1].tid, 1);
    EXPECT_EQ(split[4].command, "other");
    EXPECT_EQ(split[4].module, "m");
}

TEST(HotspotRawDataParser, OffCpuSamplesAreTheContextSwitchEvent) {
    auto result = parse_interval({
        Sample{.evt = "context-switches", .period = 7, .frames = {"wait@m", "main@m"}},
        Sample{.evt = "cycles", .period = 5, .frames = {"wait@m", "main@m"}},
        Sample{.evt = "cpu-clock", .period = 1, .frames = {"wait@m", "main@m"}},
    });
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].type, "off-cpu");
    EXPECT_EQ(result[0].chains[0].period, 7);
    EXPECT_EQ(result[1].type, "on-cpu");
    EXPECT_EQ(result[1].chains[0].period, 6);
}

// The unit follows the first on-CPU evidence of the run; a run that only
// ever saw blocked time takes it from whether the machine has a cycle
// counter (the library then scales blocked time to cycles).
TEST(HotspotRawDataParser, UnitFollowsTheOnCpuEventElseTheMachine) {
    struct Case {
        const char* title;
        bool counter_present;
        std::vector<std::vector<const char*>> intervals;  // event of each sample, per interval
        const char* unit;
    };
    const std::vector<Case> cases = {
        {"timer samples", true, {{"cpu-clock", "context-switches"}}, "ns"},
        {"cycle samples on a machine without counter", false, {{"cycles"}}, "cycles"},
        {"only blocked time, no cycle counter", false, {{"context-switches"}, {"context-switches"}}, "ns"},
        {"only blocked time, cycle counter", true, {{"context-switches"}}, "cycles"},
        {"no samples at all, no cycle counter", false, {{}}, "ns"},
        {"timer seen in an earlier interval", true, {{"cpu-clock"}, {"context-switches"}}, "ns"},
    };
    for (const auto& c : cases) {
        HotspotRawDataParser parser;
        parser.set_cycle_counter_present(c.counter_present);
        for (const auto& events : c.intervals) {
            std::vector<Sample> samples;
            for (const char* evt : events) samples.push_back(Sample{.evt = evt, .frames = {"f@m"}});
            parse_interval(parser, samples);
        }
        EXPECT_EQ(parser.unit(), c.unit) << c.title;
    }
}

TEST(HotspotRawDataParser, IntervalsDoNotCarryOverAndEntriesKeepTheirIds) {
    HotspotRawDataParser parser;
    const std::vector<Sample> first = {Sample{.period = 4, .frames = {"a@m", "main@m"}},
                                       Sample{.period = 6, .frames = {"b@m", "main@m"}}};
    const auto one = parse_interval(parser, first);
    const auto two = parse_interval(parser, first);
    EXPECT_EQ(one, two);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].id, "1");  // b was the second entry seen
    EXPECT_EQ(one[1].id, "0");
    EXPECT_EQ(parser.total_period(), 10);

    // A new entry gets the next id; an old one keeps its id in a later
    // interval where it is the only one.
    const auto three = parse_interval(parser, {Sample{.period = 1, .frames = {"c@m"}},
                                               Sample{.period = 2, .frames = {"a@m", "main@m"}}});
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[0].id, "0");
    EXPECT_EQ(three[1].id, "2");
}

TEST(HotspotRawDataParser, SamplesWithoutStackOrSymbolAndUndecodableSamplesAreSkipped) {
    HotspotRawDataParser parser;
    Samples built;
    parser.reset();
    parser.parse(built.make(Sample{.period = 5, .frames = {}}));
    parser.parse(built.make(Sample{.period = 5, .frames = {"-", "main@m"}}));
    EXPECT_EQ(parser.total_period(), 0);
    EXPECT_TRUE(parser.build_result().empty());

    // A caller whose name is not UTF-8 fails the sample as a whole: nothing
    // of it is counted, and the interval goes on.
    parser.parse(built.make(Sample{.period = 3, .frames = {"good@m", "main@m"}}));
    const auto bad = built.make(Sample{.period = 100, .frames = {"good@m", "bad\xff@m"}});
    EXPECT_THROW(parser.parse(bad), corvo::DecodeError);
    const auto bad_comm = built.make(Sample{.comm = "c\xc3", .period = 100, .frames = {"good@m"}});
    EXPECT_THROW(parser.parse(bad_comm), corvo::DecodeError);
    parser.parse(built.make(Sample{.period = 4, .frames = {"good@m", "main@m"}}));
    EXPECT_EQ(parser.total_period(), 7);
    const auto result = parser.build_result();
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].chains.size(), 1u);
    EXPECT_EQ(result[0].chains[0].period, 7);

    // Periods that add up to nothing give no result.
    EXPECT_TRUE(parse_interval({Sample{.period = 0, .frames = {"a@m"}}}).empty());
}

}  // namespace
}  // namespace ostprof
