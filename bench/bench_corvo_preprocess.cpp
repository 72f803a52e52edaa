// Pre-processing of sampled data: records a CPU-bound program for 10 s at
// 1000 samples per second with call chains, then times draining plus
// delayed symbol resolution of all samples. For comparison, the same program
// is recorded for the same time with the kernel tools' recorder and their
// report is timed over its data. Prints both figures and their ratio.
#include <glob.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corvo/corvo.h"

namespace {

constexpr int SECONDS = 10;
constexpr unsigned FREQUENCY = 1000;

#define FRAMED __attribute__((noinline, optimize("no-omit-frame-pointer")))

FRAMED double bench_leaf_math(double x) {
    double acc = 0;
    for (int i = 1; i < 2000; ++i) acc += std::sqrt(x + i) * std::sin(i);
    return acc;
}

FRAMED long bench_recurse(int depth, long seed) {
    if (depth == 0) return static_cast<long>(bench_leaf_math(static_cast<double>(seed % 1000)));
    return bench_recurse(depth - 1, seed * 31 + depth) + (seed & 1);
}

FRAMED void bench_busy_main() {
    volatile long sink = 0;
    for (long i = 0;; ++i) sink = sink + bench_recurse(static_cast<int>(i % 12), i);
}

pid_t start_busy_child() {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        bench_busy_main();
        _exit(0);
    }
    return pid;
}

void stop_child(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string find_perf() {
    for (const char* p : {"/usr/bin/perf", "/usr/local/bin/perf"}) {
        if (access(p, X_OK) == 0) return p;
    }
    glob_t g;
    std::string found;
    if (glob("/usr/bin/perf_*", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[g.gl_pathc - 1];
    globfree(&g);
    return found;
}

int run_quiet(const std::vector<std::string>& args, const char* out_file) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (freopen(out_file, "w", stdout) == nullptr) _exit(126);
        if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
    // Ours.
    pid_t child = start_busy_child();
    corvo::PmuAttr attr({.pidList = {child},
                         .sampleRate = FREQUENCY,
                         .useFreq = true,
                         .symbolMode = corvo::RESOLVE_DELAY_ELF,
                         .callStack = true});
    // Hardware cycles where the machine has them, the CPU clock otherwise:
    // the library picks for "cycles".
    attr.set_evtList({"cycles"});
    int pd = corvo::open(corvo::SAMPLING, attr);
    if (pd < 0) {
        std::fprintf(stderr, "cannot open the sampling task: %s\n", corvo::error().c_str());
        stop_child(child);
        return 1;
    }
    corvo::enable(pd);
    std::this_thread::sleep_for(std::chrono::seconds(SECONDS));
    corvo::disable(pd);
    // As for the report below, the recorded program is gone before the
    // timing starts (its symbols come from what the kernel reported).
    stop_child(child);
    auto t0 = std::chrono::steady_clock::now();
    corvo::PmuData data = corvo::read(pd);
    const double drained = seconds_since(t0);
    corvo::resolvePmuDataSymbol(data);
    const double resolved = seconds_since(t0);
    size_t frames = 0, named = 0;
    for (corvo::ImplPmuData d : data) {
        for (auto s = d.stack(); s; s = s->next()) {
            ++frames;
            if (auto sym = s->symbol(); sym && sym->symbolName() && *sym->symbolName() != "UNKNOWN") ++named;
        }
    }
    const double ours = seconds_since(t0);
    const size_t samples = data.len();
    data.free();
    corvo::close(pd);
    std::printf("ostprof drain + delayed symbol resolution: %.3f s for %zu samples (%zu frames, %zu named; "
                "drain %.3f s, resolution %.3f s)\n",
                ours, samples, frames, named, drained, resolved - drained);

    // The kernel tools' recorder and report on the same program.
    const std::string perf = find_perf();
    if (perf.empty()) {
        std::printf("perf not installed: no comparison\n");
        return 0;
    }
    char dir[] = "/tmp/ostprof_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string data_file = std::string(dir) + "/perf.data";
    const std::string report_file = std::string(dir) + "/report.txt";
    child = start_busy_child();
    int rc = run_quiet({perf, "record", "-F", std::to_string(FREQUENCY), "-g", "-o", data_file, "-p",
                        std::to_string(child), "--", "sleep", std::to_string(SECONDS)},
                       "/dev/null");
    stop_child(child);
    if (rc != 0) {
        std::printf("perf record failed (status %d): no comparison\n", rc);
        return 0;
    }
    t0 = std::chrono::steady_clock::now();
    rc = run_quiet({perf, "report", "--stdio", "-i", data_file}, report_file.c_str());
    const double theirs = seconds_since(t0);
    std::remove(data_file.c_str());
    std::remove(report_file.c_str());
    rmdir(dir);
    if (rc != 0) {
        std::printf("perf report failed (status %d)\n", rc);
        return 0;
    }
    std::printf("perf report --stdio on perf record -F %u -g: %.3f s\n", FREQUENCY, theirs);
    std::printf("ratio ostprof / perf: %.3f (target <= 1)\n", ours / theirs);
    return 0;
}
