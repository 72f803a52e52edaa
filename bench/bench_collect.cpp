// Cost of a whole `collect` run, and of saving a large result.
//
// 1. `ostprof collect -d N -i 1` with every PMU collector disabled, side by
//    side with `sadc -S XALL 1 N+1` over the same seconds: CPU time (user +
//    system) of each over its whole life, and their ratio (target <= 1.5).
// 2. Saving a synthetic result of 3,600 rounds of a 128-CPU machine (all
//    nine OS tables) through the result saver, summary included (target
//    under 2 s).
//
// OSTPROF_BENCH_COLLECT_SECONDS shortens the first part (default 60).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collects/data_saver.h"
#include "utils/define_constant.h"

namespace fs = std::filesystem;
using namespace ostprof;

namespace {

// Returns at once with the child's pid, so two programs can run side by side; each pid is reaped
// later through wait_cpu. argv[0] has to be a path, since execv does not search PATH.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out_path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Mode "w" truncates the file. If it cannot be opened, the child still runs, with the
        // output streams it inherited.
        FILE* out = std::fopen(out_path.c_str(), "w");
        if (out != nullptr) {
            ::dup2(::fileno(out), STDOUT_FILENO);
            ::dup2(::fileno(out), STDERR_FILENO);
        }
        // The pointers refer to the strings in argv, which stay alive until execv replaces the
        // process image.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // A child whose execv failed exits with 127, which wait_cpu reports as -1.
    return pid;
}

// Waits for the child; returns its CPU seconds, or -1 when it failed.
double wait_cpu(pid_t pid) {
    int status = 0;
    struct rusage usage {};
    // wait4 fills the usage of this one child, where RUSAGE_CHILDREN would add up all the reaped
    // ones. Death by a signal and a non-zero exit status both count as failure.
    if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // For example, 1 s 250000 us of user time and 0 s 500000 us of system time give 1 + 750000 /
    // 1e6 = 1.75.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void collect_versus_sadc(const fs::path& dir) {
    int seconds = 60;
    // atoi yields 0 for text that is not a number, so "abc" and "1" both end up as 2 seconds.
    if (const char* env = std::getenv("OSTPROF_BENCH_COLLECT_SECONDS")) seconds = std::max(2, std::atoi(env));
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "ostprof";
    const fs::path config = dir / "config.yaml";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before collect is started with it.
    std::ofstream(config) << "micro:\n  enabled: false\nhotspot:\n  enabled: false\nspe:\n  enabled: false\n";
    const std::string sadc = "/usr/lib/sysstat/sadc";
    std::printf("collect -d %d -i 1 (PMU collectors off) against sadc -S XALL 1 %d, run side by side...\n", seconds,
                seconds + 1);
    // Shows the line above before the long wait.
    std::fflush(stdout);
    pid_t ours = spawn({exe.string(), "collect", "-d", std::to_string(seconds), "-i", "1", "-c", config.string(), "-o",
                        dir.string(), "-l", "2"},
                       (dir / "collect.out").string());
    // 61 samples span 60 intervals of 1 s, hence one more than the seconds given to collect. The
    // -1 stands for a missing sadc and must not reach wait4, where it would mean "any child".
    pid_t theirs = ::access(sadc.c_str(), X_OK) == 0
                       ? spawn({sadc, "-S", "XALL", "1", std::to_string(seconds + 1), (dir / "sa.data").string()},
                               (dir / "sadc.out").string())
                       : -1;
    // Waiting in turn loses nothing: a child that ends early keeps its usage until it is reaped.
    // Both are reaped before either result is checked.
    double our_cpu = wait_cpu(ours);
    double their_cpu = theirs > 0 ? wait_cpu(theirs) : -1;
    if (our_cpu < 0) {
        std::printf("collect failed; see %s\n", (dir / "collect.out").c_str());
        return;
    }
    std::printf("ostprof collect CPU time: %.3f s\n", our_cpu);
    // Covers a failed run (-1) as well as a measured time of 0, which could not serve as the
    // divisor below.
    if (their_cpu <= 0) {
        std::printf("sadc not available (install sysstat); no ratio\n");
        return;
    }
    std::printf("sadc CPU time:            %.3f s\n", their_cpu);
    std::printf("ratio ostprof / sadc:     %.2f (target <= 1.5)\n", our_cpu / their_cpu);
}

