// Cost of reading a large result file and of reporting it. The file is one
// hour at 1 s (3,600 timestamps) of a 128-CPU x86 machine: every OS table
// (per-CPU soft interrupts, 16 disks, 8 interfaces) and the x86 counting
// tables (per-CPU microarchitecture, kernel and top-down events, 8 memory
// controllers), written by the result file writer.
//
// 1. Load: DataLoader::load_json_data on the file against python's
//    json.load of the same file (timed inside python, in a subprocess);
//    target: not slower.
// 2. `ostprof report -i FILE -c -o DIR` (one sheet per CPU) as a subprocess,
//    wall time against a floor measured here: loading the file plus writing
//    the same sheets, rows and cells as the report's workbook with
//    libxlsxwriter in constant-memory mode; target: at most twice the floor.
// 3. Peak resident memory of that report run; target: at most three times
//    the file's size.
//
// The machine is shared and its load changes: every timed step runs a few
// times, alternating, and the fastest run counts; the loads also show their
// CPU time. Without a working `report` subcommand, figures 2 and 3 are not
// measured and the reason is printed instead.
//
// Usage: bench_report [--baseline PROGRAM] [FILE]. With FILE the result is
// written there (or taken from there when it exists) and kept, for
// profiling the loader. With --baseline, PROGRAM (another build of the
// program, e.g. the main branch's) runs the same report alternately with
// this build's, and both figures and their change are printed: how much a
// change to the report costs, on the same machine under the same load.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report/result_document.h"
#include "report/result_file.h"
#include "bench_timing.h"
#include "synthetic_result.h"
#include "utils/define_constant.h"

namespace fs = std::filesystem;
using namespace ostprof;

namespace {

using bench::Generator;
using bench::kCpus;
using bench::kTimestamps;
using bench::Noise;

constexpr int kRuns = 3;

using bench::Clock;
using bench::cpu_seconds;
using bench::seconds_since;
using bench::Timing;

// ---- subprocesses ----------------------------------------------------

struct ChildRun {
    int status = -1;
    double wall = 0.0;
    double cpu = 0.0;
    long max_rss_kib = 0;
    std::string output;  // standard output and error, interleaved
};

// Runs `argv` with standard output and error into a file, and measures
// its wall time and peak resident memory.
ChildRun run_child(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    struct rusage usage {};
    int status = 0;
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = seconds_since(start);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.max_rss_kib = usage.ru_maxrss;
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

std::string last_line(const std::string& text) {
    std::string s = text;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

// python's json.load of the file, timed inside python.
std::optional<Timing> python_load(const fs::path& file, const fs::path& log) {
    const ChildRun run = run_child(
        {"python3", "-c",
         "import json,sys,time\n"
         "t=time.perf_counter()\n"
         "c=time.process_time()\n"
         "json.load(open(sys.argv[1]))\n"
         "print(time.perf_counter()-t,time.process_time()-c)",
         file.string()},
        log);
    if (run.status != 0) return std::nullopt;
    Timing t;
    std::istringstream in(last_line(run.output));
    if (!(in >> t.wall >> t.cpu)) return std::nullopt;
    return t;
}

// Loads the file; the document is freed before the time is returned, but
// freeing is not counted.
Timing our_load(const fs::path& file) {
    const auto start = Clock::now();
    const double cpu = cpu_seconds();
    std::optional<ResultDocument> doc = DataLoader::load_json_data(file.string());
    const Timing t{seconds_since(start), cpu_seconds() - cpu};
    if (!doc || !doc->has_tables()) throw std::runtime_error("the synthetic result did not load");
    return t;
}

// ---- the workbook the report wrote -----------------------------------

struct SheetShape {
    long rows = 0;
    long numbers = 0;
    long texts = 0;
};

// Counts rows, number cells and text cells of every worksheet of `xlsx`
// (python's zipfile reads the archive).
std::optional<std::vector<SheetShape>> workbook_shape(const fs::path& xlsx, const fs::path& log) {
    const ChildRun run = run_child(
        {"python3", "-c",
         "import re,sys,zipfile\n"
         "z=zipfile.ZipFile(sys.argv[1])\n"
         "for n in sorted(n for n in z.namelist() if n.startswith('xl/worksheets/sheet')):\n"
         "    x=z.read(n)\n"
         "    cells=len(re.findall(rb'<c [^>]*?(?:/>|>)',x))\n"
         "    texts=len(re.findall(rb'<c [^>]*t=\"(?:s|inlineStr|str)\"',x))\n"
         "    print(x.count(b'<row '),cells-texts,texts)",
         xlsx.string()},
        log);
    if (run.status != 0) return std::nullopt;
    std::vector<SheetShape> sheets;
    std::istringstream in(run.output);
    SheetShape s;
    while (in >> s.rows >> s.numbers >> s.texts) sheets.push_back(s);
    return sheets;
}

// Writes the given sheets with libxlsxwriter in constant-memory mode: each
// sheet its rows, its text cells first and then its number cells, spread
// evenly over the rows.
Timing write_floor_workbook(const std::vector<SheetShape>& sheets, const fs::path& xlsx) {
    const auto start = Clock::now();
    const double cpu = cpu_seconds();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(xlsx.c_str(), &options);
    if (wb == nullptr) throw std::runtime_error("cannot create " + xlsx.string());
    Noise noise;
    for (size_t s = 0; s < sheets.size(); ++s) {
        const SheetShape& shape = sheets[s];
        const std::string name = "S" + std::to_string(s);
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
        const long rows = std::max(shape.rows, 1L);
        const long cells = shape.numbers + shape.texts;
        long written = 0;
        long texts = 0;
        for (long r = 0; r < rows && written < cells; ++r) {
            const long in_row = (cells * (r + 1)) / rows - (cells * r) / rows;
            for (long c = 0; c < in_row; ++c, ++written) {
                if (texts < shape.texts) {
                    worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), "cpu17", nullptr);
                    ++texts;
                } else {
                    worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                           noise.rate(10000.0), nullptr);
                }
            }
        }
    }
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + xlsx.string());
    return {seconds_since(start), cpu_seconds() - cpu};
}

