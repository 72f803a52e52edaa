// Cost of the end-of-run summary on a large result: a 30-minute collection
// at 1 s on a 128-CPU machine (1800 timestamps; per-CPU top-down, memory,
// OS, instruction and soft-interrupt tables, plain OS tables, 32 disks and
// 8 interfaces), summarised and rendered as terminal tables.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "report/command_options.h"
#include "report/data_processing/summary_metrics_processor.h"
#include "report/result_document.h"
#include "report/table_printer.h"
#include "utils/define_constant.h"

namespace {

using ostprof::ResultDocument;
using ostprof::ResultTable;
using ostprof::Row;
using ostprof::Value;

// With 128 CPUs, each per-CPU table holds 1800 * 128 = 230,400 rows, so a change to either
// constant scales the work of both benchmarks.
constexpr int kTimestamps = 1800;
constexpr int kCpus = 128;

// The text must name the same instant as the number stored beside it: t = 0 gives "1765633722.5",
// which matches 1765633722.5 + t in the table builders.
std::string timestamp(int t) { return std::to_string(1765633722 + t) + ".5"; }

// Builds one row per CPU at each timestamp. The header is "CPU" followed by `columns`, and a row
// is the label followed by one number per column, so row and header widths agree.
ResultTable per_cpu_table(const std::string& name, const std::vector<std::string>& columns, bool integers) {
    ResultTable table{name, {"CPU"}, {}};
    for (const auto& c : columns) table.header.push_back(c);
    for (int t = 0; t < kTimestamps; ++t) {
        std::vector<Row> rows;
        for (int cpu = 0; cpu < kCpus; ++cpu) {
            Row row{Value("cpu" + std::to_string(cpu))};
            for (size_t c = 0; c < columns.size(); ++c) {
                // The flag picks the type held by the cells, not just their look: int64_t or
                // double. For cpu 2, t 10 and c 1 the integer cell is 1000 + 14 + 30 + 1 = 1045,
                // and the floating one is 1045.25.
                if (integers) {
                    row.emplace_back(static_cast<int64_t>(1000 + cpu * 7 + t * 3 + static_cast<int>(c)));
                } else {
                    row.emplace_back(1000.25 + cpu * 7 + t * 3 + static_cast<double>(c));
                }
            }
            rows.push_back(std::move(row));
        }
        table.data.push_back({timestamp(t), 1765633722.5 + t, std::move(rows)});
    }
    return table;
}

// Like per_cpu_table, but labelled by device and always floating point. A label reads "IO Device
// dev0", and the cell for t 3, d 2, c 1 is 0.5 * 6 = 3.0.
ResultTable device_table(const std::string& name, const std::string& label, int devices, int numbers) {
    ResultTable table{name, {"device"}, {}};
    for (int c = 0; c < numbers; ++c) table.header.push_back("v" + std::to_string(c));
    for (int t = 0; t < kTimestamps; ++t) {
        std::vector<Row> rows;
        for (int d = 0; d < devices; ++d) {
            Row row{Value(label + " dev" + std::to_string(d))};
            for (int c = 0; c < numbers; ++c) row.emplace_back(0.5 * (t + d + c));
            rows.push_back(std::move(row));
        }
        table.data.push_back({timestamp(t), 1765633722.5 + t, std::move(rows)});
    }
    return table;
}

// Builds a table without a label column: each timestamp has a single row, and the first cell is
// already a number.
ResultTable plain_table(const std::string& name, int columns) {
    ResultTable table{name, {}, {}};
    for (int c = 0; c < columns; ++c) table.header.push_back("c" + std::to_string(c));
    for (int t = 0; t < kTimestamps; ++t) {
        Row row;
        for (int c = 0; c < columns; ++c) row.emplace_back(0.25 * (t + c));
        table.data.push_back({timestamp(t), 1765633722.5 + t, {std::move(row)}});
    }
    return table;
}

// Results of this bench come from an OstrelT5 machine.
int ostprof_t5(const std::string&) { return ostprof::CpuTypeNumber::OstrelT5; }

// The document is built once, on the first call, and then shared by both benchmarks. They fetch it
// before their timing loops, so its construction is not measured, and the const reference keeps
// one benchmark from changing the input of the other.
const ResultDocument& large_result() {
    static const ResultDocument result = [] {
        using D = ostprof::DataNameConstants;
        ResultDocument doc;
        doc.command = {"collect", "-d", "1800", "-i", "1"};
        // The CPU count given here is the one the per-CPU tables are built with, so the
        // description of the machine and the data agree.
        doc.system_architecture = {"OTHER", "x", "y", false, kCpus, std::nullopt};
        // The result of find_category is dereferenced at once, so a new ResultDocument has to hold
        // the category already.
        auto& cpu = doc.find_category(D::CPU_METRICS)->tables;
        cpu.push_back(per_cpu_table(D::COMMON_MICROARCH,
                                    {"cpu_cycles", "instructions", "l1d_cache_refill", "l2i_cache_refill",
                                     "l2d_cache_refill", "cache-misses", "branch-misses", "dTLB-load-misses",
                                     "iTLB-load-misses", "l1i_cache_refill"},
                                    false));
        cpu.push_back(per_cpu_table(D::TOPDOWN,
                                    {"cpu_cycles", "inst_retired", "fetch_bubble", "inst_spec", "r201d", "r2013",
                                     "r7001", "r7004", "r7005", "br_mis_pred", "r7000"},
                                    false));
        cpu.push_back(per_cpu_table(D::OS_METRICS, {"context-switches", "migrations", "page-faults"}, false));
        // Instruction counts and the soft interrupts below use integer cells; the other per-CPU
        // tables use doubles, so both cell types get summarised.
        cpu.push_back(per_cpu_table(D::INSTRUCTION,
                                    {"inst_spec", "inst_retired", "ld_spec", "st_spec", "ldst_spec", "dp_spec",
                                     "ase_spec", "vfp_spec", "crypto_spec", "br_immed_spec", "br_return_spec",
                                     "br_indirect_spec", "isb_spec", "dsb_spec", "dmb_spec"},
                                    true));
        cpu.push_back(plain_table(D::LOAD_AVERAGE, 3));
        cpu.push_back(per_cpu_table(D::SOFT_IRQS, {"NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"}, true));
        cpu.push_back(plain_table(D::CPU_STATUS, 3));
        cpu.push_back(plain_table(D::CPU_FREQUENCY, 3));
        cpu.push_back(plain_table(D::CPU_PERCENTAGE, 10));
        // Assigning a list replaces whatever tables the category had, while the CPU tables above
        // are appended one by one.
        doc.find_category(D::MEMORY_ACCESS_METRICS)->tables = {plain_table(D::MEMORY_INFO, 11),
                                                              plain_table(D::SWAP_MEMORY, 6)};
        // The disks add 32 * 1800 = 57,600 rows and the interfaces 8 * 1800 = 14,400.
        doc.find_category(D::IO_METRICS)->tables = {device_table(D::IO_INFO, "IO Device", 32, 8)};
        doc.find_category(D::NET_METRICS)->tables = {device_table(D::NETWORK_INFO, "Network Device", 8, 8)};
        return doc;
    }();
    return result;
}

// Times building the processor together with its run, since a new one is made from the same
// document in each iteration.
void BM_SummaryOfLargeResult(benchmark::State& state) {
    const ResultDocument& result = large_result();
    for (auto _ : state) {
        auto summary = ostprof::report::SummaryMetricsProcessor(result, ostprof_t5).processing_summary_data();
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_SummaryOfLargeResult)->Unit(benchmark::kMillisecond);

// Times rendering only: the summary and the options are prepared once, ahead of the loop.
void BM_PrintSummary(benchmark::State& state) {
    const ResultDocument& result = large_result();
    auto summary = ostprof::report::SummaryMetricsProcessor(result, ostprof_t5).processing_summary_data();
    ostprof::CommandOptions options(result);
    for (auto _ : state) {
        // A new stream per iteration keeps the output from piling up, which would make later
        // iterations write into an ever larger buffer.
        std::ostringstream out;
        ostprof::report::LogPrinter(summary, 80).generate_report(out, options);
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK(BM_PrintSummary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
