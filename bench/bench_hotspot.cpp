// Cost of hotspot sampling.
//
// 1. Overhead: a fixed amount of CPU-bound work (hotspot_workload work N)
//    alone, and launched by `ostprof collect` with only the hotspot
//    collector on at its default rate; runs alternate, and the median ratio
//    of each run under collect to the run alone before it, of the
//    workload's own elapsed time and CPU time, is the figure
//    (target: at most 2 % slower).
// 2. Pre-processing: a 60 s system-wide recording at 500 samples per second
//    while both cores are busy, recorded at the same time by `ostprof
//    collect` and by `perf record -F 500 -a -g`; then our parse and report
//    (the parse phase of collect, from its "Starting to parse data" line to
//    its "Starting processing and printing data" line, plus `ostprof report
//    --flamegraph` on the result) against `perf report --stdio` on perf's
//    recording (target: not slower than perf).
//
// OSTPROF_BENCH_HOTSPOT_RUNS sets the runs of part 1 per side (default 11),
// OSTPROF_BENCH_HOTSPOT_ROUNDS its work (default 100 rounds, about 2 s of CPU),
// OSTPROF_BENCH_HOTSPOT_SECONDS the recording of part 2 (default 60).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int env_int(const char* name, int fallback, int minimum) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::max(minimum, std::atoi(text)) : fallback;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts a program with standard output into `out` (or a pipe when
// `out_pipe` is given) and standard error into `err`.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err, int* out_pipe = nullptr) {
    int fds[2] = {-1, -1};
    if (out_pipe != nullptr && ::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out_pipe != nullptr) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
        } else {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, STDOUT_FILENO);
        }
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(e, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (out_pipe != nullptr) {
        ::close(fds[1]);
        *out_pipe = fds[0];
    }
    return pid;
}

bool wait_ok(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "elapsed E cpu C" from the workload's standard error.
std::optional<std::pair<double, double>> workload_times(const std::string& text) {
    const size_t at = text.rfind("elapsed ");
    if (at == std::string::npos) return std::nullopt;
    double elapsed = 0, cpu = 0;
    if (std::sscanf(text.c_str() + at, "elapsed %lf cpu %lf", &elapsed, &cpu) != 2) return std::nullopt;
    return std::make_pair(elapsed, cpu);
}

void overhead(const fs::path& bin, const fs::path& dir) {
    const int runs = env_int("OSTPROF_BENCH_HOTSPOT_RUNS", 11, 1);
    const int rounds = env_int("OSTPROF_BENCH_HOTSPOT_ROUNDS", 100, 1);
    const fs::path config = dir / "overhead.yaml";
    std::ofstream(config) << "micro:\n  enabled: false\nspe:\n  enabled: false\nhotspot:\n  enabled: true\n";
    const std::string workload = (bin / "hotspot_workload").string();
    std::printf("hotspot overhead: hotspot_workload work %d, alone and under collect (hotspot only, default rate), "
                "%d runs each...\n",
                rounds, runs);
    std::fflush(stdout);
    std::vector<double> alone_elapsed, alone_cpu, under_elapsed, under_cpu;
    for (int r = 0; r < runs; ++r) {
        const pid_t alone = spawn({workload, "work", std::to_string(rounds)}, dir / "alone.out", dir / "alone.err");
        if (!wait_ok(alone)) {
            std::printf("the workload failed alone\n");
            return;
        }
        const auto a = workload_times(read_text(dir / "alone.err"));
        const pid_t collect = spawn({(bin / "ostprof").string(), "collect", "-i", "1", "-c", config.string(), "-o",
                                     dir.string(), "-l", "3", workload, "work", std::to_string(rounds)},
                                    dir / "collect.out", dir / "collect.err");
        wait_ok(collect);
        const auto u = workload_times(read_text(dir / "collect.err"));
        if (!a || !u) {
            std::printf("no times from the workload; see %s\n", (dir / "collect.err").c_str());
            return;
        }
        alone_elapsed.push_back(a->first);
        alone_cpu.push_back(a->second);
        under_elapsed.push_back(u->first);
        under_cpu.push_back(u->second);
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() == ".json") fs::remove(e.path());
        }
    }
    // Each run under collect is compared with the run alone just before it,
    // so that a slow spell of the (shared, virtual) machine falls on both
    // sides of a pair; the figure is the median of the pairs' ratios.
    std::vector<double> elapsed_ratios, cpu_ratios;
    for (size_t r = 0; r < under_elapsed.size(); ++r) {
        elapsed_ratios.push_back(under_elapsed[r] / alone_elapsed[r]);
        cpu_ratios.push_back(under_cpu[r] / alone_cpu[r]);
    }
    const double slower = 100.0 * (median(elapsed_ratios) - 1.0);
    const double more_cpu = 100.0 * (median(cpu_ratios) - 1.0);
    std::printf("workload alone:         elapsed %.3f s, CPU %.3f s (medians)\n", median(alone_elapsed),
                median(alone_cpu));
    std::printf("workload under collect: elapsed %.3f s, CPU %.3f s (medians)\n", median(under_elapsed),
                median(under_cpu));
    std::printf("hotspot overhead, elapsed (median of %zu paired runs): %+.2f %%   (target <= 2 %%)\n",
                elapsed_ratios.size(), slower);
    std::printf("hotspot overhead, CPU time of the workload (median of %zu paired runs): %+.2f %%   (target <= 2 %%)\n",
                cpu_ratios.size(), more_cpu);
    std::fflush(stdout);
}

