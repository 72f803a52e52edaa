/*
 * Runs MacroCollector over made-up process trees and over the real machine, and checks which
 * tables come out, how many rows they have and a few sums. The made-up tests hand the collector
 * the root of a ProcTree and mostly let sample_pair drive the sampling, then look at the MacroData
 * that comes back. The tests on the real machine call collect() themselves, with a short sleep
 * between the first two samples. Row counts throughout include the header, so a table of size 1
 * holds no data.
 */
#include "collects/macro_collector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "collects/proc_tree.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using testing::header_of;
using testing::ProcTree;
using testing::sample_pair;
using DN = DataNameConstants;

std::vector<std::string> names(const MacroData& data) {
    std::vector<std::string> out;
    for (auto& [name, table] : data) out.push_back(name);
    return out;
}

// The comparison with names() depends on order, so a new table has to be entered here at the place
// where iterating over MacroData reaches it.
const std::vector<std::string> kAllNine = {DN::CPU_FREQUENCY, DN::CPU_PERCENTAGE, DN::CPU_STATUS,
                                           DN::IO_INFO,       DN::LOAD_AVERAGE,   DN::MEMORY_INFO,
                                           DN::NETWORK_INFO,  DN::SOFT_IRQS,      DN::SWAP_MEMORY};

TEST(MacroCollector, CollectModeGivesNineTablesForTheSystemAndForAProcess) {
    struct Case {
        std::optional<int> pid;
        size_t softirq_rows, cpu_percent_columns;
    };
    // The soft-IRQ row counts include the header: 65 means 64 data rows for the system, 2 means a
    // single row for the process.
    for (const Case& c : {Case{std::nullopt, 65, 11}, Case{4242, 2, 6}}) {
        SCOPED_TRACE(c.pid ? "process" : "system");
        ProcTree tree;
        MacroCollector collector(c.pid, MacroCollector::COLLECT, tree.root());
        // size() counts collectors, not tables: five collectors fill nine tables, as one collector
        // may fill several, such as memory and swap.
        EXPECT_EQ(collector.size(), 5u);
        MacroData data = sample_pair(collector, tree);
        EXPECT_EQ(names(data), kAllNine);
        for (auto& [name, table] : data) EXPECT_GE(table.size(), 2u) << name;
        EXPECT_EQ(data.at(DN::SOFT_IRQS).size(), c.softirq_rows);
        EXPECT_EQ(data.at(DN::CPU_PERCENTAGE)[0].size(), c.cpu_percent_columns);
        // Network stays system-wide with -p.
        EXPECT_EQ(data.at(DN::NETWORK_INFO).size(), 4u);
    }
}

TEST(MacroCollector, LaunchedWorkloadTablesCoverItsProcessTree) {
    ProcTree tree;
    tree.load("proc_pair/a");
    MacroCollector collector(500, MacroCollector::COLLECT, tree.root(), ProcessScope::Tree);
    MacroData data = sample_pair(collector, tree, "workload_tree");
    EXPECT_EQ(names(data), kAllNine);
    // The one scan of the tree per sample reaches the CPU, memory and disk
    // collectors (see their own tests for the sums).
    const Table& pct = data.at(DN::CPU_PERCENTAGE);
    // The row is indexed right after this, so a missing data row has to stop the test here.
    ASSERT_EQ(pct.size(), 2u);
    // The figure adds up the processes of the tree, so it can pass 100.
    EXPECT_EQ(pct[1][testing::column(pct, "%CPU")], Value(121.0));
    EXPECT_EQ(data.at(DN::IO_INFO).at(1)[1], Value(1280.0));
    EXPECT_EQ(data.at(DN::MEMORY_INFO).at(1)[1], Value(1.5));

    // A process scope (-p) follows the named process alone.
    ProcTree other;
    // A second tree with the same files keeps the two collectors apart, so the results differ by
    // scope alone.
    other.load("proc_pair/a");
    MacroCollector single(500, MacroCollector::COLLECT, other.root());
    MacroData one = sample_pair(single, other, "workload_tree");
    EXPECT_EQ(one.at(DN::CPU_PERCENTAGE).at(1)[5], Value(1.5));
}

