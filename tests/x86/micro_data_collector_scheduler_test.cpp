// The x86 collector run by the scheduler next to a second PMU collector:
// each counts in half of every interval, and the stored counts are scaled
// back to the whole interval. And a whole collect run on a machine without
// hardware counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "collects/parallel_collect_executor.h"
#include "commands/collect_command.h"
#include "commands/collector_registry.h"
#include "corvo/errors.h"
#include "corvo/fake_corvo.h"
#include "support/manual_clock.h"
#include "support/program_run.h"
#include "utils/config.h"
#include "utils/cpu_check.h"
#include "utils/normalized_topdown.h"
#include "utils/platform_test_support.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/workload.h"
#include "x86/collects/device_manager.h"
#include "x86/collects/micro_data_collector.h"

namespace {

using namespace ostprof;
using namespace ostprof::x86;
using ostprof::x86::X86MetricCalculator;
using corvo_test::FakeCorvo;
using nlohmann::json;

// Stands in for the hotspot collector: takes its slice and stores nothing.
class IdleCollector : public BaseSerialCollector {
public:
    std::string name() const override { return "IdleCollector"; }
    void interval_collect() override { wait_slice(); }
    void get_raw_data(CollectedList&) override {}
    CollectedList preprocess_data(CollectedList&, Progressor&) override { return {}; }
    void exit_parse() override {}
    void close_pmu() override {}
};

TEST(MicroDataCollectorScheduled, HalfIntervalSlicesAreScaledToTheWholeInterval) {
    FakeCorvo::install();
    signal_handler.reset();
    const X86Platform platform{CPUType::TypeAMDX86, false, 1, {"collect"}};
    const auto events = X86MetricCalculator(platform.cpu_type, false, nullptr).get_events_by_metrics(ALL_METRICS_LIST());
    json tasks = json::array();
    for (size_t i = 0; i < events.size(); ++i) tasks.push_back(json::object());
    json one_read = json::array({json{{"evt", "instructions"}, {"count", 1001}, {"cpu", 0}}});
    tasks.push_back(json{{"reads", json::array({one_read, one_read, one_read})}});
    FakeCorvo::set_script(json{{"tasks", tasks}});

    CollectConfig config;
    config.micro.enabled = true;
    config.micro.sub_report_enabled = false;
    config.hotspot.enabled = true;
    config.spe.enabled = false;
    config.macro.enabled = false;
    const double interval = 0.4;
    auto factory = [&](CollectorKind kind, double practical, bool) -> std::unique_ptr<BaseSerialCollector> {
        if (kind == CollectorKind::Micro) {
            return std::make_unique<MicroDataCollector>(practical, interval, std::nullopt, nullptr, config, platform,
                                                        nullptr);
        }
        if (kind == CollectorKind::Hotspot) return std::make_unique<IdleCollector>();
        return nullptr;
    };
    CollectContext context;
    context.duration = 1;
    context.interval = interval;
    context.config = config;
    context.platform.cpu_type = CPUType::TypeIntelX86;
    context.platform.pmu_collectors = {CollectorKind::Micro, CollectorKind::Hotspot};
    // Slices on a clock the test advances: both collectors wait out their
    // slice through the scheduler, at once and exactly.
    ostprof::testing::ManualClock clock;
    ParallelCollectExecutor executor(context, factory, {}, clock);
    ASSERT_EQ(executor.collector_count(), 2u);
    EXPECT_DOUBLE_EQ(executor.slice_length(), 0.2);
    executor.run();
    EXPECT_NEAR(clock.now(), 1.2, 1e-9);
    executor.data_parse();

    const CollectedList& counting = executor.results().counting;
    ASSERT_EQ(counting.size(), 3u);  // ceil(1 / 0.4) rounds
    for (const auto& record : counting) {
        const Table* common = find_table(record.tables, "Common Microarchitecture Metrics");
        ASSERT_NE(common, nullptr);
        ASSERT_EQ(common->size(), 2u);
        EXPECT_EQ((*common)[1][1].to_text(), "cpu0");
        EXPECT_EQ((*common)[1][3].as_int(), 2002);  // the "instructions" column
    }
    executor.release();
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
}

// The platform is the context's, not the host's: a run on Intel builds the
// x86 collector on any machine, and it counts the memory controllers that
// the library offers to that run, not those an earlier run found.
TEST(MicroDataCollectorScheduled, EachIntelRunCountsTheMemoryControllersItDiscovered) {
    FakeCorvo::install();
    for (const std::string device : {"uncore_imc_3", "uncore_imc_5"}) {
        SCOPED_TRACE(device);
        FakeCorvo::set_script(json{{"event_list", {{"1", json::array({device + "/cas_count_read/"})}}}});
        CollectContext context;
        context.interval = 0.5;
        context.config.micro.sub_report_enabled = false;
        context.command = {"collect", "-i", "0.5"};
        context.platform.cpu_type = CPUType::TypeIntelX86;
        context.platform.pmu_collectors = {CollectorKind::Micro, CollectorKind::Hotspot};
        std::unique_ptr<BaseSerialCollector> micro = commands::collector_factory(context, nullptr)(CollectorKind::Micro, 0.5, true);
        ASSERT_NE(micro, nullptr);
        const std::vector<std::string>& events = dynamic_cast<const MicroDataCollector&>(*micro).events();
        for (const PmuEvent& ddrc : {PMUEvents::DDRC_READ, PMUEvents::DDRC_WRITE}) {
            const std::string event = device + "/" + std::string(ddrc.text) + "/";
            EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
        }
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("uncore_imc_", 0) == 0; }),
                  2);
        micro->close_pmu();
    }
}

