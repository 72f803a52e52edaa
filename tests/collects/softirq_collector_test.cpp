/*
 * Checks the softirq collector against a made-up /proc and /sys tree and, last, against the
 * running machine. In the tree tests two counter snapshots are collected under a controlled clock,
 * and the resulting table holds the differences divided by the elapsed seconds, with halves
 * rounded to the even number. Without a pid there is one row per online CPU; with a pid the online
 * CPUs are summed into a single row.
 */
#include "collects/softirq_collector.h"

#include <gtest/gtest.h>

#include "collects/proc_tree.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using testing::header_of;
using testing::ProcTree;
using testing::sample_pair;
using DN = DataNameConstants;

TEST(SoftIrqCollector, PerCpuRatesAreWholeNumbers) {
    ProcTree tree;
    SoftIrqCollector collector(std::nullopt, tree.root());
    const Table table = sample_pair(collector, tree).at(DN::SOFT_IRQS);
    EXPECT_EQ(header_of(table), (std::vector<std::string>{"time", "CPU", "NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"}));
    ASSERT_EQ(table.size(), 65u);
    for (int cpu = 0; cpu < 64; ++cpu) {
        SCOPED_TRACE(cpu);
        // NET_TX +1 -> 0.5 -> 0, NET_RX +2(cpu+1) -> cpu+1, BLOCK +5 -> 2.5 ->
        // 2, SCHED +3 -> 1.5 -> 2; TIMER and the other kinds are ignored.
        EXPECT_EQ(table[static_cast<size_t>(cpu) + 1],
                  (Row{1002.0, "CPU" + std::to_string(cpu), 0, cpu + 1, 2, 2}));
    }
}

TEST(SoftIrqCollector, ProcessModeSumsAllCpusIntoOneRow) {
    ProcTree tree;
    SoftIrqCollector collector(4242, tree.root());
    const Table table = sample_pair(collector, tree).at(DN::SOFT_IRQS);
    EXPECT_EQ(header_of(table), (std::vector<std::string>{"time", "NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"}));
    ASSERT_EQ(table.size(), 2u);
    // Summing comes before rounding: NET_TX gives 64 x 1 / 2 s = 32, while adding up the rounded
    // per-CPU rates would give 0. NET_RX is 2 x (1 + ... + 64) / 2 = 2080.
    EXPECT_EQ(table[1], (Row{1002.0, 32, 2080, 160, 96}));
    EXPECT_TRUE(table[1][1].is_int());
}

TEST(SoftIrqCollector, MoreColumnsThanOnlineCpusAndShortLines) {
    ProcTree tree;
    tree.write("sys/devices/system/cpu/online", "0-1\n");
    // CPU2 has a column but is not online, so it must get no row. The one-value "X" line must not
    // upset parsing, and the absent NET_TX and BLOCK lines must read as rate 0.
    auto text = [](long sched) {
        return "                    CPU0       CPU1       CPU2\n"
               "          HI:          0          0          0\n"
               "  X:  1\n"
               "      NET_RX:         10         20         30\n"
               "       SCHED:       " + std::to_string(sched) + "        200        300\n";
    };
    tree.write("proc/softirqs", text(100));
    SoftIrqCollector collector(std::nullopt, tree.root());
    testing::FakeClock clock;
    collector.set_clock(clock.fn());
    collector.collect();
    tree.write("proc/softirqs", text(150));
    clock.set(1001.0);
    const Table table = collector.collect().at(DN::SOFT_IRQS);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1], (Row{1001.0, "CPU0", 0, 0, 0, 50}));
    EXPECT_EQ(table[2], (Row{1001.0, "CPU1", 0, 0, 0, 0}));
}

TEST(SoftIrqCollector, ProcessModeSumsTheOnlineCpusAcrossAWrap) {
    ProcTree tree;
    auto text = [](long sched0, long sched2) {
        return "          CPU0       CPU1       CPU2\n       SCHED:       " + std::to_string(sched0) + " 7 " +
               std::to_string(sched2) + "\n";
    };
    // CPU1 is offline: the kernel still lists it.
    tree.write("sys/devices/system/cpu/online", "0,2\n");
    // 4294967200 lies 96 below 2^32, so a 32-bit counter that goes on to 100 has advanced 96 + 100
    // = 196. The expected rate is then (196 + 300) / 2 = 248.
    tree.write("proc/softirqs", text(4294967200, 100));
    SoftIrqCollector collector(4242, tree.root());
    testing::FakeClock clock;
    collector.set_clock(clock.fn());
    collector.collect();
    // CPU0 wraps (+196), CPU2 +300, over 2 s.
    tree.write("proc/softirqs", text(100, 400));
    clock.set(1002.0);
    const Table table = collector.collect().at(DN::SOFT_IRQS);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1], (Row{1002.0, 0, 0, 0, 248}));
}

TEST(ThisMachineOsCollectors, SoftIrqCollector) {
    SoftIrqCollector collector;
    collector.collect();
    const Table table = collector.collect().at(DN::SOFT_IRQS);
    // The extra one is the header row.
    EXPECT_EQ(static_cast<long>(table.size()), ::sysconf(_SC_NPROCESSORS_ONLN) + 1);
}

}  // namespace
}  // namespace ostprof