// Leaving out soft IRQs takes away one collector and one table: four instead of five, eight
// instead of nine.
TEST(MacroCollector, WorkloadModeIsSystemWideWithoutSoftIrqs) {
    ProcTree tree;
    MacroCollector collector(std::nullopt, MacroCollector::WORKLOAD, tree.root());
    EXPECT_EQ(collector.size(), 4u);
    MacroData data = sample_pair(collector, tree);
    EXPECT_EQ(data.count(DN::SOFT_IRQS), 0u);
    EXPECT_EQ(data.size(), 8u);
    EXPECT_EQ(data.at(DN::CPU_PERCENTAGE)[0].size(), 11u);

    // A default-constructed collector holds no collectors, so its result has no tables at all, not
    // even ones with just a header.
    MacroCollector empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.collect().empty());
}

TEST(MacroCollector, UnreadableRootGivesHeaderOnlyTablesWithoutThrowing) {
    ProcTree tree;  // empty: no /proc, no /sys
    testing::DebugLogCapture log;
    MacroCollector collector(std::nullopt, MacroCollector::COLLECT, tree.root());
    // The second round shows that a failed first sample neither throws later nor leaves rows
    // behind.
    for (int round = 0; round < 2; ++round) {
        MacroData data = collector.collect();
        EXPECT_EQ(names(data), kAllNine);
        for (auto& [name, table] : data) {
            EXPECT_EQ(table.size(), 1u) << name;
            EXPECT_EQ(table[0][0], Value("time")) << name;
        }
    }
    EXPECT_NE(log.text().find("[WARNING] " + tree.root() + "/proc/stat: No such file or directory"),
              std::string::npos);
}

TEST(ThisMachineOsCollectors, MacroCollectorKeepsItsDescriptorsFromRoundToRound) {
    MacroCollector collector(std::nullopt, MacroCollector::COLLECT);
    collector.collect();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MacroData data = collector.collect();
    EXPECT_EQ(names(data), kAllNine);
    // CPU frequency and network are missing from this list, so on a real machine they may come
    // back with their header alone.
    for (const std::string& name : {DN::LOAD_AVERAGE, DN::CPU_PERCENTAGE, DN::CPU_STATUS, DN::MEMORY_INFO,
                                    DN::SWAP_MEMORY, DN::SOFT_IRQS, DN::IO_INFO})
        EXPECT_GE(data.at(name).size(), 2u) << name;
    // Every table's rows carry a sample time close to now.
    double now = sample_time_now();
    for (auto& [name, table] : data)
        for (size_t i = 1; i < table.size(); ++i) EXPECT_NEAR(table[i][0].as_double(), now, 5.0) << name;

    // Listing the directory opens a descriptor of its own, which is counted as well; it is in both
    // counts and cancels out.
    auto fd_count = [] {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    // Taken after two rounds, so files that stay open are already in the count and the five
    // further rounds must add none.
    size_t before = fd_count();
    for (int i = 0; i < 5; ++i) collector.collect();
    EXPECT_EQ(fd_count(), before);
}

TEST(ThisMachineOsCollectors, MacroCollectorOnItsOwnProcess) {
    MacroCollector collector(static_cast<int>(::getpid()), MacroCollector::COLLECT);
    collector.collect();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MacroData data = collector.collect();
    EXPECT_EQ(header_of(data.at(DN::MEMORY_INFO)), (std::vector<std::string>{"time", "RSS(GB)", "VSZ(GB)", "%MEM"}));
    EXPECT_EQ(data.at(DN::MEMORY_INFO).size(), 2u);
    EXPECT_EQ(data.at(DN::SWAP_MEMORY).size(), 2u);
    EXPECT_EQ(data.at(DN::IO_INFO).size(), 2u);
    EXPECT_EQ(data.at(DN::CPU_PERCENTAGE).size(), 2u);
    EXPECT_EQ(data.at(DN::SOFT_IRQS).size(), 2u);
}

}  // namespace
}  // namespace ostprof
