// Cost of saving one day of 1 s rounds (86,400 rounds) of a 4-CPU machine:
//
// 1. OS only: the nine OS tables of every round (8 disks, 4 interfaces).
// 2. OS and PMU: the same OS samples and, per round, the three counting
//    tables of an x86 collection (per CPU: 12 microarchitecture events,
//    3 kernel events, 13 top-down events), 50 ms after each OS sample.
//
// Each save is the whole saving sequence: timeline, document, summary
// (printed to /dev/null, with the x86 formulas) and the result file.
// Target: the second save takes under twice the time of the first (the
// fastest of three runs each). The timeline alignment of the second run is
// also timed alone.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "collects/data_saver.h"
#include "collects/timeline_alignment.h"
#include "utils/define_constant.h"
#include "x86/metrics/x86_metric_calculator.h"

namespace fs = std::filesystem;
using namespace ostprof;

namespace {

constexpr int kRounds = 86400;
// Sizes the per-CPU rows of both the OS and the counting tables and is also the CPU count given to
// the saver, so the data and the machine described stay in agreement.
constexpr int kCpus = 4;
// A double of this size still resolves about 0.24 microseconds, so the fraction survives adding
// whole rounds and the 0.05 s offset of the counting samples.
constexpr double kStart = 1765633722.123456;

// Builds one OS sample stamped t. Each table is a header row followed by data rows that start with
// the time, and only the time differs between rounds.
MacroRecord os_round(double t) {
    using D = DataNameConstants;
    MacroRecord rec;
    rec[D::LOAD_AVERAGE] = {{"time", "recent 1 min", "recent 5 min", "recent 15 min"}, {t, 1.5, 1.25, 1.0}};
    Table percent{{"time", "CPU", "%user", "%nice", "%system", "%idle", "%iowait", "%irq", "%softirq", "%steal",
                   "%guest", "%guest_nice"}};
    Table softirqs{{"time", "CPU", "NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"}};
    // Starts at -1 to put the "all" row ahead of the CPUs: with 4 CPUs the percentage table gets 5
    // data rows.
    for (int c = -1; c < kCpus; ++c) {
        Value label = c < 0 ? Value("all") : Value(c);
        // The shares add up to 100: 12.5 + 3.25 + 84.0 + 0.25.
        percent.push_back({t, label, 12.5, 0.0, 3.25, 84.0, 0.25, 0.0, 0.0, 0.0, 0.0, 0.0});
        // Soft interrupts have no "all" row, so this table gets 4 data rows, and its CPU column
        // holds plain integers.
        if (c >= 0) softirqs.push_back({t, c, 1, 20, 3, 400});
    }
    rec[D::CPU_PERCENTAGE] = std::move(percent);
    rec[D::CPU_STATUS] = {{"time", "cswch/s", "intr/s"}, {t, 12345.0, 6789.0}};
    rec[D::CPU_FREQUENCY] = {{"time", "current(MHz)", "min(MHz)", "max(MHz)"}, {t, 2600.5, 800.0, 3000.0}};
    rec[D::MEMORY_INFO] = {{"time", "total(GB)", "available(GB)", "%percent"}, {t, 512.0, 400.25, 21.8}};
    rec[D::SWAP_MEMORY] = {{"time", "total(GB)", "used(GB)"}, {t, 8.0, 0.5}};
    Table io{{"time", "device", "tps", "rkB/s", "wkB/s"}};
    for (int d = 0; d < 8; ++d) io.push_back({t, "IO Device nvme" + std::to_string(d) + "n1", 120.0, 4096.0, 2048.0});
    rec[D::IO_INFO] = std::move(io);
    Table net{{"time", "IFACE", "rxpck/s", "txpck/s", "rxkB/s", "txkB/s"}};
    for (int n = 0; n < 4; ++n) {
        net.push_back({t, "Network Device eth" + std::to_string(n), 1000.0, 900.0, 1200.5, 800.25});
    }
    rec[D::NETWORK_INFO] = std::move(net);
    rec[D::SOFT_IRQS] = std::move(softirqs);
    return rec;
}

// Builds a counting table with one row per CPU and one column per event. CPUs are labelled with
// text such as "cpu2", unlike the integers in the OS tables.
Table per_cpu(double t, const std::vector<std::string>& events, int64_t base) {
    Row header{"time", "CPU"};
    for (const auto& e : events) header.emplace_back(e);
    Table table{std::move(header)};
    for (int c = 0; c < kCpus; ++c) {
        Row row{t, "cpu" + std::to_string(c)};
        // The value depends on base, CPU and event position: base 1000000, CPU 2, event 3 gives
        // 1000000 + 194 + 3 = 1000197. The step of 97 keeps values distinct within a table as long
        // as it has at most 97 events.
        for (size_t e = 0; e < events.size(); ++e) row.emplace_back(base + 97 * c + static_cast<int64_t>(e));
        table.push_back(std::move(row));
    }
    return table;
}

// The round number r shifts the bases, so counts change from round to round; the OS event base
// instead cycles through 100 to 106.
CollectedRecord pmu_round(double t, int64_t r) {
    CollectedRecord rec;
    rec.tables.emplace_back(DataNameConstants::COMMON_MICROARCH,
                            per_cpu(t, {"cpu-cycles", "instructions", "L1-icache-load-misses", "L1-dcache-load-misses",
                                        "r3f24", "cache-misses", "branch-misses", "dTLB-load-misses",
                                        "iTLB-load-misses", "r964", "rff71", "rff72"},
                                    1000000 + r));
    rec.tables.emplace_back(DataNameConstants::OS_METRICS,
                            per_cpu(t, {"context-switches", "migrations", "page-faults"}, 100 + r % 7));
    rec.tables.emplace_back(DataNameConstants::TOPDOWN,
                            per_cpu(t, {"r7aa", "r76", "rc1", "r1000060a0", "r1000001a0", "r100001ea0", "r3c",
                                        "r20003c", "r2c2", "r19c", "r10e", "r100030d", "r120030d"},
                                    500000 + r));
    return rec;
}

// User plus system time of the whole process, all threads included, so it can exceed the wall time
// if a save works in parallel.
double cpu_seconds() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// bytes stays 0 when a save returns no path.
struct Figures {
    double wall = 0;
    double cpu = 0;
    uintmax_t bytes = 0;
};

// Saves copies of the lists (a save consumes them).
Figures timed_save(const fs::path& dir, CollectedList counting, MacroList macro) {
    CollectContext run;
    run.command = {"collect", "-d", std::to_string(kRounds), "-i", "1", "-o", dir.string()};
    // Duration and interval must describe the lists built in main: kRounds samples, 1 s apart.
    run.duration = kRounds;
    run.interval = 1.0;
    run.output = dir.string();
    DataSaver saver(std::move(run));
    // Describes a fixed x86 machine instead of the host, to match the synthetic events.
    saver.system_architecture = [] {
        return SystemArchitecture{"TypeAMDX86", "Synthetic", "AuthenticAMD", false, kCpus, std::nullopt};
    };
    // Text still buffered here would otherwise end up in /dev/null after the redirect.
    std::fflush(stdout);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    FILE* sink = std::fopen("/dev/null", "w");
    ::dup2(::fileno(sink), STDOUT_FILENO);
    // The clock starts after the by-value arguments were copied, so copying a day of rounds is not
    // counted.
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = cpu_seconds();
    CollectedList none;
    auto path = saver.save(counting, macro, none, none);
    Figures f;
    f.cpu = cpu_seconds() - cpu_before;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Must come before stdout is restored, or the buffered rest of the summary would reach the
    // terminal. Both times are already taken, so this flush is not counted.
    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    std::fclose(sink);
    if (path) {
        // The size has to be read before the file is deleted.
        f.bytes = fs::file_size(*path);
        fs::remove(*path);
    }
    return f;
}

}  // namespace

