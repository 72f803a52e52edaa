// Cost of comparing two large results. Both files are one hour at 1 s of a
// 128-CPU x86 machine (the synthetic result of the report benchmark), with
// values drawn from two different seeds, so that every cell of the
// comparison differs.
//
// The whole comparison (load and summarise both files, compare, print the
// tables into memory, write the workbook) against loading both files with
// the result loader, measured alternately in the same run; the fastest of a
// few runs counts, since the machine is shared. Target: at most 1.5 times
// the loads.
//
// Usage: bench_diff [BEFORE AFTER]. With the two paths the results are
// written there (or taken from there when they exist) and kept.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "different/summary_comparator.h"
#include "report/result_file.h"
#include "bench_timing.h"
#include "synthetic_result.h"

namespace fs = std::filesystem;
using namespace ostprof;

namespace {

constexpr int kRuns = 3;
constexpr double kTarget = 1.5;

using bench::Timing;
using bench::timed;

void write_result(const fs::path& file, uint64_t seed) {
    std::printf("writing %s (%d timestamps, %d CPUs)...\n", file.c_str(), bench::kTimestamps, bench::kCpus);
    std::fflush(stdout);
    const ResultDocument doc = seed == 0 ? bench::Generator().document() : bench::Generator(bench::Noise(seed)).document();
    std::ofstream out(file, std::ios::binary);
    write_result_document(out, doc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Loads both files, one after the other; each document is freed before the
// next load, as the comparison does.
void load_both(const fs::path& before, const fs::path& after) {
    for (const fs::path* file : {&before, &after}) {
        std::optional<ResultDocument> doc = DataLoader::load_json_data(file->string());
        if (!doc || !doc->has_tables()) throw std::runtime_error("the synthetic result did not load");
    }
}

// The whole comparison into `out_dir`; returns how many characters the
// terminal tables took.
size_t compare(const fs::path& before, const fs::path& after, const fs::path& out_dir) {
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    std::ostringstream terminal;
    different::SummaryComparator comparator(before.string(), after.string(), out_dir.string(),
                                            different::ComparatorOutput{&terminal, 160, [] {}});
    if (!comparator.run()) throw std::runtime_error("the comparison wrote no workbook");
    return terminal.str().size();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("ostprof_bench_diff_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const bool keep = argc > 2;
    const fs::path before = keep ? fs::path(argv[1]) : dir / "before.json";
    const fs::path after = keep ? fs::path(argv[2]) : dir / "after.json";
    try {
        if (!fs::exists(before)) write_result(before, 0);
        if (!fs::exists(after)) write_result(after, 0x5bd1e995u);
        std::printf("result files: %.0f MiB and %.0f MiB\n", static_cast<double>(fs::file_size(before)) / (1 << 20),
                    static_cast<double>(fs::file_size(after)) / (1 << 20));

        Timing loads;
        Timing diff;
        size_t printed = 0;
        for (int run = 0; run < kRuns; ++run) {
            loads.keep_fastest(timed([&] { load_both(before, after); }));
            diff.keep_fastest(timed([&] { printed = compare(before, after, dir / "out"); }));
        }
        std::printf("load both files: %.3f s wall, %.3f s CPU\n", loads.wall, loads.cpu);
        std::printf("diff (load, summarise, compare, %zu characters of tables, workbook): %.3f s wall, %.3f s CPU\n",
                    printed, diff.wall, diff.cpu);
        std::printf("ratio %.2f wall, %.2f CPU (target <= %.1f)\n", diff.wall / loads.wall, diff.cpu / loads.cpu,
                    kTarget);
    } catch (const std::exception& e) {
        std::printf("diff benchmark failed: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
