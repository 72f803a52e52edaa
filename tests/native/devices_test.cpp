// PCIe device metrics: devices covered by PCIe PMUs, the events behind each
// metric, the values computed from counts, and the C interface on this
// machine. The fixture's PMUs are software PMUs whose events are all the CPU
// clock, so the fixture's device task really opens and counts here.
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "devices.h"
#include "events.h"
#include "libcorvo/pmu.h"

namespace corvo_lib {
namespace {

// A directory laid out like the file system root; the last test passes "/" in its place to look at
// the real machine. The second root has no PCIe PMU and serves the failure cases.
const std::string PCIE_ROOT = std::string(OSTPROF_FIXTURES_DIR) + "/native/pcie";
const std::string EMPTY_ROOT = std::string(OSTPROF_FIXTURES_DIR) + "/native/arm";

// The casts are there because the C structure has plain char pointers. The attribute doesn't own
// its strings, and here they are literals, so nothing may write through them.
PmuDeviceAttr attr(PmuDeviceMetric metric, const char* bdf, const char* port = nullptr) {
    return PmuDeviceAttr{metric, const_cast<char*>(bdf), const_cast<char*>(port)};
}

// An attribute with a metric number outside the enumeration, as a C caller
// can pass it.
PmuDeviceAttr bad_metric_attr(int number) {
    // Starts from a valid attribute so that the metric is the sole thing wrong with it. The number
    // is copied in as bytes because converting an out-of-range integer to the enumeration may be
    // undefined.
    PmuDeviceAttr a = attr(PMU_PCIE_RX_MRD_BW, "7a:01.0");
    std::memcpy(&a.metric, &number, sizeof number);
    return a;
}

TEST(DeviceAddress, ParsesBusDeviceFunction) {
    struct Case {
        const char* text;
        bool ok;
        unsigned rid;
    };
    // The id is bus * 256 + device * 8 + function: 7a:01.0 gives 0x7a00 + 8 + 0 = 0x7a08, and 1f.7
    // gives 0xf8 + 7 = 0xff. Numbers are hexadecimal, so device 32 is 50 and exceeds the limit of
    // 31, as function 8 exceeds 7.
    const Case cases[] = {
        {"7a:01.0", true, 0x7a08},   {"0000:7A:1f.7", true, 0x7aff}, {"bd:02.0", true, 0xbd10},
        {"00:00.0", true, 0},        {"7a:01", false, 0},            {"7a:32.0", false, 0},
        {"7a:01.8", false, 0},       {"zz:01.0", false, 0},          {"", false, 0},
        {"7a.01:0", false, 0},       {"1:7a:01.0:0", false, 0},      {"17a:01.0", false, 0},
        {"00000:7a:01.0", false, 0},
    };
    for (const auto& c : cases) {
        // Preset to a value no case expects, so 00:00.0 passes only if the parser really stores 0.
        unsigned rid = 12345;
        EXPECT_EQ(parse_bdf(c.text, rid), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(rid, c.rid) << c.text;
        }
    }
    EXPECT_EQ(format_bdf(0x7a08), "7a:01.0");
    // The low byte 0x17 splits into device 2 (0x17 >> 3) and function 7 (0x17 & 7). The domain is
    // not part of the output.
    EXPECT_EQ(format_bdf(0xbd17), "bd:02.7");
}

TEST(DeviceMetrics, FindsPciePmusAndTheDevicesTheyCover) {
    DeviceMetrics devices(PCIE_ROOT);
    const auto& pmus = devices.pcie_pmus();
    // vexo_pcie2_core1 has no device filter and is not used.
    ASSERT_EQ(pmus.size(), 2u);
    EXPECT_EQ(pmus[0].name, "vexo_pcie0_core0");
    // The range is inclusive and spans whole buses: 0x7a00 is 7a:00.0 and 0x7cff is 7c:1f.7, so
    // devices on buses 7a, 7b and 7c belong to this PMU.
    EXPECT_EQ(pmus[0].bdf_min, 0x7a00u);
    EXPECT_EQ(pmus[0].bdf_max, 0x7cffu);  // the root port's subordinate bus is 0x7c
    EXPECT_TRUE(pmus[0].has_port_filter);
    EXPECT_EQ(pmus[1].name, "vexo_pcie1_core0");
    EXPECT_EQ(pmus[1].bdf_min, 0xbd00u);
    EXPECT_EQ(pmus[1].bdf_max, 0xbdffu);
    EXPECT_FALSE(pmus[1].has_port_filter);

    std::vector<std::string> list;
    ASSERT_TRUE(devices.bdf_list(PMU_BDF_TYPE_PCIE, list));
    // Devices are listed when their id falls into the range of a usable PMU, here four under the
    // first and one under the second.
    EXPECT_EQ(list, (std::vector<std::string>{"7a:00.0", "7a:01.0", "7b:00.0", "7c:00.1", "bd:02.0"}));

    EXPECT_FALSE(devices.bdf_list(PMU_BDF_TYPE_SMMU, list));
    // The list still held the five devices from the call before, so this shows that a failing call
    // empties it.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_NOT_SUPPORT_SMMU_BDF);

    DeviceMetrics none(EMPTY_ROOT);
    EXPECT_FALSE(none.bdf_list(PMU_BDF_TYPE_PCIE, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_NOT_SUPPORT_PCIE_BDF);
}

TEST(DeviceMetrics, NamesTheFilteredEventsOfEachMetric) {
    DeviceMetrics devices(PCIE_ROOT);
    const PmuDeviceAttr attrs[] = {
        attr(PMU_PCIE_RX_MRD_BW, "7a:01.0"),
        attr(PMU_PCIE_RX_MWR_BW, "0000:BD:02.0"),
        attr(PMU_PCIE_TX_MRD_LAT, nullptr, "7a:02.0"),
    };
    // One plan per attribute, in the same order. A plan names the events to open and is later
    // handed to compute() to turn their counts into a value.
    std::vector<DeviceMetricPlan> plans;
    ASSERT_TRUE(devices.plan(attrs, 3, plans)) << Perror();
    ASSERT_EQ(plans.size(), 3u);
    // Bandwidth needs one event, filtered by the device id. Latency needs two, the summed latency
    // and the request count, filtered by root port; the port at device 2 appears as bit 2, 0x4.
    EXPECT_EQ(plans[0].events, (std::vector<std::string>{"vexo_pcie0_core0/rx_mrd_flux,bdf=0x7a08/"}));
    EXPECT_EQ(plans[1].events, (std::vector<std::string>{"vexo_pcie1_core0/rx_mwr_flux,bdf=0xbd10/"}));
    EXPECT_EQ(plans[1].target, "0000:BD:02.0");  // results carry the caller's text
    EXPECT_EQ(plans[2].events, (std::vector<std::string>{"vexo_pcie0_core0/tx_mrd_latency,port=0x4/",
                                                         "vexo_pcie0_core0/tx_mrd_cnt,port=0x4/"}));

    // The names resolve through the PMU's own event and format files.
    EventResolver resolver(PCIE_ROOT);
    ResolvedEvent resolved;
    ASSERT_TRUE(resolver.resolve(plans[0].events[0], resolved)) << Perror();
    EXPECT_EQ(resolved.kind, EventKind::Uncore);
    // Type 1 with config 0 is the kernel's software CPU clock, which is what lets these fixture
    // events open on an ordinary machine.
    EXPECT_EQ(resolved.type, 1u);
    EXPECT_EQ(resolved.config, 0u);
    // The format files decide where a filter lands in config1: bdf starts at bit 16, while port,
    // checked below, starts at bit 0.
    EXPECT_EQ(resolved.config1, 0x7a08ull << 16);
    EXPECT_EQ(resolved.cpus, std::vector<int>{0});
    ASSERT_TRUE(resolver.resolve(plans[2].events[1], resolved)) << Perror();
    EXPECT_EQ(resolved.config1, 0x4u);
}

TEST(DeviceMetrics, RefusesWhatItCannotMeasure) {
    DeviceMetrics devices(PCIE_ROOT);
    // One row per reason to refuse. Two addresses sit at the edges: 7d:00.0 is 0x7d00, just past
    // the first PMU's 0x7cff, and 7b:00.0 is inside that range but not on a root bus, so it can't
    // name a port.
    struct Case {
        const char* what;
        PmuDeviceAttr a;
        int error;
    };
    const Case cases[] = {
        {"metric out of range", bad_metric_attr(99), LIBCORVO_ERR_INVALID_PMU_DEVICES_METRIC},
        {"negative metric", bad_metric_attr(-1), LIBCORVO_ERR_INVALID_PMU_DEVICES_METRIC},
        {"not a PCIe metric", attr(PMU_DDR_READ_BW, nullptr), LIBCORVO_ERR_NOT_SUPPORT_METRIC},
        {"bandwidth without address", attr(PMU_PCIE_RX_MRD_BW, nullptr), LIBCORVO_ERR_INVALID_MTRIC_PARAM},
        {"bandwidth with empty address", attr(PMU_PCIE_RX_MRD_BW, ""), LIBCORVO_ERR_INVALID_MTRIC_PARAM},
        {"malformed address", attr(PMU_PCIE_RX_MRD_BW, "7a-01-0"), LIBCORVO_ERR_INVALID_BDF_VALUE},
        {"address no PMU covers", attr(PMU_PCIE_RX_MRD_BW, "7d:00.0"), LIBCORVO_ERR_INVALID_PMU_DEVICES_BDF},
        {"latency without port", attr(PMU_PCIE_RX_MRD_LAT, "7a:01.0"), LIBCORVO_ERR_INVALID_MTRIC_PARAM},
        {"port of a PMU without port filter", attr(PMU_PCIE_RX_MRD_LAT, nullptr, "bd:00.0"),
         LIBCORVO_ERR_NOT_SUPPORT_PCIE_PORT},
        {"port off every root bus", attr(PMU_PCIE_RX_MRD_LAT, nullptr, "7b:00.0"), LIBCORVO_ERR_NOT_SUPPORT_PCIE_PORT},
    };
    for (const auto& c : cases) {
        std::vector<DeviceMetricPlan> plans;
        // With a good attribute in front, the planner has something to discard when it meets the
        // bad one, which makes the check for empty plans meaningful.
        PmuDeviceAttr list[] = {attr(PMU_PCIE_RX_MRD_BW, "7a:01.0"), c.a};  // the bad one second
        EXPECT_FALSE(devices.plan(list, 2, plans)) << c.what;
        EXPECT_EQ(Perrorno(), c.error) << c.what << ": " << Perror();
        EXPECT_TRUE(plans.empty()) << c.what;
    }
    std::vector<DeviceMetricPlan> plans;
    EXPECT_FALSE(devices.plan(nullptr, 0, plans));
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_PMU_DEVICES_NULL);

    PmuDeviceAttr bw = attr(PMU_PCIE_RX_MRD_BW, "7a:01.0");
    // The request itself is valid, so the error can come only from the root without PCIe PMUs.
    EXPECT_FALSE(DeviceMetrics(EMPTY_ROOT).plan(&bw, 1, plans));
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_NOT_SUPPORT_PCIE_COUNTING);
}

// Builds a record by hand for compute(). The counting window goes into period, in nanoseconds, and
// evt is kept as a pointer, so the string has to outlive the record.
PmuData record(const char* evt, int cpu, uint64_t count, uint64_t window_ns) {
    PmuData d{};
    d.evt = evt;
    d.cpu = cpu;
    d.count = count;
    d.period = window_ns;
    return d;
}

TEST(DeviceMetrics, ComputesBandwidthAndLatencyFromCounts) {
    // Plans and records are matched by event name, so these strings must equal the ones in the
    // data below. No record there carries the name used by absent.
    DeviceMetricPlan rd{PMU_PCIE_RX_MRD_BW, "7a:01.0", {"p0/rx_mrd_flux,bdf=0x7a08/"}};
    DeviceMetricPlan wr{PMU_PCIE_RX_MWR_BW, "7a:01.0", {"p0/rx_mwr_flux,bdf=0x7a08/"}};
    DeviceMetricPlan lat{PMU_PCIE_RX_MRD_LAT, "7a:00.0", {"p0/rx_mrd_latency,port=0x1/", "p0/rx_mrd_cnt,port=0x1/"}};
    DeviceMetricPlan idle{PMU_PCIE_RX_MRD_BW, "bd:02.0", {"p1/rx_mrd_flux,bdf=0xbd10/"}};
    DeviceMetricPlan absent{PMU_PCIE_TX_MRD_BW, "7a:01.0", {"p0/tx_mrd_flux,bdf=0x7a08/"}};
    // The two flux records differ in core and window. Their counts add up but their windows don't:
    // 20,000,000 bytes over 2 s gives 10, whereas the summed windows would give about 5.
    const PmuData data[] = {
        // 5,000,000 double words over 2 s: 20,000,000 bytes / 2,000,000 us.
        record("p0/rx_mrd_flux,bdf=0x7a08/", 0, 3000000, 2000000000),
        record("p0/rx_mrd_flux,bdf=0x7a08/", 48, 2000000, 1999000000),  // a second counting domain
        record("p0/rx_mwr_flux,bdf=0x7a08/", 0, 250, 1000000000),
        record("p0/rx_mrd_latency,port=0x1/", 0, 900, 1000000000),
        record("p0/rx_mrd_cnt,port=0x1/", 0, 4, 1000000000),
        record("p1/rx_mrd_flux,bdf=0xbd10/", 0, 0, 1000000000),
        record("cycles", 0, 77, 1000000000),
    };
    // absent stands second on purpose: it yields nothing, so the values after it move up by one
    // and values[1] belongs to wr. The cycles record matches no plan and is ignored.
    auto values = DeviceMetrics::compute(data, 7, {rd, absent, wr, lat, idle});
    ASSERT_EQ(values.size(), 4u);  // no record, no value
    EXPECT_EQ(values[0].metric, PMU_PCIE_RX_MRD_BW);
    EXPECT_EQ(values[0].target, "7a:01.0");
    EXPECT_DOUBLE_EQ(values[0].value, 10.0);
    EXPECT_EQ(values[1].metric, PMU_PCIE_RX_MWR_BW);
    // Flux counts double words of 4 bytes and the result is in bytes per microsecond: 250 * 4 /
    // 1,000,000 = 0.001.
    EXPECT_DOUBLE_EQ(values[1].value, 0.001);  // 1000 bytes in 1 s
    EXPECT_EQ(values[2].metric, PMU_PCIE_RX_MRD_LAT);
    EXPECT_EQ(values[2].target, "7a:00.0");
    // Summed latency divided by requests: 900 / 4 = 225.
    EXPECT_DOUBLE_EQ(values[2].value, 225.0);
    EXPECT_EQ(values[3].target, "bd:02.0");
    // A record with count 0 is a measurement and gives the value 0, unlike absent, which has no
    // record and gets no value.
    EXPECT_DOUBLE_EQ(values[3].value, 0.0);

    // No requests: latency 0, not a division by zero. No window: bandwidth 0.
    const PmuData quiet[] = {record("p0/rx_mrd_latency,port=0x1/", 0, 0, 1000),
                             record("p0/rx_mrd_cnt,port=0x1/", 0, 0, 1000),
                             record("p0/rx_mrd_flux,bdf=0x7a08/", 0, 10, 0)};
    // The plans are passed latency first, so values[0] is the latency without requests and
    // values[1] the bandwidth without a window.
    values = DeviceMetrics::compute(quiet, 3, {lat, rd});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value, 0.0);
    EXPECT_EQ(values[1].value, 0.0);
    EXPECT_TRUE(DeviceMetrics::compute(nullptr, 0, {rd}).empty());
}

