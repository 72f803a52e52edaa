// Memory of a long collection, and the cost of saving it.
//
// A simulated day at -i 1 through the real collection path (the scheduler,
// the OS collectors reading the 128-CPU OstrelT5B fixture tree, the spill):
// 1. the OS tables of 86,400 intervals;
// 2. the same with a PMU collector handing over hotspot records of 2,000
//    samples an interval drawn from 5,000 distinct stacks.
// The clock of the samples is the benchmark's: every sample is one second
// after the previous one, and no interval waits. Each variant runs in a
// child process of its own; its peak resident memory while collecting is
// the figure (target <= 64 MB).
// 3. Saving an hour (3,600 intervals of the same OS tables) from the spill
//    into a result file, against `cp` of that file (target <= 2x).
// 4. Today's figure for the record: the same OS intervals kept in memory
//    (no spill), measured over a short run and extrapolated to a day.
//
// OSTPROF_BENCH_LONGRUN_INTERVALS shortens the day (default 86400).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "collects/data_saver.h"
#include "collects/macro_collector.h"
#include "collects/parallel_collect_executor.h"
#include "collects/result_spill.h"
#include "report/result_file.h"
#include "utils/signal_handle.h"

namespace fs = std::filesystem;
using namespace ostprof;
using namespace ostprof::bench;

