// The core metric groups on their own: each model's event names, the
// columns of each table, and the tables built from one interval's counts
// (per core system-wide, summed when following a process, null where the
// machine could not count an event).
#include <gtest/gtest.h>

#include "collects/microarch/core_metric_groups.h"
#include "utils/exceptions.h"
#include "utils/define_constant.h"

namespace {

using namespace ostprof;
using namespace ostprof::microarch;
using Strings = std::vector<std::string>;

// Row 0 of a table is its header; at(0) throws if a table has no rows at all.
Strings header_texts(const Table& table) {
    Strings out;
    for (const auto& v : table.at(0)) out.push_back(v.to_text());
    return out;
}

// These are the group's metric columns alone; the leading time and CPU columns are added when the
// table is built and do not appear here.
Strings titles(const CoreMetricGroupManager& group) {
    Strings out;
    for (const auto& c : group.columns()) out.push_back(c.title);
    return out;
}

// One processor model with the events expected of it; the order counts, since the lists are
// compared as whole vectors.
struct TopDownCase {
    const char* name;
    CPUType type;
    Strings events;
};

class TopDownEvents : public testing::TestWithParam<TopDownCase> {};

TEST_P(TopDownEvents, AreTheModelsOwnInTheirOrder) {
    const TopDownMetricManager group(GetParam().type, false);
    // The second argument selects following a process; false means the system-wide layout. It has
    // no bearing on the event lists checked here.
    EXPECT_EQ(group.events(), GetParam().events);
    // The table shows each event under its own name.
    EXPECT_EQ(titles(group), GetParam().events);
    EXPECT_EQ(group.name(), "Topdown");
}

// The lists differ in length and order: OstrelT5 has eleven events and ends with r7000, the others
// have ten and end with br_mis_pred. T5B and T5E share one list, as do T5C and T5G. The case name
// becomes part of the test name, so it must be made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryModel, TopDownEvents,
    testing::Values(
        TopDownCase{"OstrelT5", CPUType::OstrelT5,
                    {"cpu_cycles", "inst_retired", "fetch_bubble", "inst_spec", "r201d", "r2013", "r7001", "r7004",
                     "r7005", "br_mis_pred", "r7000"}},
        TopDownCase{"OstrelT5B", CPUType::OstrelT5B,
                    {"cpu_cycles", "inst_retired", "r2011", "inst_spec", "r2012", "r2010", "r7001", "r7005", "r7006",
                     "br_mis_pred"}},
        TopDownCase{"OstrelT5C", CPUType::OstrelT5C,
                    {"cpu_cycles", "inst_retired", "r1f21", "inst_spec", "r1f22", "r2040", "r7001", "r7005", "r7006",
                     "br_mis_pred"}},
        TopDownCase{"OstrelT5E", CPUType::OstrelT5E,
                    {"cpu_cycles", "inst_retired", "r2011", "inst_spec", "r2012", "r2010", "r7001", "r7005", "r7006",
                     "br_mis_pred"}},
        TopDownCase{"OstrelT5F", CPUType::OstrelT5F,
                    {"cpu_cycles", "inst_retired", "r200e", "inst_spec", "r200f", "r2a17", "r7001", "r7005", "r7006",
                     "br_mis_pred"}},
        TopDownCase{"OstrelT5G", CPUType::OstrelT5G,
                    {"cpu_cycles", "inst_retired", "r1f21", "inst_spec", "r1f22", "r2040", "r7001", "r7005", "r7006",
                     "br_mis_pred"}}),
    [](const testing::TestParamInfo<TopDownCase>& case_info) { return std::string(case_info.param.name); });

// The constructor itself throws, so no group object exists for such a processor and a caller has
// to catch the error where it builds the group.
TEST(CoreMetricGroups, TopDownFailsOnProcessorsWithoutTopDownEvents) {
    for (CPUType type : {CPUType::LARK_BOARD, CPUType::OTHER, CPUType::TypeIntelX86}) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_THROW(TopDownMetricManager(type, false), OstprofError);
    }
}

