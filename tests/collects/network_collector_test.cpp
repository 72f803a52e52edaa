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
    // lo and wlo1 (any name holding "lo") are never reported.
    ASSERT_EQ(net.size(), 3u);
    // eth0 at 10000 Mbit/s moves 1250000000 bytes/s in total: with megabits
    // of 1048576 bits that is 95.367... -> 95.37. 244140.625 kB/s is a tie
    // that goes to the even 244140.6.
    EXPECT_EQ(net[1], (Row{1002.0, "Network Device eth0", 1500.5, 0.5, 976562.5, 244140.6, 0.0, 2.0, 2.5, 95.37}));
    // eth1 reports an unknown speed (-1): %ifutil 0.0.
    EXPECT_EQ(net[2], (Row{1002.0, "Network Device eth1", 2.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
}

TEST(NetworkCollector, UtilisationIsCappedAndSpeedIsReadOnce) {
    ProcTree tree;
    auto dev = [](long rx) {
        return "Inter-|\n face |\n  eth0: " + std::to_string(rx) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    };
    tree.write("proc/net/dev", dev(0));
    tree.write("sys/class/net/eth0/speed", "1\n");
    NetworkCollector collector(tree.root());
    testing::FakeClock clock;
    collector.set_clock(clock.fn());
    EXPECT_EQ(collector.collect().at(DN::NETWORK_INFO).size(), 1u);
    // A speed change during the run is not seen: speeds are kept.
    tree.write("sys/class/net/eth0/speed", "100000\n");
    tree.write("proc/net/dev", dev(1000000));
    clock.set(1001.0);
    const Table net = collector.collect().at(DN::NETWORK_INFO);
    ASSERT_EQ(net.size(), 2u);
    EXPECT_EQ(net[1][9], Value(100.0));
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
