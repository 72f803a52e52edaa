#include "collects/network_collector.h"

#include <gtest/gtest.h>

#include "collects/proc_tree.h"
#include "utils/define_constant.h"

namespace ostprof {
namespace {

using testing::header_of;
using testing::ProcTree;
using testing::sample_pair;
using DN = DataNameConstants;

TEST(NetworkCollector, RatesAndUtilisation) {
    ProcTree tree;
    NetworkCollector collector(tree.root());
    const Table net = sample_pair(collector, tree).at(DN::NETWORK_INFO);
    EXPECT_EQ(header_of(net), (std::vector<std::string>{"time", "IFACE", "rxpck/s", "txpck/s", "rxkB/s", "txkB/s",
                                                         "rxcmp/s", "txcmp/s", "rxmcst/s", "%ifutil"}));
    // The loopback device (type 772 in sysfs) is left out; wlo1 is not a
    // loopback device whatever its name holds.
    ASSERT_EQ(net.size(), 4u);
    // eth0 at 10000 Mbit/s full duplex receives 1e9 and sends 2.5e8 bytes/s:
    // the busier direction, 8e9 bit/s, is 80 % of 1e10 bit/s. 244140.625
    // kB/s is a tie that goes to the even 244140.6.
    EXPECT_EQ(net[1], (Row{1002.0, "Network Device eth0", 1500.5, 0.5, 976562.5, 244140.6, 0.0, 2.0, 2.5, 80.0}));
    // wlo1, 100 Mbit/s half duplex: 12345 bytes in 2 s = 0.049 %.
    EXPECT_EQ(net[2], (Row{1002.0, "Network Device wlo1", 5.0, 0.0, 6.0, 0.0, 0.0, 0.0, 0.0, 0.05}));
    // eth1 reports an unknown speed (-1): %ifutil 0.0.
    EXPECT_EQ(net[3], (Row{1002.0, "Network Device eth1", 2.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
}

TEST(NetworkCollector, UtilisationAgainstSpeedAndDuplex) {
    struct Case {
        const char* name;
        const char* speed;
        const char* duplex;  // nullptr: no duplex file
        long rx, tx;         // bytes per second
        double util;
    };
    const std::vector<Case> cases = {
        // 52 % each way on a full-duplex link is 52 %, not a saturated link.
        {"full duplex, equal traffic", "1000\n", "full\n", 65000000, 65000000, 52.0},
        {"half duplex shares the link", "1000\n", "half\n", 65000000, 65000000, 100.0},
        {"full duplex, busier direction", "100\n", "full\n", 1000000, 2500000, 20.0},
        {"half duplex, both directions", "100\n", "half\n", 1000000, 2500000, 28.0},
        {"unknown duplex counts as full", "100\n", "unknown\n", 1000000, 2500000, 20.0},
        {"no duplex file counts as full", "100\n", nullptr, 2500000, 1000000, 20.0},
        // Megabits of 1,000,000 bits: 1.25e9 bytes/s fill 10000 Mbit/s.
        {"decimal megabits", "10000\n", "full\n", 1250000000, 0, 100.0},
        {"1 % in one direction", "1000\n", "full\n", 0, 1250000, 1.0},
        {"no speed", "-1\n", "full\n", 1000000, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcTree tree;
        auto dev = [](long rx, long tx) {
            return "Inter-|\n face |\n  eth0: " + std::to_string(rx) + " 0 0 0 0 0 0 0 " + std::to_string(tx) +
                   " 0 0 0 0 0 0 0\n";
        };
        tree.write("proc/net/dev", dev(1000, 1000));
        tree.write("sys/class/net/eth0/type", "1\n");
        tree.write("sys/class/net/eth0/speed", c.speed);
        if (c.duplex) tree.write("sys/class/net/eth0/duplex", c.duplex);
        NetworkCollector collector(tree.root());
        testing::FakeClock clock;
        collector.set_clock(clock.fn());
        collector.collect();
        tree.write("proc/net/dev", dev(1000 + 2 * c.rx, 1000 + 2 * c.tx));
        clock.set(1002.0);
        const Table net = collector.collect().at(DN::NETWORK_INFO);
        ASSERT_EQ(net.size(), 2u);
        EXPECT_EQ(net[1][9], Value(c.util));
    }
}

TEST(NetworkCollector, OnlyTheLoopbackDeviceIsLeftOut) {
    ProcTree tree;
    auto dev = [](long bytes) {
        std::string b = std::to_string(bytes);
        std::string s = "Inter-|\n face |\n";
        for (const char* name : {"lo", "wlo1", "wlo9", "loop", "vlo"})
            s += std::string("  ") + name + ": " + b + " 1 0 0 0 0 0 0 " + b + " 1 0 0 0 0 0 0\n";
        return s;
    };
    tree.write("proc/net/dev", dev(0));
    tree.write("sys/class/net/lo/type", "772\n");
    tree.write("sys/class/net/wlo1/type", "1\n");
    tree.write("sys/class/net/wlo9/type", "1\n");
    tree.write("sys/class/net/loop/type", "772\n");
    // vlo has no sysfs entry: only the name "lo" would mark it as loopback.
    NetworkCollector collector(tree.root());
    testing::FakeClock clock;
    collector.set_clock(clock.fn());
    collector.collect();
    tree.write("proc/net/dev", dev(4096));
    clock.set(1001.0);
    const Table net = collector.collect().at(DN::NETWORK_INFO);
    std::vector<std::string> names;
    for (size_t i = 1; i < net.size(); ++i) names.push_back(net[i][1].as_string());
    EXPECT_EQ(names, (std::vector<std::string>{"Network Device wlo1", "Network Device wlo9", "Network Device vlo"}));
    EXPECT_EQ(net[1][4], Value(4.0));

    // Without sysfs at all, the device named lo is still left out.
    ProcTree bare;
    bare.write("proc/net/dev", "Inter-|\n face |\n    lo: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n"
                               "  wlo1: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
    NetworkCollector no_sysfs(bare.root());
    no_sysfs.collect();
    const Table only = no_sysfs.collect().at(DN::NETWORK_INFO);
    ASSERT_EQ(only.size(), 2u);
    EXPECT_EQ(only[1][1], Value("Network Device wlo1"));
}

TEST(NetworkCollector, SpeedAndDuplexAreReadWithEverySample) {
    ProcTree tree;
    auto dev = [](long rx, long tx) {
        return "Inter-|\n face |\n  eth0: " + std::to_string(rx) + " 0 0 0 0 0 0 0 " + std::to_string(tx) +
               " 0 0 0 0 0 0 0\n";
    };
    tree.write("proc/net/dev", dev(0, 0));
    tree.write("sys/class/net/eth0/speed", "1\n");
    NetworkCollector collector(tree.root());
    testing::FakeClock clock;
    collector.set_clock(clock.fn());
    EXPECT_EQ(collector.collect().at(DN::NETWORK_INFO).size(), 1u);
    struct Case {
        const char* what;
        const char* speed;
        const char* duplex;
        long rx, tx;  // bytes in the second
        double util;
    };
    const std::vector<Case> cases = {
        // 8 Mbit through a 1 Mbit/s link: capped.
        {"capped at 100", "1\n", "full\n", 1000000, 0, 100.0},
        {"renegotiated to 100 Mbit/s", "100\n", "full\n", 1000000, 0, 8.0},
        {"now half duplex", "100\n", "half\n", 1000000, 250000, 10.0},
        // A link that is down answers the read with an error: nothing read.
        {"link down", "", "half\n", 1000000, 250000, 0.0},
        {"speed unknown", "-1\n", "unknown\n", 1000000, 250000, 0.0},
        {"link up again", "1000\n", "full\n", 1000000, 250000, 0.8},
    };
    long rx = 0, tx = 0;
    double t = 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.write("sys/class/net/eth0/speed", c.speed);
        tree.write("sys/class/net/eth0/duplex", c.duplex);
        rx += c.rx, tx += c.tx;
        tree.write("proc/net/dev", dev(rx, tx));
        clock.set(t += 1);
        const Table net = collector.collect().at(DN::NETWORK_INFO);
        ASSERT_EQ(net.size(), 2u);
        EXPECT_EQ(net[1][9], Value(c.util));
    }
}

TEST(NetworkCollector, NoInterfacesOrNoFile) {
    ProcTree tree;
    tree.write("proc/net/dev", "Inter-|\n face |\n    lo: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
    NetworkCollector only_loopback(tree.root());
    only_loopback.collect();
    EXPECT_EQ(only_loopback.collect().at(DN::NETWORK_INFO).size(), 1u);
    ProcTree empty;
    NetworkCollector missing(empty.root());
    EXPECT_EQ(missing.collect().at(DN::NETWORK_INFO).size(), 1u);
}

}  // namespace
}  // namespace ostprof
