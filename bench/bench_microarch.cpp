// The microarchitecture collector's own CPU time on the simulated 128-core
// OstrelT5B (tests/fixtures/machines/OstrelT5B; the PMU library's test
// double returns 128 records per event and read):
//
// - per interval: reading the core, uncore and device tasks, then scaling and routing the
//   interval's counts into the group tables, DDRC, HHA, PA and PCIe included
//   (target: at most 2 ms);
// - the parse of a one-hour run at a 1 s interval, 3600 intervals, timed in
//   batches of 100 so that an hour of raw records is never held at once
//   (target: at most 1 s);
// - for information, an interval with the default per-interval sub-report
//   (its terminal output to /dev/null).
//
// Times are the CPU time of the measuring thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collects/microarch/microarch_info.h"
#include "corvo/loader.h"
#include "utils/progressor.h"

namespace {

using namespace ostprof;
using namespace ostprof::microarch;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// Makes the test double the PMU library, counting like the simulated machine.
bool install_machine(const std::string& machine) {
    const std::string library = executable_dir() + "/../lib/libfakecorvo.so";
    std::string error;
    if (!corvo::load_native_libraries(library, library, &error)) {
        std::fprintf(stderr, "bench_microarch: %s\n", error.c_str());
        return false;
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    auto set_script = handle ? reinterpret_cast<int (*)(const char*)>(dlsym(handle, "FakeCorvoSetScript")) : nullptr;
    std::ifstream in(std::string(OSTPROF_FIXTURES_DIR) + "/machines/" + machine + "/pmu_script.json");
    std::stringstream script;
    script << in.rdbuf();
    if (set_script == nullptr || !in || set_script(script.str().c_str()) != 0) {
        std::fprintf(stderr, "bench_microarch: cannot give the double the %s machine\n", machine.c_str());
        return false;
    }
    return true;
}

MicroParams t5b_params(bool sub_reports) {
    MicroParams p;
    p.cpu_type = CPUType::OstrelT5B;
    p.interval = 1.0;
    p.raw_interval = 1.0;
    p.config.micro.sub_report_enabled = sub_reports;
    p.command = {"collect", "-i", "1"};
    // The machine's sysfs and lspci text: its DDRC, HHA, PA and PCIe groups
    // count too.
    const std::string machine = std::string(OSTPROF_FIXTURES_DIR) + "/machines/OstrelT5B";
    p.machine_root = machine;
    p.lspci = [machine] {
        std::ifstream in(machine + "/lspci.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    return p;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print_figure(const char* what, double value, const char* unit, double target) {
    std::printf("%-58s %9.3f %s   (target <= %g %s)%s\n", what, value, unit, target, unit,
                value <= target ? "" : "   ABOVE TARGET");
}

}  // namespace

int main() {
    if (!install_machine("OstrelT5B")) return 1;
    std::ostringstream quiet;

    // Per interval: read, then scale and route one interval's records.
    {
        MicroarchInfo collector(t5b_params(false));
        std::vector<double> read_times, parse_times, totals;
        size_t records = 0;
        for (int i = 0; i < 200; ++i) {
            CollectedList stored;
            const double t0 = thread_cpu_seconds();
            collector.get_raw_data(stored);
            const double t1 = thread_cpu_seconds();
            Progressor progressor(1, quiet);
            CollectedList tables = collector.preprocess_data(stored, progressor);
            const double t2 = thread_cpu_seconds();
            if (i == 0) {
                for (const auto& [name, table] : tables.at(0).tables) records += table.size() - 1;
            }
            read_times.push_back(t1 - t0);
            parse_times.push_back(t2 - t1);
            totals.push_back(t2 - t0);
        }
        std::printf("simulated OstrelT5B: 128 cores, %zu core events, %zu uncore events, %zu device metrics, %zu table "
                    "rows per interval\n",
                    collector.core_manager().events().size(), collector.uncore_manager().events().size(),
                    collector.device_manager().device_attr_count(), records);
        std::printf("%-58s %9.3f ms\n", "  read (the double's PmuRead and the binding), median", median(read_times) * 1e3);
        std::printf("%-58s %9.3f ms\n", "  scale and route into the group tables, median", median(parse_times) * 1e3);
        print_figure("collector CPU per interval (read, scale, route), median", median(totals) * 1e3, "ms", 2.0);
    }

    // The parse of a one-hour run.
    {
        MicroarchInfo collector(t5b_params(false));
        constexpr int INTERVALS = 3600;
        constexpr int BATCH = 100;
        double parse_seconds = 0;
        size_t kept = 0;
        for (int done = 0; done < INTERVALS; done += BATCH) {
            CollectedList stored;
            for (int i = 0; i < BATCH; ++i) collector.get_raw_data(stored);
            Progressor progressor(1, quiet);
            const double t0 = thread_cpu_seconds();
            CollectedList tables = collector.preprocess_data(stored, progressor);
            parse_seconds += thread_cpu_seconds() - t0;
            kept += tables.size();
        }
        std::printf("%-58s %9zu\n", "  intervals parsed", kept);
        print_figure("parse of a one-hour run (3600 intervals of 128 cores)", parse_seconds, "s", 1.0);
    }

    // With the default sub-report after every interval (not part of the
    // target: it prints the interval's summary).
    {
        MicroarchInfo collector(t5b_params(true));
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            CollectedList stored;
            const double t0 = thread_cpu_seconds();
            collector.get_raw_data(stored);
            times.push_back(thread_cpu_seconds() - t0);
        }
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(null);
        close(saved);
        std::printf("%-58s %9.3f ms\n", "collector CPU per interval with its sub-report, median", median(times) * 1e3);
    }
    return 0;
}