// The fixture's flux and latency events are all the CPU clock of core 0: a
// flux count of one per nanosecond is 4 bytes per nanosecond, 4000 bytes per
// microsecond, and latency and request counts are the same clock.
TEST(DeviceMetrics, DeviceTaskCountsForReal) {
    DeviceMetrics devices(PCIE_ROOT);
    // The first two attributes are identical, to show that sharing an event still gives both of
    // them a value.
    const PmuDeviceAttr attrs[] = {attr(PMU_PCIE_RX_MRD_BW, "7a:01.0"), attr(PMU_PCIE_RX_MRD_BW, "7a:01.0"),
                                   attr(PMU_PCIE_TX_MWR_BW, "bd:02.0"),
                                   attr(PMU_PCIE_RX_MWR_LAT, nullptr, "7a:00.0")};
    std::vector<DeviceMetricPlan> plans;
    ASSERT_TRUE(devices.plan(attrs, 4, plans)) << Perror();
    // The task is opened from the plans, and the same plans are needed again in compute() to
    // interpret its records.
    auto task = devices.open(plans);
    ASSERT_NE(task, nullptr) << Perror();
    ASSERT_EQ(task->enable(), 0) << Perror();
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PmuData* data = nullptr;
        int n = task->read(&data);
        // One event for the two equal read metrics, one for the write bandwidth and two for the
        // latency, counted on core 0: four records.
        ASSERT_EQ(n, 4) << Perror();  // the repeated metric opens its event once
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(data[i].period, 90000000u) << data[i].evt;  // the window, in ns
            EXPECT_LT(data[i].period, 1000000000u) << data[i].evt;
        }
        auto values = DeviceMetrics::compute(data, static_cast<unsigned>(n), plans);
        ASSERT_EQ(values.size(), 4u);
        // Count and window grow together, so the result doesn't depend on how long the sleep
        // really took: 100 ms gives 100,000,000 * 4 bytes / 100,000 us = 4000. The tolerance is 1
        // percent.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(values[i].value, 4000.0, 40.0) << "round " << round << " " << i;
        EXPECT_NEAR(values[3].value, 1.0, 0.01);
        // The records of the exported call: one per value, by address or port.
        PmuDeviceData* out = nullptr;
        // Takes the caller's attributes, not the plans, and allocates the result, which is
        // released with free_device_data.
        ASSERT_EQ(device_metric(devices, data, static_cast<unsigned>(n), attrs, 4, &out), 4) << Perror();
        EXPECT_EQ(out[2].metric, PMU_PCIE_TX_MWR_BW);
        EXPECT_EQ(out[2].mode, PMU_METRIC_BDF);
        EXPECT_STREQ(out[2].bdf, "bd:02.0");
        EXPECT_NEAR(out[2].count, 4000.0, 40.0);
        EXPECT_STREQ(out[3].port, "7a:00.0");
        free_device_data(out);
        // A device the first PMU does cover but this task didn't open: no record carries its event
        // name, so there is no value.
        DeviceMetricPlan unknown{PMU_PCIE_RX_MRD_BW, "7c:00.1", {"vexo_pcie0_core0/rx_mrd_flux,bdf=0x7c01/"}};
        EXPECT_TRUE(DeviceMetrics::compute(data, static_cast<unsigned>(n), {unknown}).empty());
        PmuDataFree(data);
    }
    EXPECT_EQ(task->disable(), 0);
}

