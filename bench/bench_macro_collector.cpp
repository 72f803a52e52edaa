// CPU cost of one OS metric sample.
//
// 1. A system-wide MacroCollector sample on this machine, side by side with
//    one sample of sysstat's collector (`/usr/lib/sysstat/sadc -S XALL`),
//    printed as a ratio (target <= 1.0).
// 2. The same sample on a synthetic large server generated into a temporary
//    directory: 256 CPUs in /proc/stat and /proc/softirqs, 64 block devices,
//    16 interfaces, 64 cpufreq policies (target < 2 ms CPU per sample).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collects/macro_collector.h"

// Measures the CPU cost of a MacroCollector sample in two ways: as registered Google Benchmark
// cases, then as a plain-text report that main prints once they finish. In both, a collector is
// built and sampled once outside the timing, then sampled repeatedly against either the live
// system or the file tree a LargeServer writes. The report reads the thread CPU clock around its
// loop, while sadc is started as a child and charged through the usage the kernel returns when it
// is reaped. A negative result marks a failed sadc run and travels up to main, which then leaves
// out the ratio.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ostprof::MacroCollector;

const char* kSadc = "/usr/lib/sysstat/sadc";

// The clock advances only while the calling thread runs, in user or kernel mode, so time spent
// blocked or used by other threads is not in the figure. Only the difference of two readings is
// meaningful.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Missing parent directories are created first, so callers can write the tree in any order. The
// temporary stream is closed at the end of its statement, so the content has been handed to the
// file before the function returns.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A large server's /proc and /sys, with counters of realistic widths.
class LargeServer {
public:
    static constexpr int kCpus = 256, kDisks = 64, kIfaces = 16, kPolicies = 64, kIrqs = 1500;