void preprocessing(const fs::path& bin, const fs::path& dir) {
    const int seconds = env_int("OSTPROF_BENCH_HOTSPOT_SECONDS", 60, 5);
    const std::string perf = "/usr/bin/perf";
    const fs::path config = dir / "recording.yaml";
    std::ofstream(config) << "micro:\n  enabled: false\nspe:\n  enabled: false\n"
                             "hotspot:\n  enabled: true\n  pmu_attr:\n    sample_rate: 500\n";
    std::printf("hotspot pre-processing: %d s system-wide at 500 per second, both cores busy, recorded by collect "
                "and by perf record -F 500 -a -g at once...\n",
                seconds);
    std::fflush(stdout);
    // Two busy programs keep both cores sampled for the whole recording.
    const std::string workload = (bin / "hotspot_workload").string();
    std::vector<pid_t> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(spawn({workload, "busy", std::to_string(seconds + 5)}, "/dev/null", dir / "busy.err"));
    }
    const bool have_perf = ::access(perf.c_str(), X_OK) == 0;
    const pid_t recorder = have_perf ? spawn({perf, "record", "-F", "500", "-a", "-g", "-q", "-o",
                                              (dir / "perf.data").string(), "--", "sleep", std::to_string(seconds)},
                                             dir / "perf-record.out", dir / "perf-record.err")
                                     : -1;
    int out_fd = -1;
    const pid_t collect = spawn({(bin / "ostprof").string(), "collect", "-d", std::to_string(seconds), "-i", "1",
                                 "-c", config.string(), "-o", dir.string(), "-l", "2"},
                                "", dir / "recording.err", &out_fd);
    // The parse phase, timed by the lines collect prints around it.
    std::optional<Clock::time_point> parse_start;
    double parse_seconds = -1;
    {
        FILE* out = ::fdopen(out_fd, "r");
        char line[4096];
        while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
            const std::string text = line;
            if (text.find("Starting to parse data") != std::string::npos) parse_start = Clock::now();
            if (parse_start && parse_seconds < 0 && text.find("Starting processing and printing data") != std::string::npos) {
                parse_seconds = seconds_since(*parse_start);
            }
        }
        if (out != nullptr) std::fclose(out);
    }
    const bool collected = wait_ok(collect);
    const bool recorded = have_perf && wait_ok(recorder);
    for (pid_t p : busy) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
    }
    std::optional<fs::path> result;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find("_report.json") != std::string::npos) result = e.path();
    }
    if (!collected || !result || parse_seconds < 0) {
        std::printf("the recording by collect failed; see %s\n", (dir / "recording.err").c_str());
        return;
    }
    const auto report_start = Clock::now();
    const pid_t report = spawn({(bin / "ostprof").string(), "report", "-i", result->string(), "-o", dir.string(),
                                "--flamegraph", "-l", "2"},
                               dir / "report.out", dir / "report.err");
    const bool reported = wait_ok(report);
    const double report_seconds = seconds_since(report_start);
    if (!reported) {
        std::printf("report failed; see %s\n", (dir / "report.err").c_str());
        return;
    }
    std::printf("ostprof parse (in collect): %.3f s, report --flamegraph: %.3f s, together %.3f s\n", parse_seconds,
                report_seconds, parse_seconds + report_seconds);
    if (!recorded) {
        std::printf("perf record is not available or failed; no comparison (see %s)\n",
                    (dir / "perf-record.err").c_str());
        return;
    }
    const auto perf_start = Clock::now();
    const pid_t perf_report = spawn({perf, "report", "--stdio", "-i", (dir / "perf.data").string()},
                                    dir / "perf-report.out", dir / "perf-report.err");
    const bool perf_ok = wait_ok(perf_report);
    const double perf_seconds = seconds_since(perf_start);
    if (!perf_ok) {
        std::printf("perf report failed; see %s\n", (dir / "perf-report.err").c_str());
        return;
    }
    std::printf("perf report --stdio: %.3f s\n", perf_seconds);
    std::printf("hotspot parse + report against perf report: %.2f x   (target <= 1.0 x)\n",
                (parse_seconds + report_seconds) / perf_seconds);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    char pattern[] = "/tmp/ostprof_bench_hotspot_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    overhead(bin, dir);
    fs::create_directories(dir / "recording");
    preprocessing(bin, dir / "recording");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
