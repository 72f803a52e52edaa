#include "collects/disk_collector.h"

#include <gtest/gtest.h>

#include "collects/proc_tree.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using testing::header_of;
using testing::ProcTree;
using testing::sample_pair;
using DN = DataNameConstants;

void expect_row(const Row& row, const std::string& label, const std::vector<double>& expected) {
    ASSERT_EQ(row.size(), expected.size() + 2);
    EXPECT_EQ(row[1], Value(label));
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(row[i + 2].is_double()) << label << " column " << i + 2;
        EXPECT_EQ(row[i + 2].as_double(), expected[i]) << label << " column " << i + 2;
    }
}

TEST(DiskCollector, SystemRatesPerDevice) {
    ProcTree tree;
    DiskCollector collector(std::nullopt, tree.root());
    tree.load("proc_pair/a");
    EXPECT_EQ(collector.collect().at(DN::IO_INFO).size(), 1u);  // first sample: header only
    MacroData data = sample_pair(collector, tree);
    const Table& io = data.at(DN::IO_INFO);
    EXPECT_EQ(header_of(io), (std::vector<std::string>{"time", "device", "tps", "rkB/s", "wkB/s", "dkB/s", "areq-sz",
                                                        "aqu-sz", "await", "%util"}));
    ASSERT_EQ(io.size(), 4u);
    // sda over 2 s: 300 reads + 100 writes, 24000 + 8000 sectors, 605 + 200 ms
    // of request time (2.0125 ms is just below the tie in binary: 2.01),
    // 1500 ms busy, 1800 ms weighted.
    // 8000 sectors discarded are 2000 kB/s.
    expect_row(io[1], "IO Device sda", {200.0, 6000.0, 2000.0, 2000.0, 40.0, 0.9, 2.01, 75.0});
    // A partition without traffic and, like kernels before discard
    // accounting, without the discard fields; and a device busy longer than
    // the interval: %util is capped at 100.
    expect_row(io[2], "IO Device sda1", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    expect_row(io[3], "IO Device nvme0n1", {0.5, 2.0, 0.0, 256.0, 4.0, 1.5, 2.0, 100.0});
    for (size_t i = 1; i < io.size(); ++i) EXPECT_EQ(io[i][0].as_double(), 1002.0);
}

TEST(DiskCollector, DevicesArePairedByName) {
    ProcTree tree;
    auto line = [](const char* name, long reads) {
        return std::string("   8       0 ") + name + " " + std::to_string(reads) + " 0 0 0 0 0 0 0 0 0 0\n";
    };
    tree.write("proc/diskstats", line("sda", 100) + line("sdb", 1000));
    DiskCollector collector(std::nullopt, tree.root());
    testing::FakeClock clock;
    collector.set_clock(clock.fn());
    collector.collect();
    // sdc appears before sdb: it has no row until its second sample, and sdb
    // is still compared with its own counters.
    tree.write("proc/diskstats", line("sda", 110) + line("sdc", 5) + line("sdb", 1010));
    clock.set(1001.0);
    const Table io = collector.collect().at(DN::IO_INFO);
    ASSERT_EQ(io.size(), 3u);
    EXPECT_EQ(io[1][1], Value("IO Device sda"));
    EXPECT_EQ(io[1][2], Value(10.0));
    EXPECT_EQ(io[2][1], Value("IO Device sdb"));
    EXPECT_EQ(io[2][2], Value(10.0));
    // sda vanishes: the others keep their rows; sdc has its first rate.
    tree.write("proc/diskstats", line("sdc", 6) + line("sdb", 1020));
    clock.set(1002.0);
    const Table next = collector.collect().at(DN::IO_INFO);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[1][1], Value("IO Device sdc"));
    EXPECT_EQ(next[1][2], Value(1.0));
    EXPECT_EQ(next[2][1], Value("IO Device sdb"));
    EXPECT_EQ(next[2][2], Value(10.0));
}

TEST(DiskCollector, ProcessIo) {
    ProcTree tree;
    DiskCollector collector(4242, tree.root());
    const Table io = sample_pair(collector, tree).at(DN::IO_INFO);
    EXPECT_EQ(header_of(io), (std::vector<std::string>{"time", "kB_rd/s", "kB_wr/s", "kB_ccwr/s"}));
    ASSERT_EQ(io.size(), 2u);
    // 2048000 bytes read in 2 s = 1000 kB/s; 1025 bytes written is 1.001 kB
    // after rounding to 4 decimals, / 2 = 0.5005 (0.50049999... in binary).
    EXPECT_EQ(io[1], (Row{1002.0, 1000.0, 0.5, 0.0}));
}

TEST(DiskCollector, LaunchedWorkloadCountsItsWholeTree) {
    ProcTree tree;
    DiskCollector whole(500, tree.root(), ProcessScope::Tree);
    DiskCollector alone(500, tree.root());
    testing::FakeClock clock;
    whole.set_clock(clock.fn());
    alone.set_clock(clock.fn());
    tree.load("workload_tree/a");
    whole.collect();
    alone.collect();
    tree.load("workload_tree/b");
    clock.set(1002.0);
    // Read: 501 +1 MiB of its own, 503 +0.5 MiB up to its exit (501's counts
    // now hold all its 1 MiB, of which half was counted before), the new 504
    // 1 MiB: 2560 kB in 2 s. Written: 501's own 1 MiB. Cancelled: 504's 4 kB.
    const Table io = whole.collect().at(DN::IO_INFO);
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[1], (Row{1002.0, 1280.0, 512.0, 2.0}));
    EXPECT_EQ(alone.collect().at(DN::IO_INFO).at(1), (Row{1002.0, 0.0, 0.0, 0.0}));
}

TEST(DiskCollector, UnreadableSourcesGiveHeaderOnlyWithTheirLogLevels) {
    ProcTree tree;
    {
        testing::DebugLogCapture log;
        DiskCollector system(std::nullopt, tree.root());
        EXPECT_EQ(system.collect().at(DN::IO_INFO).size(), 1u);
        EXPECT_NE(log.text().find("[WARNING] " + tree.root() + "/proc/diskstats: No such file or directory"),
                  std::string::npos)
            << log.text();
    }
    {
        testing::DebugLogCapture log;
        DiskCollector process(4242, tree.root());
        EXPECT_EQ(process.collect().at(DN::IO_INFO).size(), 1u);
        std::string text = log.text();
        EXPECT_EQ(text.find("[WARNING]"), std::string::npos) << text;
        EXPECT_NE(text.find("[DEBUG] " + tree.root() + "/proc/4242/io: No such file or directory"), std::string::npos)
            << text;
        EXPECT_NE(text.find("[DEBUG] Get io_info failed due to : "), std::string::npos) << text;
    }
}

TEST(ThisMachineOsCollectors, DiskCollector) {
    DiskCollector collector;
    collector.collect();
    const Table io = collector.collect().at(DN::IO_INFO);
    ASSERT_GE(io.size(), 2u);
    for (size_t i = 1; i < io.size(); ++i) {
        EXPECT_EQ(io[i][1].as_string().rfind("IO Device ", 0), 0u);
        double util = io[i][9].as_double();
        EXPECT_GE(util, 0.0);
        EXPECT_LE(util, 100.0);
    }
}

}  // namespace
}  // namespace ostprof
