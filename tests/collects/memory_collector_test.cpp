/*
 * Checks the memory and swap tables of MemoryCollector for the whole system, for one process and
 * for a process tree. Each test but the last writes meminfo, vmstat or per-process files into a
 * ProcTree, collects, and compares the first data row with figures rounded to two decimals. Files
 * are changed between samples in some tests, to show that a collector rereads them and lets go of
 * processes that ended. The last test reads the real machine and can check relations alone.
 */
#include "collects/memory_collector.h"

#include <gtest/gtest.h>

#include "collects/proc_tree.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using testing::header_of;
using testing::ProcTree;
using testing::sample_pair;
using DN = DataNameConstants;

// The expected list leaves out the sample time in column 0, hence the + 1; that column is checked
// for its type alone. Exact comparison works because the table values are already rounded. A
// failed ASSERT leaves this helper, not the test that called it.
void expect_doubles(const Row& row, const std::vector<double>& expected) {
    ASSERT_EQ(row.size(), expected.size() + 1);
    EXPECT_TRUE(row[0].is_double());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(row[i + 1].is_double()) << "column " << i + 1;
        EXPECT_EQ(row[i + 1].as_double(), expected[i]) << "column " << i + 1;
    }
}

TEST(MemoryCollector, SystemMemoryAndSwap) {
    ProcTree tree;
    // The collector is built while the tree is still empty, so the constructor must cope without
    // the files that collect() reads.
    MemoryCollector collector(std::nullopt, tree.root());
    tree.load("proc_pair/a");
    // Snapshots: complete from the first sample on.
    MacroData data = collector.collect();

    const Table& mem = data.at(DN::MEMORY_INFO);
    EXPECT_EQ(header_of(mem),
              (std::vector<std::string>{"time", "total(GB)", "available(GB)", "%percent", "used(GB)", "free(GB)",
                                        "active(GB)", "inactive(GB)", "buffers(GB)", "cached(GB)", "shared(GB)",
                                        "slab(GB)"}));
    // For used, 16318480 kB is about 15.5625 GB; taking away 1.0 free, 4.375 cached and 0.5
    // buffers leaves about 9.6875, shown as 9.69.
    ASSERT_EQ(mem.size(), 2u);
    // cached = Cached + SReclaimable = 4587520 kB = 4.375 GB, a tie that goes
    // to the even 4.38; used = total - free - cached - buffers.
    expect_doubles(mem[1], {15.56, 7.78, 50.0, 9.69, 1.0, 6.0, 3.0, 0.5, 4.38, 0.25, 0.75});

    const Table& swap = data.at(DN::SWAP_MEMORY);
    EXPECT_EQ(header_of(swap), (std::vector<std::string>{"time", "total(GB)", "used(GB)", "free(GB)", "%percent",
                                                          "sin(GB)", "sout(GB)"}));
    // The percentage is used over total, 0.5 / 2.0 = 25. A sin of 1.0 GB stands for 262144 pages
    // of 4 KiB.
    ASSERT_EQ(swap.size(), 2u);
    // sin and sout: pages since boot x 4 KiB, cumulative, not rates.
    expect_doubles(swap[1], {2.0, 0.5, 1.5, 25.0, 1.0, 1.5});
}