    // Builds the whole tree once. The files are ordinary ones whose content never changes
    // afterwards, so sampling them leaves out the work a kernel does to format /proc, and each
    // sample reads the same counters.
    LargeServer() {
        std::string tmpl = (fs::temp_directory_path() / "ostprof_bench_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer; afterwards tmpl holds the name of the new directory.
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        fs::path r = root_;
        write_file(r / "sys/devices/system/cpu/online", "0-" + std::to_string(kCpus - 1) + "\n");
        write_file(r / "proc/loadavg", "12.50 11.20 10.05 14/3021 998877\n");

        std::string stat = "cpu  1234567890 1234567 234567890 98765432109 1234567 0 12345678 0 0 0\n";
        // Each per-CPU counter is the aggregate line's value divided by 256 and rounded down, for
        // example 1234567890 / 256 = 4822530. Changing kCpus without these literals breaks that
        // agreement.
        for (int c = 0; c < kCpus; ++c)
            stat += "cpu" + std::to_string(c) + " 4822530 4822 916280 385802469 4822 0 48225 0 0 0\n";
        stat += "intr 9876543210";
        // Every seventh interrupt count is non-zero, which gives 215 non-zero values among the
        // 1500 and makes the line long but mostly zeros.
        for (int i = 0; i < kIrqs; ++i) stat += i % 7 == 0 ? " 123456" : " 0";
        stat += "\nctxt 98765432101\nbtime 1765000000\nprocesses 12345678\nprocs_running 13\nprocs_blocked 0\n"
                "softirq 8765432101 1 2 3 4 5 6 7 8 9 10\n";
        write_file(r / "proc/stat", stat);

        std::string cpuinfo;
        for (int c = 0; c < kCpus; ++c)
            cpuinfo += "processor\t: " + std::to_string(c) +
                       "\nBogoMIPS\t: 200.00\nFeatures\t: fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp "
                       "asimdhp cpuid asimdrdm jscvt fcma dcpop asimddp asimdfhm\nCPU implementer\t: 0x48\n"
                       "CPU architecture: 8\nCPU variant\t: 0x1\nCPU part\t: 0xd01\nCPU revision\t: 0\n\n";
        write_file(r / "proc/cpuinfo", cpuinfo);
        for (int p = 0; p < kPolicies; ++p) {
            // Policies are numbered by a first CPU, four CPUs apart: 0, 4, 8 up to 252. With 64
            // policies this spans the 256 CPUs, so kPolicies * 4 should stay equal to kCpus.
            fs::path d = r / ("sys/devices/system/cpu/cpufreq/policy" + std::to_string(p * 4));
            write_file(d / "scaling_cur_freq", "2600000\n");
            write_file(d / "scaling_min_freq", "200000\n");
            write_file(d / "scaling_max_freq", "2600000\n");
        }

        std::string softirqs = "    ";
        for (int c = 0; c < kCpus; ++c) {
            std::string name = "CPU" + std::to_string(c);
            // Right-aligns each heading in 11 columns, the width of the values below: CPU0 gets
            // seven spaces and CPU255 five.
            softirqs += std::string(11 - name.size(), ' ') + name;
        }
        softirqs += "\n";
        for (const char* kind : {"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED",
                                 "HRTIMER", "RCU"}) {
            std::string key = std::string(kind) + ":";
            // The subtraction is unsigned, so a key with its colon must not exceed 12 characters.
            // The longest here, IRQ_POLL:, has 9 and gets three spaces.
            softirqs += std::string(12 - key.size(), ' ') + key;
            for (int c = 0; c < kCpus; ++c) softirqs += "   12345678";
            softirqs += "\n";
        }
        write_file(r / "proc/softirqs", softirqs);

        std::string meminfo;
        // The size test keeps the unsigned padding from wrapping round: MemTotal gets eight extra
        // spaces, while HardwareCorrupted, with 17 characters, gets none.
        for (const char* key : {"MemTotal", "MemFree", "MemAvailable", "Buffers", "Cached", "SwapCached", "Active",
                                "Inactive", "Active(anon)", "Inactive(anon)", "Active(file)", "Inactive(file)",
                                "Unevictable", "Mlocked", "SwapTotal", "SwapFree", "Dirty", "Writeback", "AnonPages",
                                "Mapped", "Shmem", "KReclaimable", "Slab", "SReclaimable", "SUnreclaim",
                                "KernelStack", "PageTables", "NFS_Unstable", "Bounce", "WritebackTmp", "CommitLimit",
                                "Committed_AS", "VmallocTotal", "VmallocUsed", "VmallocChunk", "Percpu",
                                "HardwareCorrupted", "AnonHugePages", "ShmemHugePages", "ShmemPmdMapped",
                                "FileHugePages", "FilePmdMapped", "CmaTotal", "CmaFree"})
            meminfo += std::string(key) + ": " + std::string(std::string(key).size() < 16 ? 16 - std::string(key).size() : 0, ' ') +
                       "1056878080 kB\n";
        meminfo += "HugePages_Total:       0\nHugePages_Free:        0\nHugepagesize:       2048 kB\n";
        write_file(r / "proc/meminfo", meminfo);
        std::string vmstat;
        // The two swap counters sit behind 170 filler lines and ahead of 30 more, so a search for
        // them has to pass most of the file.
        for (int i = 0; i < 170; ++i) vmstat += "nr_counter_" + std::to_string(i) + " 1234567\n";
        vmstat += "pswpin 12345\npswpout 67890\n";
        for (int i = 0; i < 30; ++i) vmstat += "pg_counter_" + std::to_string(i) + " 7654321\n";
        write_file(r / "proc/vmstat", vmstat);

        std::string diskstats;
        for (int d = 0; d < kDisks; ++d)
            diskstats += " 259       " + std::to_string(d) + " nvme" + std::to_string(d) +
                         "n1 123456789 1234 9876543210 12345678 98765432 4321 8765432109 87654321 0 23456789 "
                         "99999999 0 0 0 0 1234567 7654321\n";
        write_file(r / "proc/diskstats", diskstats);

        std::string netdev =
            "Inter-|   Receive                                                |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
            "colls carrier compressed\n"
            "    lo: 123456789 1234567 0 0 0 0 0 0 123456789 1234567 0 0 0 0 0 0\n";
        for (int i = 0; i < kIfaces; ++i) {
            std::string name = "enp" + std::to_string(i) + "s0";
            netdev += name + ": 98765432101234 987654321 0 12 0 0 0 12345 87654321012345 876543210 0 0 0 0 0 0\n";
            write_file(r / "sys/class/net" / name / "speed", "25000\n");
        }
        write_file(r / "proc/net/dev", netdev);
    }
    ~LargeServer() {
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // matters because an exception leaving a destructor ends the program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Thread CPU seconds per MacroCollector sample, after a warm-up sample.
double macro_cpu_per_sample(const std::string& root, int samples) {
    MacroCollector collector(std::nullopt, MacroCollector::COLLECT, root);
    benchmark::DoNotOptimize(collector.collect());
    double start = thread_cpu_seconds();
    for (int i = 0; i < samples; ++i) benchmark::DoNotOptimize(collector.collect());
    return (thread_cpu_seconds() - start) / samples;
}

// User + system CPU seconds of one `sadc -S XALL 1 <count>` run.
double sadc_cpu(int count, const std::string& out_file) {
    std::string count_text = std::to_string(count);
    // posix_spawn takes an array of mutable pointers ended by a null one. The entries point into
    // count_text and out_file, so both must stay alive until the spawn call has returned.
    std::vector<char*> argv = {const_cast<char*>(kSadc), const_cast<char*>("-S"), const_cast<char*>("XALL"),
                               const_cast<char*>("1"),   count_text.data(),     const_cast<char*>(out_file.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, kSadc, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    // wait4 reaps this one child and fills in its own usage, so earlier sadc runs don't add to the
    // figure as they would with a running total over all children.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Steady-state CPU of one sadc sample: a run of n+1 samples minus a run of
// one sample (start-up, header and device counting), divided by n.
double sadc_cpu_per_sample(int samples) {
    std::string out = (fs::temp_directory_path() / ("ostprof_bench_sadc_" + std::to_string(getpid()))).string();
    double one = 0;
    const int single_runs = 5;
    for (int i = 0; i < single_runs; ++i) {
        // sadc appends to an existing data file, so the old one is removed to make each run start
        // from the same state.
        fs::remove(out);
        double c = sadc_cpu(1, out);
        if (c < 0) return -1;
        // Adds a fifth of each run, so one ends up as the mean of the five and a single noisy run
        // weighs less in the subtraction.
        one += c / single_runs;
    }
    fs::remove(out);
    double many = sadc_cpu(samples + 1, out);
    fs::remove(out);
    if (many < 0) return -1;
    return (many - one) / samples;
}

void BM_MacroCollectThisMachine(benchmark::State& state) {
    MacroCollector collector(std::nullopt, MacroCollector::COLLECT);
    collector.collect();
    for (auto _ : state) benchmark::DoNotOptimize(collector.collect());
}
BENCHMARK(BM_MacroCollectThisMachine)->Unit(benchmark::kMicrosecond);

void BM_MacroCollectLargeServer(benchmark::State& state) {
    // Declared before the collector, so it is destroyed after it and the tree exists for the
    // collector's whole life. Building the tree happens outside the timed loop.
    LargeServer server;
    MacroCollector collector(std::nullopt, MacroCollector::COLLECT, server.root());
    collector.collect();
    for (auto _ : state) benchmark::DoNotOptimize(collector.collect());
}
BENCHMARK(BM_MacroCollectLargeServer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argc and argv. A benchmark filter affects only the
    // registered cases; the report below still runs.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const char* env = std::getenv("OSTPROF_BENCH_SADC_SAMPLES");
    // atoi yields 0 for text that isn't a number, and the lower bound of 1 keeps the later
    // division by the sample count valid. Samples are a second apart, so a larger value lengthens
    // the run accordingly.
    int sadc_samples = env ? std::max(1, std::atoi(env)) : 10;
    const int macro_samples = 500;

    std::printf("\nOS metric sample, CPU time per sample (user + system):\n");
    double ours = macro_cpu_per_sample("/", macro_samples);
    std::printf("  MacroCollector::collect() on this machine: %.1f us\n", ours * 1e6);
    if (access(kSadc, X_OK) != 0) {
        std::printf("  %s -S XALL: not installed, ratio not measured\n", kSadc);
    } else {
        double sadc = sadc_cpu_per_sample(sadc_samples);
        // Covers the -1 of a failed run and also a difference of zero or less, which timing noise
        // can produce and which would give no usable ratio.
        if (sadc <= 0) {
            std::printf("  %s -S XALL: run failed, ratio not measured\n", kSadc);
        } else {
            std::printf("  %s -S XALL on this machine: %.1f us (%d samples, 1 s apart)\n", kSadc, sadc * 1e6,
                        sadc_samples);
            std::printf("  ratio MacroCollector / sadc: %.2f (target <= 1.0)\n", ours / sadc);
        }
    }
    // A fresh tree is needed because the benchmark case removed its own when it returned. This one
    // lasts until main ends.
    LargeServer server;
    double large = macro_cpu_per_sample(server.root(), macro_samples);
    std::printf("  MacroCollector::collect() on a synthetic large server (%d CPUs, %d block devices, %d interfaces, "
                "%d cpufreq policies): %.1f us (target < 2000 us)\n",
                LargeServer::kCpus, LargeServer::kDisks, LargeServer::kIfaces, LargeServer::kPolicies, large * 1e6);
    return 0;
}