TEST(CoreMetricGroups, MemoryTableLeadsWithCyclesAndCarriesPrefetchRefillsOnlyOnT5B) {
    // Shared by the three models tried here; the order is also the column order of the table.
    const Strings common = {"instructions",     "l1d_cache_refill", "l2i_cache_refill", "l2d_cache_refill",
                            "cache-misses",     "branch-misses",    "dTLB-load-misses", "iTLB-load-misses",
                            "l1i_cache_refill"};
    for (CPUType type : {CPUType::OstrelT5, CPUType::OstrelT5B, CPUType::OstrelT5G}) {
        SCOPED_TRACE(static_cast<int>(type));
        const MemoryMetricManager group(type, false);
        Strings events = common;
        // The extra event goes at the end, so the positions of the common ones are the same on
        // each of these models.
        if (type == CPUType::OstrelT5B) events.push_back("r102f");
        // The cycles are in the table, not in the group's own event list:
        // the core task counts them for it.
        EXPECT_EQ(group.events(), events);
        // Inserted after the check of events() on purpose: from here on the list describes the
        // columns, where cpu_cycles comes first. Counts passed in for this group therefore need
        // cpu_cycles from elsewhere.
        events.insert(events.begin(), "cpu_cycles");
        EXPECT_EQ(titles(group), events);
        EXPECT_EQ(group.name(), "Common Microarchitecture Metrics");
    }
}

TEST(CoreMetricGroups, OsAndInstructionGroupsNameTheirColumns) {
    const OSMetricManager os(CPUType::OstrelT5, false);
    EXPECT_EQ(os.events(), (Strings{"context-switches", "migrations", "page-faults"}));
    EXPECT_EQ(os.name(), "OS Metrics");

    // Unlike the top-down group, this one shows raw event codes under readable titles. The two
    // lists pair up by position, for example r70 with ld_spec and r79 with br_immed_spec, so an
    // event added to one needs a title at the same place in the other.
    const InstructionMetricManager instruction(CPUType::OstrelT5, false);
    EXPECT_EQ(instruction.events(), (Strings{"inst_spec", "inst_retired", "r70", "r71", "r72", "r73", "r74", "r75",
                                             "r77", "r78", "r79", "r7a", "r7c", "r7d", "r7e"}));
    EXPECT_EQ(titles(instruction),
              (Strings{"inst_spec", "inst_retired", "ld_spec", "st_spec", "ldst_spec", "dp_spec", "ase_spec",
                       "vfp_spec", "crypto_spec", "br_immed_spec", "br_return_spec", "br_indirect_spec", "isb_spec",
                       "dsb_spec", "dmb_spec"}));
    EXPECT_EQ(instruction.name(), "INSTRUCTION");
}

// Counts of a four-core interval in the library's order; "context-switches"
// has fewer records than cores and "page-faults" none at all.
ScaledCounts four_cores() {
    // Migrations are added first although the OS table lists context-switches first, so the tables
    // have to find counts by event name and not by position.
    ScaledCounts counts;
    for (int core = 0; core < 4; ++core) counts.append("migrations", 10 + core);
    for (int core = 0; core < 2; ++core) counts.append("context-switches", 100 + core);
    return counts;
}