TEST(MemoryCollector, MissingKeysGiveHeaderOnly) {
    struct Case {
        const char* name;
        std::string drop_meminfo_key;
        std::string drop_vmstat_key;
        bool mem_rows, swap_rows;
    };
    // A gap in meminfo holds back the rows of both tables, although the vmstat file is untouched;
    // a gap in vmstat costs the swap row alone.
    std::vector<Case> cases = {
        {"older kernel without SReclaimable", "SReclaimable:", "", false, false},
        {"no MemAvailable", "MemAvailable:", "", false, false},
        {"vmstat without pswpout", "", "pswpout", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcTree tree;
        tree.load("proc_pair/a");
        // Rewrites a file without the lines that begin with the key. The check for an empty key is
        // needed because rfind("", 0) returns 0 for every line and would empty the file. The whole
        // file is read before it is written back.
        auto drop = [&](const std::string& rel, const std::string& key) {
            std::ifstream in(tree.root() + "/" + rel);
            std::string line, out;
            while (std::getline(in, line))
                if (key.empty() || line.rfind(key, 0) != 0) out += line + "\n";
            tree.write(rel, out);
        };
        drop("proc/meminfo", c.drop_meminfo_key);
        drop("proc/vmstat", c.drop_vmstat_key);
        MemoryCollector collector(std::nullopt, tree.root());
        MacroData data = collector.collect();
        EXPECT_EQ(data.at(DN::MEMORY_INFO).size(), c.mem_rows ? 2u : 1u);
        EXPECT_EQ(data.at(DN::SWAP_MEMORY).size(), c.swap_rows ? 2u : 1u);
        VirtualMemory vm = collector.virtual_memory();
        // A missing key makes the result incomplete but does not wipe the keys that were found, so
        // total still holds its value.
        EXPECT_EQ(vm.complete(), c.drop_meminfo_key.empty());
        EXPECT_EQ(vm.total, 16318480);
    }
}

TEST(MemoryCollector, ProcessMemory) {
    ProcTree tree;
    MemoryCollector collector(4242, tree.root());
    MacroData data = sample_pair(collector, tree);
    const Table& mem = data.at(DN::MEMORY_INFO);
    EXPECT_EQ(header_of(mem), (std::vector<std::string>{"time", "RSS(GB)", "VSZ(GB)", "%MEM"}));
    // 1572864 / 16318480 x 100 = 9.6385...
    expect_doubles(mem.at(1), {1.5, 4.0, 9.64});

    // For a process this table shows its proportional and unique memory next to its swap, not the
    // swap space of the system.
    const Table& swap = data.at(DN::SWAP_MEMORY);
    EXPECT_EQ(header_of(swap), (std::vector<std::string>{"time", "PSS(GB)", "USS(GB)", "Swap(GB)"}));
    // Pss_Anon and SwapPss do not count; 0.125 GB of swap is a tie -> 0.12.
    expect_doubles(swap.at(1), {1.0, 0.75, 0.12});
}

TEST(MemoryCollector, ProcessSmapsWithoutRollupIsReadWhole) {
    ProcTree tree;
    tree.load("proc_pair/a");
    // With the rollup gone, the sums have to come from adding up the mappings in smaps.
    tree.remove("proc/4242/smaps_rollup");
    // One block per mapping: 1000 mappings are far more than 32 KiB.
    auto smaps = [](int mappings) {
        std::string s;
        for (int i = 0; i < mappings; ++i) {
            // Each block adds 2048 kB of Pss, 512 + 512 kB of private memory and 1024 kB of swap.
            // Pss_Anon and SwapPss are there to catch a match on part of a key: counting Pss_Anon
            // too would give 3048 kB of Pss.
            s += "7f0000000000-7f0000001000 r-xp 00000000 08:01 1234    /usr/lib/libsomething.so\n"
                 "Size:               4096 kB\nRss:                4096 kB\nPss:                2048 kB\n"
                 "Pss_Anon:           1000 kB\nPrivate_Clean:       512 kB\nPrivate_Dirty:       512 kB\n"
                 "Swap:               1024 kB\nSwapPss:            1000 kB\n";
        }
        return s;
    };
    tree.write("proc/4242/smaps", smaps(1000));
    MemoryCollector collector(4242, tree.root());
    // Pss 2048000 kB = 1.953125 GB; private 1024000 kB = 0.9765625 GB = swap.
    expect_doubles(collector.collect().at(DN::SWAP_MEMORY).at(1), {1.95, 0.98, 0.98});
    // The same collector now meets a file ten times as long, so the length read before must not
    // limit this sample: 20480000 kB of Pss is 19.53 GB.
    tree.write("proc/4242/smaps", smaps(10000));
    expect_doubles(collector.collect().at(DN::SWAP_MEMORY).at(1), {19.53, 9.77, 9.77});
}

// The two tables treat a vanished process differently: memory gets no row, while swap gets a row
// of zeros.
TEST(MemoryCollector, ProcessGoneGivesHeaderOnlyMemInfoAndZeroSwapRow) {
    ProcTree tree;
    tree.load("proc_pair/a");
    tree.remove("proc/4242");
    MemoryCollector collector(4242, tree.root());
    MacroData data = collector.collect();
    EXPECT_EQ(data.at(DN::MEMORY_INFO).size(), 1u);
    expect_doubles(data.at(DN::SWAP_MEMORY).at(1), {0.0, 0.0, 0.0});
}

TEST(MemoryCollector, LaunchedWorkloadSumsItsLiveProcesses) {
    ProcTree tree;
    tree.load("proc_pair/a");  // system files
    MemoryCollector whole(500, tree.root(), ProcessScope::Tree);
    MemoryCollector alone(500, tree.root());
    tree.load("workload_tree/a");
    whole.collect();
    // Counted while 503 is still alive, as the baseline for the check after 504 has taken its
    // place.
    size_t files = whole.open_file_count();
    tree.load("workload_tree/b");
    MacroData all = whole.collect();
    // 500, 501 and 504; the zombie 505 has no memory figures and 503 ended:
    // RSS 1024 + 1048576 + 524288 kB = 1.50 GB, VSZ 3149824 kB = 3.00 GB,
    // 1573888 / 16318480 = 9.64 %.
    expect_doubles(all.at(DN::MEMORY_INFO).at(1), {1.5, 3.0, 9.64});
    // PSS 100 + 786432 + 262144 kB, USS 100 + 524288 + 262144 kB, swap
    // 104858 kB.
    expect_doubles(all.at(DN::SWAP_MEMORY).at(1), {1.0, 0.75, 0.1});
    // The files of the ended 503 were let go as those of 504 were opened.
    EXPECT_EQ(whole.open_file_count(), files);

    // Process 500 alone has 1024 kB of RSS, which rounds to 0.0 GB, yet 1024 / 16318480 x 100 =
    // 0.006 still rounds up to 0.01 %.
    expect_doubles(alone.collect().at(DN::MEMORY_INFO).at(1), {0.0, 0.0, 0.01});
}

TEST(ThisMachineOsCollectors, MemoryCollector) {
    MemoryCollector collector;
    MacroData data = collector.collect();
    const Table& mem = data.at(DN::MEMORY_INFO);
    ASSERT_EQ(mem.size(), 2u);
    EXPECT_GT(mem[1][1].as_double(), 0.0);
    // Both figures are rounded the same way, so available can equal total but not exceed it.
    EXPECT_LE(mem[1][2].as_double(), mem[1][1].as_double());
    EXPECT_EQ(data.at(DN::SWAP_MEMORY).size(), 2u);
    EXPECT_GT(collector.virtual_memory().avail, 0);
}

}  // namespace
}  // namespace ostprof