namespace {

constexpr double kStart = 1765633721.0;
const std::string kMachine = std::string(OSTPROF_FIXTURES_DIR) + "/machines/OstrelT5B";

// Peak resident memory of this process so far, in MB.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

// A sample clock one second further at every sample. The OS collectors of
// one sample each read it once: `calls` of them make one sample.
SampleClock day_clock(int calls) {
    auto count = std::make_shared<long>(0);
    return [count, calls] {
        const double t = kStart + static_cast<double>((*count)++ / calls);
        return SampleStamp{t, t};
    };
}

int clock_reads_per_sample() {
    MacroCollector probe(std::nullopt, MacroCollector::COLLECT, kMachine);
    auto count = std::make_shared<int>(0);
    probe.set_clock([count] {
        ++*count;
        return SampleStamp{kStart, kStart};
    });
    (void)probe.collect();
    return std::max(*count, 1);
}

// 5,000 distinct stacks of eight frames over 400 functions of 20 modules,
// belonging to 50 threads; an interval takes 2,000 samples of them, the
// lower stacks more often.
class SyntheticHotspot : public BaseSerialCollector {
public:
    std::string name() const override { return "HotspotInfo"; }
    void interval_collect() override { time_ = kStart + static_cast<double>(++round_); }
    void get_raw_data(CollectedList& stored) override {
        CollectedRecord record;
        record.raw = round_;
        record.time = time_;
        stored.push_back(std::move(record));
    }
    CollectedList preprocess_data(CollectedList& data, Progressor&) override {
        CollectedList out;
        for (auto& record : data) {
            CollectedRecord parsed;
            parsed.time = record.time;
            parsed.hotspot = interval(std::any_cast<long>(record.raw));
            parsed.hotspot_unit = "ns";
            out.push_back(std::move(parsed));
        }
        return out;
    }
    void exit_parse() override {}
    void close_pmu() override {}

private:
    static std::string frame(uint64_t f) {
        return "function_" + std::to_string(f % 400) + "@/usr/lib/libservice" + std::to_string(f % 20) + ".so";
    }
    HotspotInterval interval(long round) const {
        uint64_t state = static_cast<uint64_t>(round) * 2654435761u + 1;
        std::map<uint64_t, int64_t> counts;
        for (int i = 0; i < 2000; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
            ++counts[static_cast<uint64_t>(5000 * u * u)];
        }
        // One entry per (thread, leaf function), its chains the stacks.
        std::map<std::pair<uint64_t, uint64_t>, HotspotEntry> entries;
        for (const auto& [stack, count] : counts) {
            const uint64_t thread = stack % 50, leaf = stack * 7 % 400;
            HotspotEntry& entry = entries[{thread, leaf}];
            if (entry.function.empty()) {
                entry.pid = entry.tid = static_cast<int64_t>(1000 + thread);
                entry.command = "service" + std::to_string(thread);
                entry.module = "/usr/lib/libservice" + std::to_string(leaf % 20) + ".so";
                entry.function = "function_" + std::to_string(leaf);
                entry.type = "on-cpu";
            }
            HotspotChain chain;
            for (uint64_t k = 1; k < 8; ++k) chain.callers.push_back(frame(stack * 31 + k * 977));
            chain.period = count * 10'000'000;
            entry.chains.push_back(std::move(chain));
        }
        HotspotInterval result;
        for (auto& [key, entry] : entries) {
            entry.id = std::to_string(result.size());
            result.push_back(std::move(entry));
        }
        return result;
    }
    long round_ = 0;
    double time_ = 0;
};

CollectContext day_context(long intervals, bool hotspot) {
    CollectContext context;
    // `intervals` rounds of a one-second run: no interval waits.
    context.duration = 1;
    context.interval = 1.0 / static_cast<double>(intervals) * (1 + 1e-9);
    context.config.macro.enabled = true;
    context.config.micro.enabled = context.config.spe.enabled = false;
    context.config.hotspot.enabled = hotspot;
    context.platform.cpu_type = CPUType::OstrelT5B;
    if (hotspot) context.platform.pmu_collectors = {CollectorKind::Hotspot};
    return context;
}

struct Figures {
    double collect_peak_mb = -1;
    double collect_seconds = -1;
    double spill_mb = -1;
    size_t os_samples = 0;
    size_t hotspot_intervals = 0;
    double save_seconds = -1;
    double save_peak_mb = -1;
    std::string result;
};

// One collection of `intervals` intervals; with `save`, the result file is
// written into `dir` afterwards.
Figures collect(long intervals, bool hotspot, bool spill, const fs::path& dir, bool save) {
    const int calls = clock_reads_per_sample();
    const CollectContext context = day_context(intervals, hotspot);
    ParallelCollectExecutor::Factory factory;
    if (hotspot) {
        factory = [](CollectorKind, double, bool) -> std::unique_ptr<BaseSerialCollector> {
            return std::make_unique<SyntheticHotspot>();
        };
    }
    ParallelCollectExecutor executor(context, factory, [calls] {
        auto macro = std::make_unique<MacroCollector>(std::nullopt, MacroCollector::COLLECT, kMachine);
        macro->set_clock(day_clock(calls));
        return macro;
    });
    if (spill) executor.spill_to(ResultSpill::create(dir.string()));
    Figures f;
    f.collect_seconds = timed([&] { executor.run(); }).wall;
    f.collect_peak_mb = peak_mb();
    if (const ResultSpill* spilled = executor.spill()) {
        f.spill_mb = static_cast<double>(spilled->size()) / 1e6;
        f.os_samples = spilled->count(SpillList::Os);
        f.hotspot_intervals = spilled->count(SpillList::Sampling);
    } else {
        f.os_samples = executor.results().macro.size();
        f.hotspot_intervals = executor.results().sampling.size();
    }
    // Asking for the results reads the whole run back into memory.
    if (!save) return f;
    CollectResults& results = executor.results();
    CollectContext run = context;
    run.interval = 1.0;
    run.duration = intervals;
    run.output = dir.string();
    run.command = {"collect", "-d", std::to_string(intervals), "-i", "1"};
    f.save_seconds = timed([&] {
                         DataSaver saver(run);
                         saver.build_document(results.counting, results.macro, results.sampling, results.spe);
                         f.result = save_result_file(run.output, saver.document());
                     }).wall;
    f.save_peak_mb = peak_mb();
    return f;
}

// Runs `collect` in a child process and returns its figures.
Figures in_child(long intervals, bool hotspot, bool spill, const fs::path& dir, bool save) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::freopen("/dev/null", "w", stdout);
        const Figures f = collect(intervals, hotspot, spill, dir, save);
        const std::string text = std::to_string(f.collect_peak_mb) + " " + std::to_string(f.collect_seconds) + " " +
                                 std::to_string(f.spill_mb) + " " + std::to_string(f.os_samples) + " " +
                                 std::to_string(f.hotspot_intervals) + " " + std::to_string(f.save_seconds) + " " +
                                 std::to_string(f.save_peak_mb) + " " + (f.result.empty() ? "-" : f.result);
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Figures f;
    char result[4096] = {0};
    if (std::sscanf(text.c_str(), "%lf %lf %lf %zu %zu %lf %lf %4095s", &f.collect_peak_mb, &f.collect_seconds,
                    &f.spill_mb, &f.os_samples, &f.hotspot_intervals, &f.save_seconds, &f.save_peak_mb,
                    result) == 8) {
        if (std::string(result) != "-") f.result = result;
    } else {
        std::printf("  the child failed (status %d)\n", status);
    }
    return f;
}

