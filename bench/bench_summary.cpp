// Cost of the end-of-run summary on a large result: a 30-minute collection
// at 1 s on a 128-CPU machine (1800 timestamps; per-CPU top-down, memory,
// OS, instruction and soft-interrupt tables, plain OS tables, 32 disks and
// 8 interfaces), summarised and rendered as terminal tables.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/table_printer.h"
#include "utils/define_constant.h"
#include "utils/json_io.h"
#include "utils/public_method.h"

namespace {

using ostprof::Json;

constexpr int kTimestamps = 1800;
constexpr int kCpus = 128;

Json per_cpu_table(const std::vector<std::string>& columns, bool integers) {
    Json header = Json::array({"CPU"});
    for (const auto& c : columns) header.push_back(c);
    Json data = Json::object();
    for (int t = 0; t < kTimestamps; ++t) {
        Json rows = Json::array();
        for (int cpu = 0; cpu < kCpus; ++cpu) {
            Json row = Json::array({"cpu" + std::to_string(cpu)});
            for (size_t c = 0; c < columns.size(); ++c) {
                if (integers) {
                    row.push_back(static_cast<int64_t>(1000 + cpu * 7 + t * 3 + static_cast<int>(c)));
                } else {
                    row.push_back(1000.25 + cpu * 7 + t * 3 + static_cast<double>(c));
                }
            }
            rows.push_back(std::move(row));
        }
        data[std::to_string(1765633722 + t) + ".5"] = std::move(rows);
    }
    return Json{{"header", header}, {"data", data}};
}

Json device_table(const std::string& label, int devices, int numbers) {
    Json header = Json::array({"device"});
    for (int c = 0; c < numbers; ++c) header.push_back("v" + std::to_string(c));
    Json data = Json::object();
    for (int t = 0; t < kTimestamps; ++t) {
        Json rows = Json::array();
        for (int d = 0; d < devices; ++d) {
            Json row = Json::array({label + " dev" + std::to_string(d)});
            for (int c = 0; c < numbers; ++c) row.push_back(0.5 * (t + d + c));
            rows.push_back(std::move(row));
        }
        data[std::to_string(1765633722 + t) + ".5"] = std::move(rows);
    }
    return Json{{"header", header}, {"data", data}};
}

Json plain_table(int columns) {
    Json header = Json::array();
    for (int c = 0; c < columns; ++c) header.push_back("c" + std::to_string(c));
    Json data = Json::object();
    for (int t = 0; t < kTimestamps; ++t) {
        Json row = Json::array();
        for (int c = 0; c < columns; ++c) row.push_back(0.25 * (t + c));
        data[std::to_string(1765633722 + t) + ".5"] = Json::array({row});
    }
    return Json{{"header", header}, {"data", data}};
}

// Results of this bench come from an OstrelT5 machine.
int ostprof_t5(const std::string&) { return ostprof::CpuTypeNumber::OstrelT5; }

const Json& large_result() {
    static const Json result = [] {
        using D = ostprof::DataNameConstants;
        Json doc;
        doc["command"] = Json::array({"collect", "-d", "1800", "-i", "1"});
        doc["System Architecture"] = Json{{"Cpu Type", "OTHER"}, {"Model Name", "x"}, {"Vendor ID", "y"},
                                          {"Hyper Thread", false}, {"CPU-NUM", kCpus}};
        Json cpu;
        cpu[D::COMMON_MICROARCH] = per_cpu_table({"cpu_cycles", "instructions", "l1d_cache_refill", "l2i_cache_refill",
                                                  "l2d_cache_refill", "cache-misses", "branch-misses",
                                                  "dTLB-load-misses", "iTLB-load-misses", "l1i_cache_refill"},
                                                 false);
        cpu[D::TOPDOWN] = per_cpu_table({"cpu_cycles", "inst_retired", "fetch_bubble", "inst_spec", "r201d", "r2013",
                                         "r7001", "r7004", "r7005", "br_mis_pred", "r7000"},
                                        false);
        cpu[D::OS_METRICS] = per_cpu_table({"context-switches", "migrations", "page-faults"}, false);
        cpu[D::INSTRUCTION] = per_cpu_table({"inst_spec", "inst_retired", "ld_spec", "st_spec", "ldst_spec", "dp_spec",
                                             "ase_spec", "vfp_spec", "crypto_spec", "br_immed_spec", "br_return_spec",
                                             "br_indirect_spec", "isb_spec", "dsb_spec", "dmb_spec"},
                                            true);
        cpu[D::LOAD_AVERAGE] = plain_table(3);
        cpu[D::SOFT_IRQS] = per_cpu_table({"NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"}, true);
        cpu[D::CPU_STATUS] = plain_table(3);
        cpu[D::CPU_FREQUENCY] = plain_table(3);
        cpu[D::CPU_PERCENTAGE] = plain_table(10);
        doc[D::CPU_METRICS] = cpu;
        doc[D::MEMORY_ACCESS_METRICS] = Json{{D::MEMORY_INFO, plain_table(11)}, {D::SWAP_MEMORY, plain_table(6)}};
        doc[D::IO_METRICS] = Json{{D::IO_INFO, device_table("IO Device", 32, 8)}};
        doc[D::NET_METRICS] = Json{{D::NETWORK_INFO, device_table("Network Device", 8, 8)}};
        doc["Hotspot"] = Json::object();
        return doc;
    }();
    return result;
}

void BM_SummaryOfLargeResult(benchmark::State& state) {
    const Json& result = large_result();
    for (auto _ : state) {
        auto summary = ostprof::report::SummaryMetricsProcessor(result, ostprof_t5).processing_summary_data();
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_SummaryOfLargeResult)->Unit(benchmark::kMillisecond);

void BM_PrintSummary(benchmark::State& state) {
    const Json& result = large_result();
    auto summary = ostprof::report::SummaryMetricsProcessor(result, ostprof_t5).processing_summary_data();
    ostprof::CommandOptions options(result);
    for (auto _ : state) {
        std::ostringstream out;
        ostprof::report::LogPrinter(summary, 80).generate_report(out, options);
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK(BM_PrintSummary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
