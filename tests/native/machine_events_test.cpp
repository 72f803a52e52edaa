// Readiness for real Ostrel machines: every event the simulated machines
// count (the core groups' events, see their pmu_script.json) is found by the
// library the way it would be on the hardware, through the sysfs tree those
// machines lay out like the kernel does: a name of the core PMU's events
// directory, a generic hardware, cache or software name, or a raw code.
#include <gtest/gtest.h>
#include <linux/perf_event.h>

#include <fstream>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "devices.h"
#include "events.h"
#include "libcorvo/pcerrc.h"

namespace corvo_lib {
namespace {

const std::string MACHINES = std::string(OSTPROF_FIXTURES_DIR) + "/machines";

nlohmann::json machine_counts(const std::string& machine) {
    std::ifstream in(MACHINES + "/" + machine + "/pmu_script.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str())["machine"]["counts"];
}

// How the library finds each event the groups use.
EventKind expected_kind(const std::string& event) {
    static const std::map<std::string, EventKind> named = {
        {"instructions", EventKind::Hardware},     {"cache-misses", EventKind::Hardware},
        {"branch-misses", EventKind::Hardware},    {"dTLB-load-misses", EventKind::Cache},
        {"iTLB-load-misses", EventKind::Cache},    {"context-switches", EventKind::Software},
        {"migrations", EventKind::Software},       {"page-faults", EventKind::Software}};
    auto it = named.find(event);
    if (it != named.end()) return it->second;
    if (event.size() > 1 && event[0] == 'r' && event.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
        return EventKind::Raw;
    }
    return EventKind::CorePmu;  // cpu_cycles, inst_retired, fetch_bubble, ...
}

class MachineEvents : public testing::TestWithParam<std::string> {};

// Every event of `machine`'s script resolves as the hardware would resolve it.
void expect_counted_events_resolve(const std::string& machine) {
    const std::string root = MACHINES + "/" + machine;
    EventResolver resolver(root);
    ASSERT_EQ(resolver.core_pmus(), std::vector<std::string>{"armv8_pmuv3_0"});
    const auto counts = machine_counts(machine);
    ASSERT_GT(counts.size(), 25u);
    for (const auto& [event, count] : counts.items()) {
        SCOPED_TRACE(event);
        ResolvedEvent resolved;
        ASSERT_TRUE(resolver.resolve(event, resolved)) << Perror();
        EXPECT_EQ(resolved.kind, expected_kind(event));
        if (resolved.kind == EventKind::CorePmu) {
            // The core PMU's own type, and the event number sysfs gives.
            EXPECT_EQ(resolved.type, 8u);
            std::ifstream in(root + "/sys/devices/armv8_pmuv3_0/events/" + event);
            std::string text;
            std::getline(in, text);
            std::ostringstream expected;
            expected << "event=0x" << std::hex << std::setw(4) << std::setfill('0') << resolved.config;
            EXPECT_EQ(expected.str(), text);
        }
        if (resolved.kind == EventKind::Raw) {
            EXPECT_EQ(resolved.type, static_cast<uint32_t>(PERF_TYPE_RAW));
            EXPECT_EQ(resolved.config, std::stoull(event.substr(1), nullptr, 16));
        }
    }
}

TEST_P(MachineEvents, EveryCountedEventResolvesAsOnTheHardware) { expect_counted_events_resolve(GetParam()); }

INSTANTIATE_TEST_SUITE_P(SimulatedOstrelMachines, MachineEvents,
                         testing::Values("OstrelT5", "OstrelT5B", "OstrelT5C", "OstrelT5E", "OstrelT5F", "OstrelT5G"),
                         [](const testing::TestParamInfo<std::string>& case_info) { return case_info.param; });

TEST(MachineEvents, ANamedEventTheKernelDoesNotListIsRefusedWithItsName) {
    // Only OstrelT5 lists its fetch-bubble event by name.
    EventResolver resolver(MACHINES + "/OstrelT5B");
    ResolvedEvent resolved;
    EXPECT_FALSE(resolver.resolve("fetch_bubble", resolved));
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_EVENT);
    EXPECT_STREQ(Perror(), "Invalid event: fetch_bubble (unknown event)");
}

nlohmann::json machine_section(const std::string& machine) {
    std::ifstream in(MACHINES + "/" + machine + "/pmu_script.json");
    return nlohmann::json::parse(in)["machine"];
}

// Every uncore event the double counts on a simulated machine names a PMU
// and an event (or a raw config) that the library finds in that machine's
// sysfs, counting on the CPU of the PMU's cpumask, as on the hardware; and
// the PCI devices and PMUs the double scripts are the ones the library
// finds there.
TEST_P(MachineEvents, UncoreEventsAndPcieDevicesResolveAgainstTheMachinesSysfs) {
    const std::string root = MACHINES + "/" + GetParam();
    EventResolver resolver(root);
    const auto machine = machine_section(GetParam());
    ASSERT_GE(machine["uncore"].size(), 12u);
    for (const auto& [pmu, entry] : machine["uncore"].items()) {
        for (const auto& [terms, count] : entry["counts"].items()) {
            const std::string event = pmu + "/" + terms + "/";
            SCOPED_TRACE(event);
            ResolvedEvent resolved;
            ASSERT_TRUE(resolver.resolve(event, resolved)) << Perror();
            EXPECT_EQ(resolved.kind, EventKind::Uncore);
            EXPECT_EQ(resolved.cpus, std::vector<int>{entry["cpu"].get<int>()});
        }
    }
    ResolvedEvent resolved;
    EXPECT_FALSE(resolver.resolve("vexo_sccl9_ddrc0/flux_rd/", resolved));
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_EVENT);

    DeviceMetrics devices(root);
    std::vector<std::string> bdfs;
    ASSERT_TRUE(devices.bdf_list(PMU_BDF_TYPE_PCIE, bdfs)) << Perror();
    std::vector<std::string> scripted;
    for (const auto& [bdf, device] : machine["pcie"]["devices"].items()) {
        scripted.push_back(bdf);
        PmuDeviceAttr attr{};
        attr.metric = PMU_PCIE_RX_MRD_BW;
        attr.bdf = const_cast<char*>(bdf.c_str());
        std::vector<DeviceMetricPlan> plans;
        ASSERT_TRUE(devices.plan(&attr, 1, plans)) << Perror();
        unsigned rid = 0;
        ASSERT_TRUE(parse_bdf(bdf, rid));
        EXPECT_EQ(plans[0].events, std::vector<std::string>{pcie_flux_event_name(device["pmu"].get<std::string>(), PMU_PCIE_RX_MRD_BW, rid)});
        ASSERT_TRUE(resolver.resolve(plans[0].events[0], resolved)) << Perror();
    }
    EXPECT_EQ(bdfs, scripted);
}

// The board: its generic and architected events resolve; it has no uncore
// PMU and no PCIe device.
TEST(MachineEvents, TheBoardsEventsResolveAndItHasNoUncoreOrPcieDevice) {
    expect_counted_events_resolve("LARK_BOARD");
    EXPECT_FALSE(machine_section("LARK_BOARD").contains("uncore"));
    DeviceMetrics devices(MACHINES + "/LARK_BOARD");
    std::vector<std::string> bdfs;
    EXPECT_FALSE(devices.bdf_list(PMU_BDF_TYPE_PCIE, bdfs));
    EXPECT_STREQ(Perror(), "This machine offers no PCIe PMU");
    EXPECT_TRUE(bdfs.empty());
}

}  // namespace
}  // namespace corvo_lib