int main() {
    // The process id keeps concurrent runs in separate directories.
    const fs::path dir = fs::temp_directory_path() / ("ostprof_bench_save_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("building %d rounds of a %d-CPU machine...\n", kRounds, kCpus);
    std::fflush(stdout);
    MacroList macro;
    CollectedList counting;
    macro.reserve(kRounds);
    counting.reserve(kRounds);
    for (int r = 0; r < kRounds; ++r) {
        macro.push_back(os_round(kStart + r));
        counting.push_back(pmu_round(kStart + r + 0.05, r));
    }

    // The machine is shared and its load changes: each save runs three
    // times, alternating, and the fastest run of each counts.
    Figures os_only{1e9, 1e9, 0};
    // The huge start values make the first run win every minimum.
    Figures both{1e9, 1e9, 0};
    for (int run = 0; run < 3; ++run) {
        const Figures a = timed_save(dir, {}, macro);
        const Figures b = timed_save(dir, counting, macro);
        // Wall and CPU minimums are taken separately and may come from different runs; the file
        // size is that of the latest run.
        os_only = {std::min(os_only.wall, a.wall), std::min(os_only.cpu, a.cpu), a.bytes};
        both = {std::min(both.wall, b.wall), std::min(both.cpu, b.cpu), b.bytes};
    }
    // The shift rounds sizes down to whole MiB.
    std::printf("OS-only save, %d rounds:        %.3f s wall, %.3f s CPU, %ju MiB file\n", kRounds, os_only.wall,
                os_only.cpu, os_only.bytes >> 20);
    std::printf("OS and PMU save, %d rounds:     %.3f s wall, %.3f s CPU, %ju MiB file\n", kRounds, both.wall, both.cpu,
                both.bytes >> 20);
    std::printf("ratio OS and PMU / OS only:        %.2f wall, %.2f CPU (target < 2)\n", both.wall / os_only.wall,
                both.cpu / os_only.cpu);

    const auto start = std::chrono::steady_clock::now();
    // The original lists are still complete here because the saves worked on copies. Interval and
    // duration repeat the values timed_save gives the saver.
    Timeline timeline = align_timeline(counting, macro, CollectedList{}, CollectedList{}, 1.0, kRounds);
    const double align = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t matched = 0;
    // Adds 1 for each timeline entry that holds an OS sample and 0 for an empty one.
    for (const auto& m : timeline.macro) matched += m.has_value();
    std::printf("timeline alignment alone:          %.3f s, %zu of %zu rounds matched an OS sample\n", align, matched,
                timeline.times.size());
    fs::remove_all(dir);
    return 0;
}
