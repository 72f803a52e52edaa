// The x86 collector run by the scheduler next to a second PMU collector:
// each counts in half of every interval, and the stored counts are scaled
// back to the whole interval.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "collects/parallel_collect_executor.h"
#include "corvo/fake_corvo.h"
#include "utils/config.h"
#include "utils/signal_handle.h"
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
    void interval_collect() override { std::this_thread::sleep_for(std::chrono::duration<double>(interval())); }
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
    auto factory = [&](CollectorKind kind, double practical) -> std::unique_ptr<BaseSerialCollector> {
        if (kind == CollectorKind::Micro) {
            return std::make_unique<MicroDataCollector>(practical, interval, std::nullopt, nullptr, config, platform,
                                                        nullptr);
        }
        if (kind == CollectorKind::Hotspot) return std::make_unique<IdleCollector>();
        return nullptr;
    };
    ParallelCollectExecutor executor(std::nullopt, 1, interval, std::nullopt, config, factory);
    ASSERT_EQ(executor.collector_count(), 2u);
    EXPECT_DOUBLE_EQ(executor.slice_length(), 0.2);
    executor.run();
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

}  // namespace