// Builds one record per round, each with nine tables whose first row is the header. With 128 CPUs
// a round has 129 rows of CPU percentages and 128 of soft interrupts.
MacroList synthetic_result(int rounds, int cpus) {
    MacroList list;
    list.reserve(static_cast<size_t>(rounds));
    const double start = 1765633722.0;
    for (int r = 0; r < rounds; ++r) {
        const double t = start + r + 0.123456;
        MacroRecord rec;
        rec[DataNameConstants::LOAD_AVERAGE] = {{"time", "recent 1 min", "recent 5 min", "recent 15 min"}, {t, 1.5, 1.25, 1.0}};
        Table percent{{"time", "CPU", "%user", "%nice", "%system", "%idle", "%iowait", "%irq", "%softirq", "%steal",
                       "%guest", "%guest_nice"}};
        Table softirqs{{"time", "CPU", "NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"}};
        // Round -1 is the "all" row, which only the percentage table gets.
        for (int c = -1; c < cpus; ++c) {
            Value label = c < 0 ? Value("all") : Value(c);
            // The shares add up to 100: 12.5 + 3.25 + 84 + 0.25.
            percent.push_back({t, label, 12.5, 0.0, 3.25, 84.0, 0.25, 0.0, 0.0, 0.0, 0.0, 0.0});
            if (c >= 0) softirqs.push_back({t, c, 1, 20, 3, 400});
        }
        rec[DataNameConstants::CPU_PERCENTAGE] = std::move(percent);
        rec[DataNameConstants::CPU_STATUS] = {{"time", "cswch/s", "intr/s"}, {t, 12345.0, 6789.0}};
        rec[DataNameConstants::CPU_FREQUENCY] = {{"time", "current(MHz)", "min(MHz)", "max(MHz)"}, {t, 2600.5, 800.0, 3000.0}};
        rec[DataNameConstants::MEMORY_INFO] = {{"time", "total(GB)", "available(GB)", "%percent"}, {t, 512.0, 400.25, 21.8}};
        rec[DataNameConstants::SWAP_MEMORY] = {{"time", "total(GB)", "used(GB)"}, {t, 8.0, 0.5}};
        Table io{{"time", "device", "tps", "rkB/s", "wkB/s"}};
        for (int d = 0; d < 8; ++d) io.push_back({t, "IO Device nvme" + std::to_string(d) + "n1", 120.0, 4096.0, 2048.0});
        rec[DataNameConstants::IO_INFO] = std::move(io);
        Table net{{"time", "IFACE", "rxpck/s", "txpck/s", "rxkB/s", "txkB/s"}};
        for (int n = 0; n < 4; ++n) net.push_back({t, "Network Device eth" + std::to_string(n), 1000.0, 900.0, 1200.5, 800.25});
        rec[DataNameConstants::NETWORK_INFO] = std::move(net);
        rec[DataNameConstants::SOFT_IRQS] = std::move(softirqs);
        list.push_back(std::move(rec));
    }
    return list;
}

void save_large_result(const fs::path& dir) {
    const int rounds = 3600;
    const int cpus = 128;
    MacroList macro = synthetic_result(rounds, cpus);
    CollectContext run;
    run.command = {"collect", "-d", std::to_string(rounds), "-i", "1", "-o", dir.string()};
    run.duration = rounds;
    run.interval = 1.0;
    run.output = dir.string();
    DataSaver saver(std::move(run));
    saver.system_architecture = [] {
        return SystemArchitecture{"TypeIntelX86", "Synthetic", "GenuineIntel", true, 128, std::nullopt};
    };
    // The summary goes to the terminal; keep it out of the figures' way.
    std::fflush(stdout);
    // Keeps the terminal reachable while descriptor 1 points at /dev/null. Redirecting the
    // descriptor catches output whichever stream writes it.
    int saved_stdout = ::dup(STDOUT_FILENO);
    FILE* sink = std::fopen("/dev/null", "w");
    ::dup2(::fileno(sink), STDOUT_FILENO);
    auto start = std::chrono::steady_clock::now();
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    // The same empty list stands in for the three other inputs, so only the OS tables carry data.
    CollectedList none;
    auto path = saver.save(none, macro, none, none);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Has to come before descriptor 1 is restored, or summary text still in the buffer would reach
    // the terminal.
    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
    std::fclose(sink);
    // RUSAGE_SELF covers all threads of the process, so the CPU figure can exceed the wall time if
    // the saver uses several.
    auto cpu = [](const struct rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // The size is an integer division by 1048576 and rounds down: a file of 1.9 MiB is shown as 1.
    std::printf("save of %d rounds x %d CPUs (nine OS tables, summary included): %.3f s wall, %.3f s CPU, %s "
                "(target < 2 s)\n",
                rounds, cpus, wall, cpu(after) - cpu(before),
                path ? (std::to_string(fs::file_size(*path) / 1048576) + " MiB file").c_str() : "no file written");
}

}  // namespace

int main() {
    // The pid keeps simultaneous runs of the benchmark in separate directories.
    fs::path dir = fs::temp_directory_path() / ("ostprof_bench_collect_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    save_large_result(dir);
    collect_versus_sadc(dir);
    fs::remove_all(dir);
    return 0;
}