// This machine has no PCIe PMU: an empty list and clear errors, through the
// exported calls.
TEST(DeviceMetricsApi, ExplainsAMachineWithoutPciePmus) {
    if (!DeviceMetrics("/").pcie_pmus().empty()) GTEST_SKIP() << "this machine has PCIe PMUs";
    // Preset to a nonzero number so that the check for 0 proves the call stores the count.
    unsigned n = 99;
    const char** list = PmuDeviceBdfList(PMU_BDF_TYPE_PCIE, &n);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(n, 0u);
    // The empty list is still a real array ended by a null pointer, so a caller that walks it to
    // the end needs no special case, even though the error is set.
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_NOT_SUPPORT_PCIE_BDF);
    PmuDeviceBdfListFree();

    // A C caller can pass any number as the device kind.
    auto list_by_number = reinterpret_cast<const char** (*)(int, unsigned*)>(&PmuDeviceBdfList);
    // An unknown kind returns null, unlike the known kind without devices above, which returns an
    // empty list.
    EXPECT_EQ(list_by_number(7, &n), nullptr);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_PMU_BDF_TYPE);

    PmuDeviceAttr a = attr(PMU_PCIE_RX_MRD_BW, "7a:01.0");
    EXPECT_EQ(PmuDeviceOpen(&a, 1), -1);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_NOT_SUPPORT_PCIE_COUNTING);
    EXPECT_NE(std::string(Perror()).find("no PCIe PMU"), std::string::npos) << Perror();

    // Preset to a non-null dummy, never dereferenced, so the null check below shows that a failing
    // call clears the caller's pointer.
    PmuDeviceData* out = reinterpret_cast<PmuDeviceData*>(1);
    PmuData d = record("x", 0, 1, 1);
    EXPECT_EQ(PmuGetDevMetric(&d, 1, &a, 1, &out), -1);
    EXPECT_EQ(out, nullptr);
    // Missing data is reported with an error of its own, ahead of the lack of a PCIe PMU that this
    // machine would also give.
    EXPECT_EQ(PmuGetDevMetric(nullptr, 0, &a, 1, &out), -1);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_PMU_DATA_NO_FOUND);
}

}  // namespace
}  // namespace corvo_lib