TEST(CoreMetricGroups, SystemWideTableHasOneRowPerCoreInOrder) {
    const OSMetricManager os(CPUType::OstrelT5B, false);
    const Table table = os.compute_metric(1700000000.5, four_cores());
    EXPECT_EQ(header_texts(table), (Strings{"time", "CPU", "context-switches", "migrations", "page-faults"}));
    // One header and four cores: the two records of context-switches must not cut the table down
    // to two rows.
    ASSERT_EQ(table.size(), 5u);
    for (int core = 0; core < 4; ++core) {
        SCOPED_TRACE(core);
        // Row 0 is the header, so core n is found in row n + 1.
        const Row& row = table[static_cast<size_t>(core) + 1];
        EXPECT_EQ(row[0], Value(1700000000.5));
        EXPECT_EQ(row[1], Value("cpu" + std::to_string(core)));
        // A core past the end of an event's records, or an event without
        // records, reads 0.
        EXPECT_EQ(row[2], Value(core < 2 ? 100 + core : 0));
        EXPECT_EQ(row[3], Value(10 + core));
        EXPECT_EQ(row[4], Value(0));
        // Counts stay integers in the table and are not turned into doubles.
        EXPECT_TRUE(row[3].is_int());
    }
}

// Following a process drops the CPU column, as the counts of the cores are merged into one row.
TEST(CoreMetricGroups, FollowingAProcessGivesOneRowOfSums) {
    const OSMetricManager os(CPUType::OstrelT5B, true);
    const Table table = os.compute_metric(17.0, four_cores());
    EXPECT_EQ(header_texts(table), (Strings{"time", "context-switches", "migrations", "page-faults"}));
    ASSERT_EQ(table.size(), 2u);
    // Context switches are 100 + 101 = 201 and migrations 10 + 11 + 12 + 13 = 46; page faults have
    // no records and add up to 0.
    EXPECT_EQ(table[1], (Row{Value(17.0), Value(201), Value(46), Value(0)}));
}

// The core rows come from the records, so with none of them there is no core to list. This differs
// from a single event without records, which reads 0 as long as another event has some.
TEST(CoreMetricGroups, WithoutAnyRecordTheSystemWideTableHasItsHeaderOnly) {
    const MemoryMetricManager memory(CPUType::OstrelT5, false);
    ScaledCounts nothing;
    const Table table = memory.compute_metric(1.0, nothing);
    ASSERT_EQ(table.size(), 1u);
    // Time and CPU take the first two places, so index 2 is the first metric.
    EXPECT_EQ(header_texts(table).at(2), "cpu_cycles");
}

TEST(CoreMetricGroups, AnEventTheMachineCannotCountIsNullNotZero) {
    for (bool follows_process : {false, true}) {
        SCOPED_TRACE(follows_process);
        OSMetricManager os(CPUType::OstrelT5, follows_process);
        // Page faults have no records in four_cores() either way; this call alone turns their 0
        // into an absent value, so it has to come before the table is built.
        os.set_unavailable_events({"page-faults"});
        const Table table = os.compute_metric(5.0, four_cores());
        // Without a data row the loop below would check nothing and the test would pass.
        ASSERT_GE(table.size(), 2u);
        for (size_t r = 1; r < table.size(); ++r) {
            // Page faults are the last column both with and without the CPU column, so back()
            // finds them in either layout, and the cell before it holds the migrations.
            EXPECT_TRUE(table[r].back().is_absent());
            // The counted events keep their numbers.
            EXPECT_TRUE(table[r][table[r].size() - 2].is_int());
        }
    }
}

// Appends to two events are interleaved, as they may arrive core by core. Each name gets one
// entry, placed where it was first seen, and later values go to the end of its own list.
TEST(ScaledCounts, KeepsEachEventsRecordsInOrderAndEventsInFirstSeenOrder) {
    ScaledCounts counts;
    counts.append("a", 1);
    counts.append("b", 2);
    counts.append("a", 3);
    counts.append("b", 4);
    ASSERT_EQ(counts.entries().size(), 2u);
    EXPECT_EQ(counts.entries()[0].first, "a");
    // find() returns a pointer that is null for a name without an entry, so it may be dereferenced
    // here because "a" was appended above.
    EXPECT_EQ(*counts.find("a"), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(*counts.find("b"), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(counts.find("c"), nullptr);
    // Both events hold two records here, so the length is 2, the number of records per event and
    // not the four values in total.
    EXPECT_EQ(counts.first_nonempty_length(), 2u);
}

}  // namespace