std::optional<fs::path> find_xlsx(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".xlsx") return e.path();
    }
    return std::nullopt;
}

fs::path program_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("ostprof_bench_report_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::optional<fs::path> baseline;
    std::optional<fs::path> given_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--baseline" && i + 1 < argc) {
            baseline = fs::absolute(argv[++i]);
        } else {
            given_file = arg;
        }
    }
    const fs::path file = given_file ? *given_file : dir / "bench_report.json";
    const fs::path log = dir / "child.log";

    if (!fs::exists(file)) {
        std::printf("writing a result of %d timestamps for %d CPUs...\n", kTimestamps, kCpus);
        std::fflush(stdout);
        const ResultDocument doc = Generator().document();
        std::ofstream out(file, std::ios::binary);
        write_result_document(out, doc);
        if (!out) {
            std::printf("cannot write %s\n", file.c_str());
            return 1;
        }
    }
    const auto file_bytes = static_cast<double>(fs::file_size(file));
    std::printf("result file: %.0f MiB\n", file_bytes / (1 << 20));

    // 1. Load against python's json.load.
    Timing ours;
    Timing python;
    bool python_ok = true;
    for (int run = 0; run < kRuns; ++run) {
        ours.keep_fastest(our_load(file));
        if (auto p = python_load(file, log)) {
            python.keep_fastest(*p);
        } else {
            python_ok = false;
        }
    }
    std::printf("1. load: %.3f s wall, %.3f s CPU (%.0f MiB/s)\n", ours.wall, ours.cpu,
                file_bytes / (1 << 20) / ours.wall);
    if (python_ok) {
        std::printf("   python json.load: %.3f s wall, %.3f s CPU; ratio %.2f wall, %.2f CPU (target <= 1)\n",
                    python.wall, python.cpu, ours.wall / python.wall, ours.cpu / python.cpu);
    } else {
        std::printf("   python json.load could not be measured: %s\n", last_line(run_child({"python3", "-V"}, log).output).c_str());
    }

    // 2 and 3. The report run against its floor.
    const fs::path binary = program_dir() / "ostprof";
    const fs::path out_dir = dir / "report";
    ChildRun report;
    std::optional<fs::path> xlsx;
    Timing report_time;
    long report_rss = 0;
    const fs::path baseline_dir = dir / "baseline";
    Timing baseline_time;
    std::optional<std::string> baseline_failure;
    for (int run = 0; run < kRuns - 1; ++run) {
        fs::remove_all(out_dir);
        fs::create_directories(out_dir);
        report = run_child({binary.string(), "report", "-i", file.string(), "-c", "-o", out_dir.string()}, log);
        xlsx = find_xlsx(out_dir);
        if (report.status != 0 || !xlsx) break;
        report_time.keep_fastest({report.wall, report.cpu});
        report_rss = std::max(report_rss, report.max_rss_kib);
        if (baseline && !baseline_failure) {
            fs::remove_all(baseline_dir);
            fs::create_directories(baseline_dir);
            const ChildRun base =
                run_child({baseline->string(), "report", "-i", file.string(), "-c", "-o", baseline_dir.string()}, log);
            if (base.status != 0 || !find_xlsx(baseline_dir)) {
                baseline_failure = "status " + std::to_string(base.status) + ": " + last_line(base.output);
            } else {
                baseline_time.keep_fastest({base.wall, base.cpu});
            }
        }
    }
    if (report.status != 0 || !xlsx) {
        if (!fs::exists(binary)) {
            std::printf("2. report -c: not available (%s is not built)\n", binary.c_str());
        } else {
            std::printf("2. report -c: not available (%s exited with status %d, %s: %s)\n", binary.c_str(),
                        report.status, xlsx ? "a workbook was written" : "no workbook",
                        last_line(report.output).c_str());
        }
        std::printf("3. report peak memory: not measured, report is not available\n");
        fs::remove_all(dir);
        return 0;
    }
    const auto sheets = workbook_shape(*xlsx, log);
    if (!sheets) {
        std::printf("2. report -c: the workbook %s could not be read: %s\n", xlsx->c_str(),
                    last_line(run_child({"python3", "-V"}, log).output).c_str());
        fs::remove_all(dir);
        return 0;
    }
    long cells = 0;
    long rows = 0;
    for (const auto& s : *sheets) {
        cells += s.numbers + s.texts;
        rows += s.rows;
    }
    Timing floor_load;
    Timing floor_write;
    for (int run = 0; run < kRuns - 1; ++run) {
        floor_load.keep_fastest(our_load(file));
        floor_write.keep_fastest(write_floor_workbook(*sheets, dir / "floor.xlsx"));
        fs::remove(dir / "floor.xlsx");
    }
    const Timing floor{floor_load.wall + floor_write.wall, floor_load.cpu + floor_write.cpu};
    std::printf("2. report -c: %.3f s wall, %.3f s CPU for %zu sheets, %ld rows, %ld cells\n", report_time.wall,
                report_time.cpu, sheets->size(), rows, cells);
    std::printf("   floor: %.3f s wall (%.3f s CPU) = load %.3f s + constant-memory workbook %.3f s\n", floor.wall,
                floor.cpu, floor_load.wall, floor_write.wall);
    std::printf("   ratio %.2f wall, %.2f CPU (target <= 2)\n", report_time.wall / floor.wall,
                report_time.cpu / floor.cpu);
    if (baseline && baseline_failure) {
        std::printf("   baseline %s could not be measured (%s)\n", baseline->c_str(), baseline_failure->c_str());
    } else if (baseline) {
        std::printf("   baseline %s: %.3f s wall, %.3f s CPU; this build %+.1f%% wall, %+.1f%% CPU\n",
                    baseline->c_str(), baseline_time.wall, baseline_time.cpu,
                    100.0 * (report_time.wall / baseline_time.wall - 1.0),
                    100.0 * (report_time.cpu / baseline_time.cpu - 1.0));
    }
    const double rest = report_time.wall - floor_load.wall;
    std::printf("   dominant: %s (load %.0f%% of the report's time, the rest %.0f%%; in the floor the workbook "
                "takes %.0f%%)\n",
                floor_load.wall >= rest ? "loading the result" : "processing and writing the workbook",
                100.0 * floor_load.wall / report_time.wall, 100.0 * rest / report_time.wall,
                100.0 * floor_write.wall / floor.wall);
    const double rss = static_cast<double>(report_rss) * 1024.0;
    std::printf("3. report peak memory: %.0f MiB = %.2f x the file's %.0f MiB (target <= 3)\n", rss / (1 << 20),
                rss / file_bytes, file_bytes / (1 << 20));
    fs::remove_all(dir);
    return 0;
}