// A collect run through run_collector on this machine's processor, with the
// scripted library refusing every hardware event as a virtual machine without
// a virtual PMU does: one notice says so before the collection starts, the
// run goes on with the OS metrics, and no hardware table (all zeros) is
// printed or saved, with sub-reports on or off.
TEST(MicroDataCollectorScheduled, ARunWithoutHardwareCountersLeavesTheCollectorOutWithOneNotice) {
    if (!is_x86_cpu()) GTEST_SKIP() << "the x86 collector is built on x86 machines only";
    FakeCorvo::install();
    CollectContext host;
    host.platform = commands::detect_platform();
    const X86Platform running = X86Platform::of_run(host);
    const auto events =
        X86MetricCalculator(running.cpu_type, running.hyper_thread, discover_run_devices(running.cpu_type))
            .get_events_by_metrics(ALL_METRICS_LIST());
    json tasks = json::array();
    for (const auto& e : events) {
        if (is_software_event(e)) {
            tasks.push_back(json::object());
        } else {
            tasks.push_back(json{{"open_error", json{{"number", corvo::Error::LIBCORVO_ERR_INVALID_EVENT},
                                                     {"message", "Failed to open event " + e + " on core 0: " +
                                                                     std::strerror(ENOENT)}}}});
        }
    }

    for (const bool sub_reports : {false, true}) {
        SCOPED_TRACE(sub_reports ? "sub-reports" : "no sub-reports");
        FakeCorvo::set_script(json{{"tasks", tasks}});
        signal_handler.reset();
        platform_test::TempTree tree;
        const auto config = tree.write("config.yaml", std::string("micro:\n  sub_report_enabled: ") +
                                                          (sub_reports ? "true" : "false") + "\n");
        WorkloadStatus no_workload;
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        CollectContext context;
        context.output = tree.root().string();
        // Two rounds: the first OS sample only primes the rates.
        context.duration = 2;
        context.interval = 1;
        context.platform = commands::detect_platform();
        commands::run_collector(context, config.string(), no_workload);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        signal_handler.reset();

        const size_t notice = out.find("Notice: this machine offers no hardware counters");
        ASSERT_NE(notice, std::string::npos) << out;
        EXPECT_EQ(out.find("Notice:", notice + 1), std::string::npos) << "printed again\n" << out;
        EXPECT_LT(notice, out.find("Starting to collect data."));
        EXPECT_EQ(err.find("Open event"), std::string::npos) << err;
        EXPECT_EQ(FakeCorvo::count_calls("PmuEnable"), 0);
        // The OS metrics are summarised and saved; nothing of the hardware.
        EXPECT_NE(out.find("Data saved successfully at "), std::string::npos) << out << err;
        EXPECT_NE(out.find("CPU_percent"), std::string::npos) << out;
        // After the notice (which names what is left out), no hardware table.
        const size_t collecting = out.find("Starting to collect data.");
        for (const char* hardware : {"Report-1", "IPC", "Topdown", "Retiring", "Common Microarchitecture Metrics"}) {
            EXPECT_EQ(out.find(hardware, collecting), std::string::npos) << hardware << "\n" << out;
        }
        const auto results = ostprof::testing::files_ending(tree.root(), "_report.json");
        ASSERT_EQ(results.size(), 1u);
        std::ifstream in(results.front());
        const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(saved.find("Common Microarchitecture Metrics"), std::string::npos);
        EXPECT_EQ(saved.find("Topdown"), std::string::npos);
    }
}

}  // namespace
