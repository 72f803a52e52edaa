// The OS rate collectors on a machine that moves under the run: a wall clock
// stepped forward and back, interfaces, disks and CPUs that come and go,
// devices re-created under their old names, counters that wrap and a link
// that comes up. Each sample's rows are checked against hand arithmetic.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

#include "collects/cpu_collector.h"
#include "collects/disk_collector.h"
#include "collects/macro_collector.h"
#include "collects/network_collector.h"
#include "collects/proc_tree.h"
#include "collects/softirq_collector.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using testing::FakeClock;
using testing::ProcTree;
using DN = DataNameConstants;

struct Iface {
    const char* name;
    long rx_bytes, rx_packets, tx_bytes, tx_packets;
};

std::string net_dev(const std::vector<Iface>& ifaces) {
    std::string s = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
                    "    lo: 900 9 0 0 0 0 0 0 900 9 0 0 0 0 0 0\n";
    for (const Iface& i : ifaces)
        s += fmt::format("  {}: {} {} 0 0 0 0 0 0 {} {} 0 0 0 0 0 0\n", i.name, i.rx_bytes, i.rx_packets, i.tx_bytes,
                         i.tx_packets);
    return s;
}

struct Disk {
    const char* name;
    long reads, sectors_read, read_time, io_time, weighted;
};

std::string diskstats(const std::vector<Disk>& disks) {
    std::string s;
    for (const Disk& d : disks)
        s += fmt::format("   8       0 {} {} 0 {} {} 0 0 0 0 0 {} {} 0 0 0 0\n", d.name, d.reads, d.sectors_read,
                         d.read_time, d.io_time, d.weighted);
    return s;
}

// Counts of CPU0 and CPU1 per kind; the kernel lists offline CPUs too.
std::string softirqs(std::array<long, 2> net_tx, std::array<long, 2> net_rx, std::array<long, 2> block,
                     std::array<long, 2> sched) {
    auto line = [](const char* key, std::array<long, 2> v) { return fmt::format("{:>12}: {} {}\n", key, v[0], v[1]); };
    return "                    CPU0       CPU1\n" + line("HI", {7, 7}) + line("NET_TX", net_tx) +
           line("NET_RX", net_rx) + line("BLOCK", block) + line("SCHED", sched);
}

std::string stat(long user, long idle, long iowait, long intr, long ctxt, long softirq) {
    return fmt::format("cpu  {} 0 0 {} {} 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\nintr {} 0 0\nctxt {}\nbtime 1\n"
                       "softirq {} 0 0\n",
                       user, idle, iowait, intr, ctxt, softirq);
}

void link_file(ProcTree& tree, const std::string& iface, const char* speed, const char* duplex) {
    tree.write("sys/class/net/" + iface + "/type", "1\n");
    if (speed) tree.write("sys/class/net/" + iface + "/speed", speed);
    if (duplex) tree.write("sys/class/net/" + iface + "/duplex", duplex);
}

struct Step {
    const char* what;
    double wall, mono;  // the two clocks at this sample
    std::function<void(ProcTree&)> move;
    std::map<std::string, std::vector<Row>> rows;  // expected data rows per table
};

