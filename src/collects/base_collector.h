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

// Seconds since the epoch as a decimal number; the clock of sample times and
// of the intervals between them.
double sample_time_now();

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

    // The clock of sample times (default: sample_time_now). Tests replace it
    // to give two samples a known distance.
    virtual void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }

    // Number of open descriptors kept by this collector (for tests).
    size_t open_file_count() const { return fds_.size(); }

protected:
    virtual MacroData do_collect() = 0;
    // The tables of this collector with their headers only.
    virtual MacroData header_only() const = 0;

    bool process_mode() const { return pid_.has_value(); }
    double now() const { return clock_(); }
    // "/proc/{pid}" for the collector's pid.
    const std::string& proc_pid_dir() const { return proc_pid_dir_; }
    std::string full_path(std::string_view path) const;
    // Online logical CPUs, from /sys/devices/system/cpu/online under the
    // root (the system's count when that file cannot be read), at least 1.
    int online_cpu_count();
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
    std::function<double()> clock_ = sample_time_now;
};

// Small allocation-free helpers for the kernel's text files.
namespace procfs {

// Next line of `rest` (without its line break); advances `rest`.
std::string_view next_line(std::string_view& rest);
// Next blank-separated field of `rest`; empty at the end; advances `rest`.
std::string_view next_field(std::string_view& rest);
std::string_view strip(std::string_view s);
std::optional<int64_t> parse_int(std::string_view s);
std::optional<double> parse_double(std::string_view s);
bool starts_with_icase(std::string_view s, std::string_view prefix);
// Text with bytes that are not valid UTF-8 dropped.
std::string valid_utf8(std::string_view s);

}  // namespace procfs

}  // namespace ostprof
