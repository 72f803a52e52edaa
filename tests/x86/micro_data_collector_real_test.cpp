// The x86 collector on the machine running the tests, through the real PMU
// library: hardware events may be missing (virtual machines have no PMU),
// software events are counted by the kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "collects/parallel_collect_executor.h"
#include "commands/collect_command.h"
#include "commands/collector_registry.h"
#include "corvo/loader.h"
#include "utils/config.h"
#include "utils/cpu_check.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "x86/collects/device_manager.h"
#include "x86/collects/micro_data_collector.h"

namespace {

using namespace ostprof;
using namespace ostprof::x86;

// Makes the real libraries the binding's (other tests may have installed
// the scripted double in this process).
bool load_real_libraries(std::string* error) {
    const std::string dir = std::string(OSTPROF_BIN_DIR) + "/../lib/";
    return corvo::load_native_libraries(dir + corvo::VARNEL_LIBRARY_NAME, dir + corvo::CORVO_LIBRARY_NAME, error);
}

TEST(ThisMachineMicroDataCollector, ContextSwitchColumnCountsASwitchingThread) {
    if (!is_x86_cpu()) GTEST_SKIP() << "not an x86 machine";
    std::string error;
    ASSERT_TRUE(load_real_libraries(&error)) << error;
    signal_handler.reset();
    CollectConfig config;
    config.micro.sub_report_enabled = false;
    CollectContext context;
    context.platform = commands::detect_platform();
    const X86Platform platform = X86Platform::of_run(context);

    std::unique_ptr<MicroDataCollector> collector;
    try {
        collector = std::make_unique<MicroDataCollector>(0.3, 0.3, std::nullopt, nullptr, config, platform,
                                                         discover_run_devices(platform.cpu_type));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no PMU event can be counted here: " << e.what();
    }
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    collector->interval_collect();
    CollectedList stored;
    collector->get_raw_data(stored);
    stop = true;
    switcher.join();
    std::ostringstream progress;
    Progressor progressor(1, progress);
    CollectedList result = collector->preprocess_data(stored, progressor);
    collector->close_pmu();

    ASSERT_EQ(result.size(), 1u);
    const Table* os = find_table(result[0].tables, "OS Metrics");
    ASSERT_NE(os, nullptr);
    ASSERT_EQ(os->size(), static_cast<size_t>(platform.cpu_count) + 1);
    int64_t switches = 0;
    for (size_t row = 1; row < os->size(); ++row) switches += (*os)[row][2].as_int();
    // A thread sleeping 200 us at a time switches out hundreds of times in
    // 0.3 s.
    EXPECT_GT(switches, 100);
    ASSERT_NE(find_table(result[0].tables, "Topdown"), nullptr);
    ASSERT_NE(find_table(result[0].tables, "Common Microarchitecture Metrics"), nullptr);
}

TEST(ThisMachineMicroDataCollector, CollectBuildsTheX86CollectorForMicroAndNoSpeCollector) {
    if (!is_x86_cpu()) GTEST_SKIP() << "not an x86 machine";
    std::string error;
    ASSERT_TRUE(load_real_libraries(&error)) << error;
    CollectConfig config;
    config.micro.sub_report_enabled = false;
    CollectContext context;
    context.config = config;
    context.platform = commands::detect_platform();
    auto factory = commands::collector_factory(context, nullptr);
    EXPECT_EQ(factory(CollectorKind::Spe, 0.5, true), nullptr);
    std::unique_ptr<BaseSerialCollector> micro;
    try {
        micro = factory(CollectorKind::Micro, 0.5, true);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no PMU event can be counted here: " << e.what();
    }
    // A machine without hardware counters leaves the collector out.
    if (micro == nullptr) GTEST_SKIP() << "this machine offers no hardware counters";
    EXPECT_EQ(micro->name(), "MicroDataCollector");
    EXPECT_EQ(micro->interval(), 0.5);
    micro->close_pmu();
}

}  // namespace
