// The DDRC, HHA, PA and PCIe groups on small sysfs trees: their worked
// examples per processor type, the NUMA labels of the devices, and the
// uncore task owner leaving out a group that cannot be made or opened
// while the others go on.
#include <gtest/gtest.h>

#include "collects/microarch/pa_pcie_metric_groups.h"
#include "collects/microarch/pmu_managers.h"
#include "collects/microarch/uncore_metric_groups.h"
#include "corvo/fake_corvo.h"
#include "utils/platform_test_support.h"

namespace {

using namespace ostprof;
using namespace ostprof::microarch;
using ostprof::platform_test::LogCapture;
using ostprof::platform_test::TempTree;
using corvo_test::FakeCorvo;

// A machine with `nodes` NUMA nodes and one DDRC and HHA device per entry
// of `cpumasks` (an empty text leaves the device without a cpumask file).
// Devices of the vexo_sccl pattern need a readable cpumask, so these are
// named "dieN_ddrc0".
void write_devices(const TempTree& tree, int nodes, const std::vector<std::string>& cpumasks) {
    // The node count the managers use has to come from these directories. The text of `online`
    // below stays "0-1" whatever `nodes` is, and yet a case with three nodes expects three labels.
    for (int n = 0; n < nodes; ++n) tree.mkdir("sys/devices/system/node/node" + std::to_string(n));
    tree.write("sys/devices/system/node/online", "0-1");
    for (size_t i = 0; i < cpumasks.size(); ++i) {
        const std::string ddrc = "sys/devices/die" + std::to_string(i) + "_ddrc0/";
        const std::string hha = "sys/devices/die" + std::to_string(i) + "_hha0/";
        tree.write(ddrc + "events/flux_rd", "config=0x83");
        tree.write(ddrc + "events/flux_wr", "config=0x84");
        // All three HHA events carry the same config here, so a test can tell them apart only by
        // their file names, which become the event part of "die0_hha0/rx_outer/".
        for (const char* e : {"rx_ops_num", "rx_outer", "rx_sccl"}) tree.write(hha + "events/" + e, "config=0x0");
        if (!cpumasks[i].empty()) {
            tree.write(ddrc + "cpumask", cpumasks[i] + "\n");
            tree.write(hha + "cpumask", cpumasks[i] + "\n");
        }
    }
}

// Row 0 is the header and is skipped, so entry 0 of the result belongs to the first device. In the
// DDRC, HHA and PA tables column 1 is the device text; in the DDRC and HHA tables column 2 is the
// NUMA label.
std::vector<std::string> column(const Table& table, size_t col) {
    std::vector<std::string> out;
    for (size_t r = 1; r < table.size(); ++r) out.push_back(table[r][col].to_text());
    return out;
}

TEST(DDRCMetricManager, BandwidthIsThirtyTwoBytesPerCountOverTheInterval) {
    struct Case {
        int64_t read;
        int64_t write;
        double interval;
        double read_mbs;
        double write_mbs;
    };
    const Case cases[] = {
        {32768, 65536, 1.0, 1.0, 2.0},   // 32768 x 32 bytes = 1 MiB
        {32768, 65536, 2.0, 0.5, 1.0},   // the same over two seconds
        {1000000, 500000, 1.0, 30.52, 15.26},  // 30.517578125 MB/s rounded
        {0, 1, 1.0, 0.0, 0.0},
    };
    TempTree tree;
    write_devices(tree, 1, {"0"});
    for (const Case& c : cases) {
        // The interval is fixed when the manager is made, so each case needs its own manager,
        // while the device tree can be shared by all of them.
        DDRCMetricManager ddrc(tree.root(), c.interval);
        ASSERT_EQ(ddrc.events(), (std::vector<std::string>{"die0_ddrc0/flux_rd/", "die0_ddrc0/flux_wr/"}));
        ScaledCounts counts;
        counts.append("die0_ddrc0/flux_rd/", c.read);
        counts.append("die0_ddrc0/flux_wr/", c.write);
        // The 5.0 is the timestamp that goes into the "time" column. It plays no part in the rate;
        // only the constructor's interval divides the counts.
        const Table table = ddrc.compute_metric(5.0, counts);
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[0], (Row{"time", "DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"}));
        EXPECT_EQ(table[1], (Row{5.0, "DDRC DEVICE die0_ddrc0", "Node 0", c.read_mbs, c.write_mbs}))
            << c.read << " in " << c.interval;
    }
}

