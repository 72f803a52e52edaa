// Shared machinery of the OS metric collectors: files kept open and re-read
// with one positional read, tolerant number parsing, the rate rule, and the
// root directory under which every /proc and /sys path is resolved.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/unique_handles.h"
#include "utils/value.h"

namespace ostprof {

// One sample of one or more collectors: table name to table.
using MacroData = std::map<std::string, Table>;

// A row built value by value (a braced list of mixed cells trips a false
// uninitialised-use warning of g++ 12 at -O3).
template <typename... Cells>
Row make_row(Cells&&... cells) {
    Row row;
    row.reserve(sizeof...(cells));
    (row.emplace_back(std::forward<Cells>(cells)), ...);
    return row;
}

// The two stamps of one sample. `epoch` (seconds since the epoch, to the
// microsecond) is the time a table stores with its rows; `mono` (seconds of
// CLOCK_MONOTONIC) is what the rates divide by, so that a stepped wall clock
// (NTP, a manual `date`) never stretches or shrinks an interval. The
// monotonic clock stands still while the machine is suspended, as do the
// kernel's own counters (CPU time by state, disk busy time), so shares of an
// interval that spans a suspend still add up.
struct SampleStamp {
    double epoch = 0;
    double mono = 0;
};
using SampleClock = std::function<SampleStamp()>;

// Both stamps, read now.
SampleStamp sample_stamp_now();
// Seconds since the epoch as a decimal number (the `epoch` stamp).
double sample_time_now();

// Growth of a cumulative kernel counter between two samples; never negative.
// A counter the kernel keeps in 32 bits (or a sum of such counters) that went
// down has wrapped: it grew by the difference plus as many times 2^32 as it
// takes to be positive. Any other counter that went down was started again
// (a device re-created under the same name, a pid reused), and how much it
// grew cannot be told: nullopt.
std::optional<double> counter_growth(int64_t cur, int64_t prev, bool wraps_at_32_bits = false);

// Pairs the rows of this sample with those of the previous sample by name
// (device, interface, CPU), never by position: a device that appears has no
// previous row, one that vanished is simply not asked for. `Record` has a
// `name`. The usual case, the same names in the same order, costs one
// comparison per row; otherwise the previous names are indexed once.
template <typename Record>
class NamePairing {
public:
    explicit NamePairing(const std::vector<Record>& prev) : prev_(prev) {}

    // The previous record named `name`; `i` is the row's position now.
    const Record* find(size_t i, std::string_view name) {
        if (i < prev_.size() && prev_[i].name == name) return &prev_[i];
        if (!indexed_) {
            indexed_ = true;
            index_.reserve(prev_.size());
            for (size_t k = 0; k < prev_.size(); ++k) index_.emplace(prev_[k].name, k);
        }
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &prev_[it->second];
    }

private:
    const std::vector<Record>& prev_;
    std::unordered_map<std::string_view, size_t> index_;
    bool indexed_ = false;
};

class BaseCollector {
public:
    // `pid` selects process mode; `root` prefixes every /proc and /sys path.
    explicit BaseCollector(std::optional<int> pid = std::nullopt, std::string root = "/");
    virtual ~BaseCollector();
    BaseCollector(const BaseCollector&) = delete;
    BaseCollector& operator=(const BaseCollector&) = delete;

    // One sample. Never throws: an unexpected failure is logged and yields
    // the collector's header-only tables.
    MacroData collect() noexcept;

    long clk_tck() const { return clk_tck_; }
    const std::optional<int>& pid() const { return pid_; }
    const std::string& root() const { return root_; }

    // The whole content of `path` (resolved under the root), read with one
    // positional read from offset 0 into a buffer that is reused by the next
    // read, which invalidates the view. Empty on failure; failures are
    // logged as the collectors' reads are.
    std::string_view read_file(const std::string& path);
    // The content split into stripped lines.
    std::vector<std::string> read_file_line(const std::string& path);
    // The number held by the file, or -1 when its stripped content is not
    // all digits (or the file cannot be read).
    int64_t cat_int(const std::string& path);

    // Per field: (cur - pre) / interval rounded to `digits` decimals; 0 when
    // the interval is not positive.
    static std::vector<double> calculate(std::span<const double> cur, std::span<const double> pre,
                                         double interval, int digits = 0);

    // The clock of sample stamps (default: sample_stamp_now). Tests replace
    // it to give two samples a known distance and to step the wall clock.
    virtual void set_clock(SampleClock clock) { clock_ = std::move(clock); }

    // Number of open descriptors kept by this collector (for tests).
    size_t open_file_count() const { return fds_.size(); }

protected:
    virtual MacroData do_collect() = 0;
    // The tables of this collector with their headers only.
    virtual MacroData header_only() const = 0;

    bool process_mode() const { return pid_.has_value(); }
    SampleStamp now() const { return clock_(); }
    // "/proc/{pid}" for the collector's pid.
    const std::string& proc_pid_dir() const { return proc_pid_dir_; }
    std::string full_path(std::string_view path) const;
    // Online logical CPUs, from /sys/devices/system/cpu/online under the
    // root (the system's count when that file cannot be read), at least 1.
    int online_cpu_count();
    // The numbers of the online CPUs, ascending; empty when the list cannot
    // be read.
    std::vector<int> online_cpus();
    // Like read_file but failures are not logged (for optional sources).
    std::string_view read_file_quiet(const std::string& path);
    // Drops the kept descriptor of `path`, if any.
    void forget_file(const std::string& path);

private:
    std::string_view read_impl(const std::string& path, bool quiet);
    void log_read_failure(const std::string& path, int err) const;

    std::optional<int> pid_;
    std::string root_;
    std::string proc_pid_dir_;
    long clk_tck_;
    std::unordered_map<std::string, UniqueFd> fds_;
    std::string buf_;
    SampleClock clock_ = sample_stamp_now;
};

// Small allocation-free helpers for the kernel's text files.
namespace procfs {

// Next line of `rest` (without its line break); advances `rest`.
std::string_view next_line(std::string_view& rest);
// Next blank-separated field of `rest`; empty at the end; advances `rest`.
std::string_view next_field(std::string_view& rest);
std::optional<int64_t> parse_int(std::string_view s);
std::optional<double> parse_double(std::string_view s);
bool starts_with_icase(std::string_view s, std::string_view prefix);

}  // namespace procfs

}  // namespace ostprof