TEST(MovingMachine, RatesFollowTheMonotonicClockAndDevicesByName) {
    if (CpuCollector().clk_tck() != 100) GTEST_SKIP() << "the CPU times below are written for 100 ticks per second";
    const std::vector<Step> steps = {
        {"first sample: references only", 1000.0, 50.0,
         [](ProcTree& t) {
             t.write("sys/devices/system/cpu/online", "0-1\n");
             t.write("proc/loadavg", "0.5 0.4 0.3 1/100 1234\n");
             t.write("proc/cpuinfo", "processor : 0\n");
             t.write("sys/class/net/lo/type", "772\n");
             link_file(t, "eth0", nullptr, nullptr);  // link down: no speed yet
             link_file(t, "veth0", "10000\n", "full\n");
             link_file(t, "veth1", "10000\n", "full\n");
             t.write("proc/net/dev", net_dev({{"eth0", 1000000, 1000, 500000, 500},
                                              {"veth0", 0, 0, 0, 0},
                                              {"veth1", 50000000, 50000, 0, 0}}));
             t.write("proc/diskstats", diskstats({{"sda", 1000, 8000, 500, 1000, 1000},
                                                  {"sdb", 200, 1600, 100, 4294967000, 10}}));
             t.write("proc/softirqs", softirqs({10, 20}, {100, 200}, {5, 5}, {4294967000, 1000}));
             t.write("proc/stat", stat(1000, 5000, 100, 5000, 10000, 4294967396));
         },
         {{DN::NETWORK_INFO, {}},
          {DN::IO_INFO, {}},
          {DN::SOFT_IRQS, {}},
          {DN::CPU_STATUS, {}},
          {DN::CPU_PERCENTAGE, {}}}},

        {"wall clock an hour forward, 1 s passed; veth0 and the link of eth0 gone, sdc new, counters wrap", 4601.0,
         51.0,
         [](ProcTree& t) {
             t.remove("sys/class/net/veth0");
             t.write("proc/net/dev", net_dev({{"eth0", 2024000, 2000, 1012000, 1000},
                                              {"veth1", 70480000, 70000, 0, 0}}));
             // sdb's busy time (32 bits) wraps: 4294967000 + 500 is 204.
             t.write("proc/diskstats", diskstats({{"sda", 1100, 8800, 550, 1200, 1300},
                                                  {"sdc", 5, 40, 1, 1, 1},
                                                  {"sdb", 210, 1680, 120, 204, 610}}));
             // CPU0's SCHED (32 bits) wraps: 4294967000 + 1000 is 704.
             t.write("proc/softirqs", softirqs({15, 20}, {300, 260}, {5, 6}, {704, 1100}));
             // The soft-interrupt total, a sum of 32-bit counts, drops with
             // the wrap: 2^32 + 100 to 1400 is 1300 more.
             t.write("proc/stat", stat(1050, 5150, 100, 8000, 12000, 1400));
         },
         {{DN::NETWORK_INFO,
           // eth0: 1024000 bytes in 1 s = 1000 kB/s; its speed cannot be
           // read, so no utilisation. veth1 is paired with its own counters
           // (by position it would be compared with veth0's): 20480000 bytes
           // = 20000 kB/s, 163840000 bit of 1e10 = 1.6384 %.
           {{4601.0, "Network Device eth0", 1000.0, 500.0, 1000.0, 500.0, 0.0, 0.0, 0.0, 0.0},
            {4601.0, "Network Device veth1", 20000.0, 0.0, 20000.0, 0.0, 0.0, 0.0, 0.0, 1.64}}},
          {DN::IO_INFO,
           // sda: 100 reads of 800 sectors (400 kB) in 1 s, 50 ms of reading,
           // busy 200 ms, 300 ms weighted. sdc has no row before its second
           // sample. sdb: 10 reads, 80 sectors, 20 ms; busy 500 ms across
           // the wrap is 50 %.
           {{4601.0, "IO Device sda", 100.0, 400.0, 0.0, 0.0, 4.0, 0.3, 0.5, 20.0},
            {4601.0, "IO Device sdb", 10.0, 40.0, 0.0, 0.0, 4.0, 0.6, 2.0, 50.0}}},
          {DN::SOFT_IRQS, {{4601.0, "CPU0", 5, 200, 0, 1000}, {4601.0, "CPU1", 0, 60, 1, 100}}},
          {DN::CPU_STATUS, {{4601.0, 2000.0, 3000.0, 1300.0}}},
          // 2 CPUs, 1 s: 50 user ticks = 25 %, 150 idle ticks = 75 %.
          {DN::CPU_PERCENTAGE, {{4601.0, 25.0, 0.0, 0.0, 75.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}}}},

        {"wall clock back before the previous sample, 2 s passed; the link comes up, devices re-created, CPU1 offline",
         1003.0, 53.0,
         [](ProcTree& t) {
             t.write("sys/devices/system/cpu/online", "0\n");
             link_file(t, "eth0", "1000\n", "full\n");
             link_file(t, "veth0", "10\n", "half\n");
             // veth0 is back (first seen again), veth1 was re-created: its
             // counters start again.
             t.write("proc/net/dev", net_dev({{"eth0", 27024000, 22000, 1012000, 1000},
                                              {"veth0", 100, 1, 0, 0},
                                              {"veth1", 3000, 3, 0, 0}}));
             // sda was re-created (its counts start again).
             t.write("proc/diskstats", diskstats({{"sda", 3, 24, 1, 2, 2},
                                                  {"sdc", 25, 200, 41, 101, 101},
                                                  {"sdb", 210, 1680, 120, 204, 610}}));
             t.write("proc/softirqs", softirqs({15, 20}, {500, 260}, {9, 6}, {2704, 1100}));
             // iowait steps back by 3 ticks (tickless accounting).
             t.write("proc/stat", stat(1150, 5253, 97, 10000, 16000, 2000));
         },
         {{DN::NETWORK_INFO,
           // eth0: 25000000 bytes in 2 s = 12207.03125 kB/s; 1e8 bit/s of
           // its 1000 Mbit/s, read this sample, is 10 %. veth0 new, veth1
           // restarted: no rows.
           {{1003.0, "Network Device eth0", 10000.0, 0.0, 12207.0, 0.0, 0.0, 0.0, 0.0, 10.0}}},
          {DN::IO_INFO,
           // sdc: 20 reads, 160 sectors, 40 ms in 2 s; busy 100 ms = 5 %.
           {{1003.0, "IO Device sdc", 10.0, 40.0, 0.0, 0.0, 4.0, 0.05, 2.0, 5.0},
            {1003.0, "IO Device sdb", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}},
          {DN::SOFT_IRQS, {{1003.0, "CPU0", 0, 100, 2, 1000}}},
          {DN::CPU_STATUS, {{1003.0, 2000.0, 1000.0, 300.0}}},
          // One CPU online, 2 s: 100 user ticks = 50 %, 103 idle = 51.5 %,
          // iowait that went back counts nothing.
          {DN::CPU_PERCENTAGE, {{1003.0, 50.0, 0.0, 0.0, 51.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}}}},

        {"1 s later; CPU1 back online, eth0 renegotiated to 100 Mbit/s, veth0 half duplex", 1004.0, 54.0,
         [](ProcTree& t) {
             t.write("sys/devices/system/cpu/online", "0-1\n");
             link_file(t, "eth0", "100\n", "full\n");
             t.write("proc/net/dev", net_dev({{"eth0", 28274000, 23000, 1012000, 1000},
                                              {"veth0", 2148, 3, 1024, 1},
                                              {"veth1", 4024, 4, 0, 0}}));
             t.write("proc/diskstats", diskstats({{"sda", 13, 104, 1, 2, 2},
                                                  {"sdc", 25, 200, 41, 101, 101},
                                                  {"sdb", 210, 1680, 120, 204, 610}}));
             t.write("proc/softirqs", softirqs({16, 20}, {600, 260}, {9, 6}, {3704, 1100}));
             t.write("proc/stat", stat(1250, 5353, 97, 11000, 17000, 2100));
         },
         {{DN::NETWORK_INFO,
           // eth0: 1250000 bytes = 1e7 bit of 1e8 = 10 %. veth0, 10 Mbit/s
           // half duplex: 2048 + 1024 bytes both ways = 0.24576 %.
           {{1004.0, "Network Device eth0", 1000.0, 0.0, 1220.7, 0.0, 0.0, 0.0, 0.0, 10.0},
            {1004.0, "Network Device veth0", 2.0, 1.0, 2.0, 1.0, 0.0, 0.0, 0.0, 0.25},
            {1004.0, "Network Device veth1", 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0}}},
          {DN::IO_INFO,
           // The re-created sda has rates again from its new counts.
           {{1004.0, "IO Device sda", 10.0, 40.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0},
            {1004.0, "IO Device sdc", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
            {1004.0, "IO Device sdb", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}},
          // CPU1 came back online: its first rate comes with the next sample.
          {DN::SOFT_IRQS, {{1004.0, "CPU0", 1, 100, 0, 1000}}},
          {DN::CPU_STATUS, {{1004.0, 1000.0, 1000.0, 100.0}}},
          {DN::CPU_PERCENTAGE, {{1004.0, 50.0, 0.0, 0.0, 50.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}}}},
    };

    ProcTree tree;
    MacroCollector machine;
    machine.add(std::make_unique<CpuCollector>(std::nullopt, tree.root()));
    machine.add(std::make_unique<DiskCollector>(std::nullopt, tree.root()));
    machine.add(std::make_unique<NetworkCollector>(tree.root()));
    machine.add(std::make_unique<SoftIrqCollector>(std::nullopt, tree.root()));
    FakeClock clock;
    machine.set_clock(clock.fn());
    testing::DebugLogCapture log;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.move(tree);
        clock.set_wall(step.wall);
        clock.set_mono(step.mono);
        MacroData sample = machine.collect();
        for (const auto& [name, rows] : step.rows) {
            SCOPED_TRACE(name);
            const Table& table = sample.at(name);
            EXPECT_EQ(std::vector<Row>(table.begin() + 1, table.end()), rows);
        }
    }
    // A link that is down or gone is not a fault of the run.
    EXPECT_EQ(log.text().find("[WARNING]"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace ostprof