// The distinct cpumask keys are compared with the number of nodes. If the two are equal, each key
// becomes one node; if not, the masks are ignored and the devices are dealt out in order. Four
// devices with the three keys 0, 16, 32 and 48 taken beyond the two nodes therefore go two and
// two, and two devices on four nodes get one node each.
TEST(UncoreNumaNodes, CpumasksMatchingTheNodesAreKeptOtherwiseDevicesAreSpread) {
    struct Case {
        const char* name;
        int nodes;
        std::vector<std::string> cpumasks;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"two nodes, keys 0 and 48", 2, {"0", "0", "48", "48"}, {"Node 0", "Node 0", "Node 1", "Node 1"}},
        {"all on cpu 0, spread evenly", 2, {"0", "0", "0", "0"}, {"Node 0", "Node 0", "Node 1", "Node 1"}},
        {"three keys on two nodes", 2, {"0", "16", "32", "48"}, {"Node 0", "Node 0", "Node 1", "Node 1"}},
        {"fewer devices than nodes: one node each", 4, {"0", "0"}, {"Node 0", "Node 1"}},
        // No cpumask: the device has no key; such devices share one label.
        {"unreadable cpumasks", 3, {"0", "", "", "64"}, {"Node 0", "Node 1", "Node 1", "Node 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        write_devices(tree, c.nodes, c.cpumasks);
        // The capture has to exist before the managers are made, or a message logged during
        // discovery would be missed by the check at the end of the loop.
        LogCapture log;
        DDRCMetricManager ddrc(tree.root(), 1.0);
        HHAMetricManager hha(tree.root());
        // Empty counts are enough to test labels: the tables get their rows from the discovered
        // devices, so a device without any count still has a row.
        ScaledCounts none;
        EXPECT_EQ(column(ddrc.compute_metric(1.0, none), 2), c.labels);
        EXPECT_EQ(column(hha.compute_metric(1.0, none), 2), c.labels);
        // Only the unreadable case leaves the second mask empty. There the keys are 0, "none" and
        // 64, which makes three keys for three nodes, so the devices are not spread and the two
        // without a mask share Node 1.
        if (c.cpumasks[1].empty()) {
            EXPECT_TRUE(log.contains("does not exist.")) << log.text();
        }
    }
}

// Dies named as on the machines, "vexo_scclN", each with `channels` DDRC
// channels and as many home agents, all holding `cpumasks[die]`.
void write_dies(const TempTree& tree, int nodes, const std::vector<std::string>& cpumasks, int channels) {
    // Unlike write_devices, this writes no `online` file, so the labels expected from these trees
    // rest on the node directories alone.
    for (int n = 0; n < nodes; ++n) tree.mkdir("sys/devices/system/node/node" + std::to_string(n));
    for (size_t die = 0; die < cpumasks.size(); ++die) {
        for (int c = 0; c < channels; ++c) {
            // Die indexes map to odd sccl numbers: die 0 is sccl1, die 1 is sccl3, die 2 is sccl5.
            // Expectations that name a file must use the sccl number, not the index.
            const std::string name = "sys/devices/vexo_sccl" + std::to_string(2 * die + 1);
            const std::string ddrc = name + "_ddrc" + std::to_string(c) + "/";
            const std::string hha = name + "_hha" + std::to_string(c) + "/";
            tree.write(ddrc + "events/flux_rd", "config=0x83");
            tree.write(ddrc + "events/flux_wr", "config=0x84");
            for (const char* e : {"rx_ops_num", "rx_outer", "rx_sccl"}) tree.write(hha + "events/" + e, "config=0x0");
            tree.write(ddrc + "cpumask", cpumasks[die] + "\n");
            tree.write(hha + "cpumask", cpumasks[die] + "\n");
        }
    }
}

// Expands runs into a flat list, one label per device row: {{"Node 0", 4}, {"Node 1", 2}} gives
// six entries, four of the first and then two of the second.
std::vector<std::string> repeated(std::vector<std::pair<std::string, int>> runs) {
    std::vector<std::string> out;
    for (const auto& [label, count] : runs) out.insert(out.end(), static_cast<size_t>(count), label);
    return out;
}

// When the keys do not match the nodes, whole dies are dealt out rather than single channels.
// Three dies on two nodes go two to Node 0 and one to Node 1, which with two channels each gives
// four and two rows. Dealing out the six channels one by one would give three and three and split
// the middle die.
TEST(UncoreNumaNodes, SpreadingKeepsEachDiesDevicesTogetherAndNamesNoNodeTheMachineLacks) {
    struct Case {
        const char* name;
        int nodes;
        std::vector<std::string> cpumasks;  // one per die
        int channels;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        // Two dies on a machine with three nodes: one node per die, and no
        // "Node 2" or "Node 3".
        {"two dies, three nodes", 3, {"0", "64"}, 4, repeated({{"Node 0", 4}, {"Node 1", 4}})},
        // One die whose cpumask matches neither of two nodes stays whole.
        {"one die, two nodes", 2, {"0"}, 8, repeated({{"Node 0", 8}})},
        {"four dies on cpu 0, two nodes", 2, {"0", "0", "0", "0"}, 2, repeated({{"Node 0", 4}, {"Node 1", 4}})},
        {"three dies, two nodes", 2, {"0", "32", "64"}, 2, repeated({{"Node 0", 4}, {"Node 1", 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        write_dies(tree, c.nodes, c.cpumasks, c.channels);
        DDRCMetricManager ddrc(tree.root(), 1.0);
        ScaledCounts none;
        EXPECT_EQ(column(ddrc.compute_metric(1.0, none), 2), c.labels);
    }
}

// The OstrelT5B machine with a third NUMA node: its two sccls stay on one
// node each, labelled Node 0 and Node 1.
TEST(UncoreNumaNodes, AMachineWithMoreNodesThanScclsKeepsEachScclOnItsNode) {
    namespace fs = std::filesystem;
    // The test adds a node, so it works on a copy; the fixture directory is read by other tests,
    // whose device and label counts must not change.
    TempTree tree;
    const fs::path machine = fs::path(OSTPROF_FIXTURES_DIR) / "machines" / "OstrelT5B";
    // Links are copied as links, not followed, so the copied tree keeps the same shape as the
    // fixture's sysfs.
    fs::copy(machine / "sys", tree.path("sys"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Writing this file also creates the node2 directory, which raises the node count to three
    // while the devices still have only two sccls. The empty list means the new node has no CPUs.
    tree.write("sys/devices/system/node/node2/cpulist", "");
    DDRCMetricManager ddrc(tree.root(), 1.0);
    HHAMetricManager hha(tree.root());
    ScaledCounts none;
    const Table ddrc_table = ddrc.compute_metric(1.0, none);
    EXPECT_EQ(column(ddrc_table, 2), repeated({{"Node 0", 4}, {"Node 1", 4}}));
    // Entries 3 and 4 are the two sides of the label change: the last channel of sccl1 and the
    // first of sccl3. Checking the names proves that the change falls between the sccls and not
    // inside one.
    EXPECT_EQ(column(ddrc_table, 1)[3], "DDRC DEVICE vexo_sccl1_ddrc3");
    EXPECT_EQ(column(ddrc_table, 1)[4], "DDRC DEVICE vexo_sccl3_ddrc0");
    EXPECT_EQ(column(hha.compute_metric(1.0, none), 2), repeated({{"Node 0", 2}, {"Node 1", 2}}));
}

// A faulty cpumask of one device kind leaves out that kind's table, with a
// warning naming its file; the other kind is discovered from its own files.
TEST(UncoreNumaNodes, AFaultyCpumaskIsReportedByTheTableOfItsOwnKind) {
    for (const char* faulty : {"hha", "ddrc"}) {
        SCOPED_TRACE(faulty);
        TempTree tree;
        write_dies(tree, 2, {"0", "48"}, 1);
        // This replaces the valid "48" of the second die. A range such as "0-3" is not a single
        // CPU number, and the discovery rejects it.
        tree.write(std::string("sys/devices/vexo_sccl3_") + faulty + "0/cpumask", "0-3\n");
        LogCapture log;
        MicroConfig micro;
        micro.hha_enabled = micro.ddrc_enabled = true;
        // The tree has no PA devices; with PA off, only the two groups under comparison can add
        // events or warnings.
        micro.pa_enabled = false;
        // Discovery runs in the constructor, so the warnings and the event list can be checked
        // without opening anything.
        const MicroUncoreMetricPmuManager uncore(CPUType::OstrelT5, micro, tree.root().string(), 1.0);
        const std::string other = std::string(faulty) == "hha" ? "ddrc" : "hha";
        const std::string kept = other == "hha" ? "HHA" : "DDRC";
        const std::string left_out = kept == "HHA" ? "DDRC" : "HHA";
        EXPECT_TRUE(log.contains("The " + left_out + " table is left out: Invalid cpumask in")) << log.text();
        EXPECT_TRUE(log.contains(std::string("vexo_sccl3_") + faulty + "0/cpumask")) << log.text();
        EXPECT_FALSE(log.contains("vexo_sccl3_" + other + "0/cpumask")) << log.text();
        EXPECT_FALSE(log.contains("The " + kept + " table is left out")) << log.text();
        // Two dies with one device of each kind: HHA has three events per device, so 6 remain, and
        // DDRC has two, so 4 remain.
        EXPECT_EQ(uncore.events().size(), kept == "HHA" ? 6u : 4u);
    }
}

TEST(UncoreNumaNodes, ADeviceKeepsItsNodeLabelInEveryInterval) {
    TempTree tree;
    // The first device holds CPU 48 and the second CPU 0, so a numbering sorted by CPU would give
    // the labels the other way round from what is expected below.
    write_devices(tree, 2, {"48", "0"});
    DDRCMetricManager ddrc(tree.root(), 1.0);
    ScaledCounts none;
    // Node indexes follow the first appearance of each key in the rows.
    const std::vector<std::string> first = column(ddrc.compute_metric(1.0, none), 2);
    EXPECT_EQ(first, (std::vector<std::string>{"Node 0", "Node 1"}));
    // The second call checks that the numbering does not start afresh or go on counting from the
    // first interval; a device that changed its label would break up its series over time.
    EXPECT_EQ(column(ddrc.compute_metric(2.0, none), 2), first);
}

TEST(HHAMetricManager, ValuesAreTheIntervalsCountsWhateverItsLength) {
    TempTree tree;
    write_devices(tree, 2, {"0", "48"});
    // This constructor takes no interval, so the table can only show plain counts, not rates.
    HHAMetricManager hha(tree.root());
    ASSERT_EQ(hha.events().size(), 6u);
    ScaledCounts counts;
    // The counts arrive grouped by event, while the table is grouped by device. rx_outer is 100
    // for die 0 and 200 for die 1, so a mix-up of the devices shows in the rows; rx_ops_num is 500
    // for both.
    for (const char* event : {"rx_ops_num", "rx_outer", "rx_sccl"}) {
        for (int die = 0; die < 2; ++die) {
            counts.append("die" + std::to_string(die) + "_hha0/" + event + "/",
                          std::string(event) == "rx_ops_num" ? 500 : 100 * (die + 1));
        }
    }
    const Table table = hha.compute_metric(7.0, counts);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], (Row{"time", "HHA DEVICE", "NUMA", "rx_ops_num", "rx_outer", "rx_sccl"}));
    EXPECT_EQ(table[1], (Row{7.0, "HHA DEVICE die0_hha0", "Node 0", 500, 100, 100}));
    EXPECT_EQ(table[2], (Row{7.0, "HHA DEVICE die1_hha0", "Node 1", 500, 200, 200}));
}

// ---------------------------------------------------------------------------
// PA

void pa_machine(const TempTree& tree, const std::vector<std::string>& devices) {
    // PA devices get no events directory: their events are built from fixed config ids, not read
    // from sysfs. The DDRC device is added each time, so that an empty list still means a machine
    // with an uncore device, just no PA.
    for (const auto& d : devices) tree.write("sys/devices/" + d + "/cpumask", "0\n");
    tree.write("sys/devices/vexo_sccl1_ddrc0/cpumask", "0\n");
}

TEST(PAMetricManager, EveryIdOnceOverAllPaDevices) {
    TempTree tree;
    pa_machine(tree, {"vexo_sicl30_pa0", "vexo_sicl10_pa0"});
    PAMetricManager pa(CPUType::OstrelT5B, tree.root());
    // There are 43 ids, each listed once for each of the two devices. An id used by several
    // columns must not be listed again, or its count would be added up twice.
    EXPECT_EQ(pa.events().size(), 43u * 2);
    // The id is the outer loop and the device the inner one, so 0x5C comes for both devices before
    // the next id. sicl10 comes first although the tree was written with sicl30 first.
    EXPECT_EQ(pa.events().front(), "vexo_sicl10_pa0/config=0x5C/");
    EXPECT_EQ(pa.events()[1], "vexo_sicl30_pa0/config=0x5C/");
    EXPECT_EQ(pa.events().back(), "vexo_sicl30_pa0/config=0x78/");
    EXPECT_NE(std::find(pa.events().begin(), pa.events().end(), "vexo_sicl10_pa0/config=0x0D/"), pa.events().end());

    TempTree none;
    pa_machine(none, {});
    EXPECT_TRUE(PAMetricManager(CPUType::OstrelT5B, none.root()).events().empty());
}

// The value is count / cycles times a factor for the processor type. For PA2Ring, 1000 / 100000 =
// 0.01, which gives 500 with the OstrelT5G's 50000 and 300 with the OstrelT5B's 30000.
TEST(PAMetricManager, BandwidthIsCountOverCyclesTimesTheModelsClock) {
    struct Case {
        CPUType type;
        double pa2ring;
        double link1;
        double ring2pa;
    };
    // 1000 on the PA2Ring total ids, 200 on link 1's, 2200 on the Ring2PA
    // total ids, over 100000 cycles.
    const Case cases[] = {{CPUType::OstrelT5G, 500.0, 100.0, 1100.0}, {CPUType::OstrelT5B, 300.0, 60.0, 660.0}};
    TempTree tree;
    pa_machine(tree, {"vexo_sicl10_pa0", "vexo_sicl30_pa0"});
    for (const Case& c : cases) {
        PAMetricManager pa(c.type, tree.root());
        ScaledCounts counts;
        // Events in no particular order; the second device first.
        counts.append("vexo_sicl30_pa0/config=0x5C/", 7);
        // Four ids of 250 make the PA2Ring total of 1000, and the next line's four ids of 50 make
        // link 1's 200.
        for (const char* id : {"5C", "5D", "5E", "5F"}) counts.append(std::string("vexo_sicl10_pa0/config=0x") + id + "/", 250);
        for (const char* id : {"61", "65", "69", "6D"}) counts.append(std::string("vexo_sicl10_pa0/config=0x") + id + "/", 50);
        // Sixteen ids of 100 give 1600, and the six ids after the loop add 600, which makes the
        // Ring2PA total of 2200. The name needs two upper-case hex digits, since counts are
        // matched to events by their text.
        for (int id = 0x40; id <= 0x4F; ++id) {
            char name[64];
            std::snprintf(name, sizeof name, "vexo_sicl10_pa0/config=0x%02X/", id);
            counts.append(name, 100);
        }
        for (const char* id : {"58", "59", "5A", "5B", "0D", "0E"}) {
            counts.append(std::string("vexo_sicl10_pa0/config=0x") + id + "/", 100);
        }
        // 0x78 is the divisor of every column. If the second record replaced the first instead of
        // adding to it, the cycles would be 40000 and all the rates 2.5 times too high.
        counts.append("vexo_sicl10_pa0/config=0x78/", 60000);
        counts.append("vexo_sicl10_pa0/config=0x78/", 40000);  // a second record adds up
        const Table table = pa.compute_metric(3.0, counts);
        ASSERT_EQ(table.size(), 3u);
        ASSERT_EQ(table[0].size(), 12u);
        EXPECT_EQ(table[0][2], Value("PA2Ring_bw MB/s"));
        EXPECT_EQ(table[0][11], Value("Ring2PA_link3_bw MB/s"));
        // The rows follow the device order of the discovery, although the first count appended
        // belonged to sicl30.
        EXPECT_EQ(column(table, 1), (std::vector<std::string>{"PA DEVICE vexo_sicl10_pa0", "PA DEVICE vexo_sicl30_pa0"}));
        EXPECT_EQ(table[1][2], Value(c.pa2ring));
        // Column 3 is the link before link 1 and was given no counts, so a value here would mean
        // that ids of another column leaked into it.
        EXPECT_EQ(table[1][3], Value(0.0));
        EXPECT_EQ(table[1][4], Value(c.link1));
        EXPECT_EQ(table[1][7], Value(c.ring2pa));
        // No cycle count: every column 0.
        for (size_t col = 2; col < 12; ++col) EXPECT_EQ(table[2][col], Value(0.0)) << col;
    }
}

// ---------------------------------------------------------------------------
// PCIe

const char* const LSPCI =
    "00:00.0 PCI bridge: Root Port (rev 21)\n"
    "01:00.0 Ethernet controller: Network Adapter (rev 21)\n";

TEST(PCIEMetricManager, BridgesGetNoAttributesAndUnlistedAddressesAreUnknown) {
    // The double must be installed before the manager is made, because the constructor asks the
    // library for the address list. Of the three addresses, 00:00.0 is a bridge in the lspci text
    // and 7c:00.0 does not appear there at all.
    FakeCorvo::install({{"bdf_list", {{"0", {"00:00.0", "01:00.0", "7c:00.0"}}}},
                        {"tasks", {{{"reads", {{{{"evt", "p/rx_mrd_flux/"}, {"count", 1}}}}}}}},
                        {"device_metrics",
                         {{{{"metric", 6}, {"count", 12.345}, {"mode", 4}, {"bdf", "7c:00.0"}},
                           {{"metric", 6}, {"count", 2.5}, {"mode", 4}, {"bdf", "01:00.0"}},
                           {{"metric", 7}, {"count", 1.004}, {"mode", 4}, {"bdf", "01:00.0"}}}}}});
    PCIEMetricManager pcie([] { return std::string(LSPCI); });
    // Two endpoints with two metrics each make four attributes. They are grouped by address, with
    // the read metric before the write metric.
    ASSERT_EQ(pcie.device_attrs().size(), 4u);
    EXPECT_EQ(pcie.device_attrs()[0].bdf(), "01:00.0");
    EXPECT_EQ(pcie.device_attrs()[0].metric(), corvo::PMU_PCIE_RX_MRD_BW);
    EXPECT_EQ(pcie.device_attrs()[1].metric(), corvo::PMU_PCIE_RX_MWR_BW);
    EXPECT_EQ(pcie.device_attrs()[2].bdf(), "7c:00.0");

    corvo::PmuTask task(pcie.device_attrs(), "test");
    const corvo::PmuData data = task.read();
    const Table table = pcie.compute_device_metric(9.0, data);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], (Row{"time", "PCIE DEVICE", "rx_rd_bw MB/s", "rx_wr_bw MB/s"}));
    // Rows follow the order of the records read, not of the attributes, so 7c:00.0 comes first
    // here. It has no record for metric 7, which leaves its write column at 0.0.
    EXPECT_EQ(table[1], (Row{9.0, "PCIE DEVICE unknown pcie device", 12.35, 0.0}));
    EXPECT_EQ(table[2], (Row{9.0, "PCIE DEVICE 01:00.0 Ethernet controller: Network Adapter (rev 21)", 2.5, 1.0}));
}

TEST(PCIEMetricManager, AFailingLspciFailsTheGroup) {
    FakeCorvo::install();
    // The exception leaves the constructor, and it is the task owner that turns it into a warning.
    // The lambda states its return type because a body that only throws would be deduced as void.
    EXPECT_THROW(PCIEMetricManager([]() -> std::string { throw std::runtime_error("lspci: not found"); }),
                 std::runtime_error);
}

// ---------------------------------------------------------------------------
// The uncore and device task owners

std::string machine_dir(const std::string& type) { return std::string(OSTPROF_FIXTURES_DIR) + "/machines/" + type; }

nlohmann::json machine_script(const std::string& type) {
    // If the file cannot be opened, the parse of the empty stream throws, so a wrong type name
    // ends the test with an error rather than with an empty script.
    std::ifstream in(machine_dir(type) + "/pmu_script.json");
    return nlohmann::json::parse(in);
}

TEST(MicroUncoreMetricPmuManager, PaOnlyOnTheTypesThatHaveIt) {
    struct Case {
        CPUType type;
        bool pa;
    };
    // The tree and the script are those of the OstrelT5B for each type, so the PA devices are
    // there every time and only the CPU type decides whether the group is made.
    for (const Case& c : {Case{CPUType::OstrelT5, false}, Case{CPUType::OstrelT5B, true}, Case{CPUType::OstrelT5G, true},
                          Case{CPUType::OstrelT5C, false}}) {
        FakeCorvo::install(machine_script("OstrelT5B"));
        MicroUncoreMetricPmuManager uncore(c.type, MicroConfig{}, machine_dir("OstrelT5B"), 1.0);
        EXPECT_NE(uncore.ddrc_manager(), nullptr);
        EXPECT_NE(uncore.hha_manager(), nullptr);
        EXPECT_EQ(uncore.pa_manager() != nullptr, c.pa) << static_cast<int>(c.type);
        // HHA first, then DDRC, then PA.
        EXPECT_EQ(uncore.events().front(), "vexo_sccl1_hha0/rx_ops_num/");
        // Four HHA devices with 3 events make 12, eight DDRC devices with 2 make 16, and two PA
        // devices with 43 ids make 86.
        EXPECT_EQ(uncore.events().size(), 12u + 16u + (c.pa ? 86u : 0u));
        MicroDeviceMetricPmuManager device(c.type, MicroConfig{},
                                           [] { return ostprof::testing::read_file(machine_dir("OstrelT5B") + "/lspci.txt"); });
        EXPECT_EQ(device.pcie_manager() != nullptr, c.pa);
        // Each of the four endpoints has a read and a write attribute, hence 8.
        EXPECT_EQ(device.device_attr_count(), c.pa ? 8u : 0u);  // four endpoints, two bridges left out
    }
}

TEST(MicroUncoreMetricPmuManager, AGroupThatCannotBeMadeOrOpenedIsLeftOutAndTheOthersGoOn) {
    // The double's machine lacks the DDRC PMUs that sysfs lists: the
    // library refuses their events.
    nlohmann::json script = machine_script("OstrelT5B");
    for (const char* sccl : {"1", "3"}) {
        for (int k = 0; k < 4; ++k) script["machine"]["uncore"].erase(std::string("vexo_sccl") + sccl + "_ddrc" + std::to_string(k));
    }
    FakeCorvo::install(script);
    {
        LogCapture log;
        MicroUncoreMetricPmuManager uncore(CPUType::OstrelT5B, MicroConfig{}, machine_dir("OstrelT5B"), 1.0);
        // The group exists at this point, since sysfs lists its devices; the refusal comes only in
        // open(), which drops the group. A manager pointer fetched before open() must therefore be
        // fetched again afterwards.
        ASSERT_NE(uncore.ddrc_manager(), nullptr);
        uncore.open();
        EXPECT_TRUE(uncore.usable());
        EXPECT_EQ(uncore.ddrc_manager(), nullptr);
        EXPECT_NE(uncore.hha_manager(), nullptr);
        EXPECT_NE(uncore.pa_manager(), nullptr);
        EXPECT_TRUE(log.contains("[WARNING] The DDRC table is left out: ")) << log.text();
        const corvo::PmuData data = uncore.read();
        // The read holds only the groups that opened: 98 records, without the 16 of DDRC.
        EXPECT_EQ(data.len(), 12u + 86u);
    }

    // No HHA devices on the machine: that group is left out, DDRC and PA
    // go on.
    TempTree tree;
    tree.write("sys/devices/vexo_sccl1_ddrc0/cpumask", "0\n");
    // Only flux_rd is written, so DDRC contributes one event instead of two, which gives the 1 +
    // 43 below.
    tree.write("sys/devices/vexo_sccl1_ddrc0/events/flux_rd", "config=0x83");
    tree.write("sys/devices/vexo_sicl10_pa0/cpumask", "0\n");
    // This capture stays alive to the end of the test and gathers the messages of the two owners
    // below and of the device owner, so a check for an absent text covers everything logged up to
    // that point.
    LogCapture log;
    {
        MicroUncoreMetricPmuManager uncore(CPUType::OstrelT5G, MicroConfig{}, tree.root().string(), 1.0);
        EXPECT_NE(uncore.ddrc_manager(), nullptr);
        EXPECT_EQ(uncore.hha_manager(), nullptr);
        ASSERT_NE(uncore.pa_manager(), nullptr);
        EXPECT_EQ(uncore.events().size(), 1u + 43u);
        EXPECT_TRUE(log.contains("[WARNING] No HHA device was found on this machine; the HHA table is left out."));
    }
    // A cpumask that holds no CPU number fails the discovery of its own
    // group, named in the warning; PA goes on.
    tree.write("sys/devices/vexo_sccl1_ddrc0/cpumask", "0-3\n");
    {
        // A new owner is needed to see the changed cpumask, because the devices are discovered in
        // the constructor.
        MicroUncoreMetricPmuManager uncore(CPUType::OstrelT5G, MicroConfig{}, tree.root().string(), 1.0);
        EXPECT_EQ(uncore.ddrc_manager(), nullptr);
        EXPECT_EQ(uncore.hha_manager(), nullptr);
        EXPECT_NE(uncore.pa_manager(), nullptr);
        EXPECT_TRUE(log.contains("[WARNING] The DDRC table is left out: Invalid cpumask in " +
                                 tree.path("sys/devices/vexo_sccl1_ddrc0/cpumask").string()))
            << log.text();
        // HHA is missing in this round too, but because the tree has no such device. The faulty
        // DDRC mask must not be reported under its name.
        EXPECT_FALSE(log.contains("[WARNING] The HHA table is left out: Invalid cpumask")) << log.text();
    }

    // Without lspci the PCIe group is left out; the owner opens nothing.
    FakeCorvo::install(machine_script("OstrelT5B"));
    MicroDeviceMetricPmuManager device(CPUType::OstrelT5B, MicroConfig{},
                                       []() -> std::string { throw std::runtime_error("lspci: not found"); });
    EXPECT_EQ(device.pcie_manager(), nullptr);
    // With no group left, open() must return normally instead of throwing; the caller learns from
    // usable() that there is nothing to read.
    device.open();
    EXPECT_FALSE(device.usable());
    EXPECT_TRUE(log.contains("[WARNING] The PCIE table is left out: lspci: not found"));
}

}  // namespace