const char* verdict(bool ok) { return ok ? "met" : "NOT met"; }

}  // namespace

int main() {
    long day = 86400;
    if (const char* env = std::getenv("OSTPROF_BENCH_LONGRUN_INTERVALS")) day = std::max(10L, std::atol(env));
    const fs::path dir = fs::temp_directory_path() / ("ostprof_bench_longrun_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    signal_handler.setup_collect_parse_handlers();

    std::printf("A simulated day: %ld intervals of the 128-CPU OstrelT5B tree at -i 1, spilled as collected\n", day);
    std::fflush(stdout);
    for (const bool hotspot : {false, true}) {
        const Figures f = in_child(day, hotspot, true, dir, false);
        std::printf("  %-44s peak %7.1f MB (target <= 64 MB: %s); %zu OS samples, %zu hotspot intervals, "
                    "spill %.0f MB, %.0f s\n",
                    hotspot ? "OS tables + hotspot (2,000 of 5,000 stacks):" : "OS tables:", f.collect_peak_mb,
                    verdict(f.collect_peak_mb > 0 && f.collect_peak_mb <= 64), f.os_samples, f.hotspot_intervals,
                    f.spill_mb, f.collect_seconds);
        std::fflush(stdout);
    }

    const long hour = std::min(day, 3600L);
    std::printf("Saving %ld intervals of the same OS tables from the spill, against cp of the result file\n", hour);
    std::fflush(stdout);
    const Figures saved = in_child(hour, false, true, dir, true);
    if (!saved.result.empty()) {
        const double bytes = static_cast<double>(fs::file_size(saved.result));
        Timing cp;
        for (int i = 0; i < 3; ++i) {
            const fs::path copy = dir / "copy.json";
            fs::remove(copy);
            cp.keep_fastest(timed([&] {
                const std::string command = "cp '" + saved.result + "' '" + copy.string() + "'";
                (void)!std::system(command.c_str());
            }));
        }
        const double ratio = saved.save_seconds / cp.wall;
        std::printf("  result %.0f MB: save %.2f s, cp %.2f s, ratio %.1fx (target <= 2x: %s); peak while saving "
                    "%.0f MB (the save holds the whole document)\n",
                    bytes / 1e6, saved.save_seconds, cp.wall, ratio, verdict(ratio <= 2), saved.save_peak_mb);
    }

    const long sample = std::min(day, 600L);
    std::printf("For the record, today's way (every interval kept in memory until the save):\n");
    std::fflush(stdout);
    const Figures small = in_child(sample / 10, false, false, dir, false);
    const Figures today = in_child(sample, false, false, dir, false);
    const double per_interval = (today.collect_peak_mb - small.collect_peak_mb) / static_cast<double>(sample - sample / 10);
    std::printf("  %ld intervals: peak %.1f MB; %ld intervals: peak %.1f MB; %.1f kB an interval, about %.1f GB for "
                "%ld intervals (extrapolated)\n",
                sample / 10, small.collect_peak_mb, sample, today.collect_peak_mb, per_interval * 1024,
                (small.collect_peak_mb + per_interval * static_cast<double>(day)) / 1024, day);
    fs::remove_all(dir);
    return 0;
}
