// The collector output behind the golden result files under
// tests/fixtures/results: an OS-only run of a small 2-CPU machine (three
// states of its /proc and /sys files) and an x86 run of the scripted PMU
// library next to the same OS samples. Times are fixed, so the saver turns
// them into the same file on every run.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "collects/collected_data.h"
#include "collects/macro_collector.h"
#include "collects/proc_tree.h"
#include "corvo/fake_corvo.h"
#include "utils/config.h"
#include "x86/collects/micro_data_collector.h"

namespace ostprof::testing {

// Time of the first (priming) OS sample; the kept ones follow at 1 s.
inline constexpr double kGoldenStart = 1765633721.5123458;

inline std::string golden_file(const std::string& name) {
    return std::string(OSTPROF_FIXTURES_DIR) + "/results/" + name;
}

// Two kept OS samples of the 2-CPU machine, system-wide.
inline MacroList golden_os_samples() {
    ProcTree tree;
    MacroCollector collector(std::nullopt, MacroCollector::COLLECT, tree.root());
    FakeClock clock;
    collector.set_clock(clock.fn());
    MacroList kept;
    const char* states[] = {"a", "b", "c"};
    for (int k = 0; k < 3; ++k) {
        tree.load(std::string("results/proc/") + states[k]);
        clock.set(kGoldenStart + k);
        MacroData sample = collector.collect();
        if (k > 0) kept.emplace_back(sample.begin(), sample.end());
    }
    return kept;
}

inline nlohmann::json golden_count(const std::string& evt, uint64_t count, int cpu, int numa = 0) {
    return {{"evt", evt}, {"count", count}, {"cpu", cpu}, {"cpuTopo", {{"coreId", cpu}, {"numaId", numa}, {"socketId", numa}}}};
}

inline x86::X86Platform golden_x86_platform() {
    return {CPUType::TypeIntelX86, true, 2, {"collect", "-d", "3", "-i", "1"}};
}

inline x86::UncoreEventLookup golden_uncore() {
    return [](const std::string& id) {
        return std::vector<std::string>{"uncore_imc_0/" + id + "/", "uncore_imc_1/" + id + "/"};
    };
}

// Three counting rounds of an Intel machine with two CPUs and two memory
// controllers, at 1.01 s, 2.02 s and 3.03 s after the start. Fills `rounds`
// (the parsed tables) and, when given, `raw` (the stored raw records).
inline void golden_x86_rounds(CollectedList& rounds, const CollectConfig& config) {
    using nlohmann::json;
    const auto p = golden_x86_platform();
    const auto events =
        x86::X86MetricCalculator(p.cpu_type, p.hyper_thread, golden_uncore()).get_events_by_metrics(x86::ALL_METRICS_LIST());
    json tasks = json::array();
    for (size_t i = 0; i < events.size(); ++i) tasks.push_back(json::object());
    json reads = json::array();
    for (uint64_t k = 0; k < 3; ++k) {
        json round = json::array();
        for (int cpu = 0; cpu < 2; ++cpu) {
            const uint64_t base = 1000 * (k + 1) + 137 * static_cast<uint64_t>(cpu);
            round.push_back(golden_count("cpu-cycles", 4 * base + 3, cpu));
            round.push_back(golden_count("instructions", 5 * base + 1, cpu));
            round.push_back(golden_count("cache-misses", base / 7, cpu));
            round.push_back(golden_count("branch-misses", base / 11, cpu));
            round.push_back(golden_count("L1-dcache-load-misses", base / 3, cpu));
            round.push_back(golden_count("L1-icache-load-misses", base / 13, cpu));
            round.push_back(golden_count("dTLB-load-misses", base / 17, cpu));
            round.push_back(golden_count("iTLB-load-misses", base / 19, cpu));
            round.push_back(golden_count("context-switches", 10 + k + static_cast<uint64_t>(cpu), cpu));
            round.push_back(golden_count("migrations", k, cpu));
            round.push_back(golden_count("page-faults", 100 * k + 3, cpu));
            // Top-down of a hyper-threaded core: two slots per thread and cycle.
            round.push_back(golden_count("r20003c", base, cpu));
            round.push_back(golden_count("r2c2", 4 * base / 5, cpu));
            round.push_back(golden_count("r19c", base / 2, cpu));
            round.push_back(golden_count("r10e", 19 * base / 20, cpu));
            round.push_back(golden_count("r120030d", base / 50, cpu));
        }
        round.push_back(golden_count("uncore_imc_0/cas_count_read/", 1048576 * (k + 1), 0, 0));
        round.push_back(golden_count("uncore_imc_1/cas_count_read/", 524288 + 1000 * k, 1, 1));
        round.push_back(golden_count("uncore_imc_0/cas_count_write/", 327680, 0, 0));
        reads.push_back(std::move(round));
    }
    tasks.push_back(json{{"reads", reads}});
    corvo_test::FakeCorvo::set_script(json{{"tasks", tasks}});
    x86::MicroDataCollector collector(1.0, 1.0, std::nullopt, nullptr, config, p, golden_uncore());
    CollectedList stored;
    for (int k = 0; k < 3; ++k) {
        collector.get_raw_data(stored);
        std::any_cast<x86::X86RawData>(&stored.back().raw)->time_start = kGoldenStart + 1.01 * (k + 1);
    }
    rounds = collector.preprocess(stored, nullptr);
    collector.close_pmu();
}

}  // namespace ostprof::testing
