/*
 * Reads kernel text files and turns them into numbers for the metric collectors. A read goes from
 * path to kept descriptor to the single buffer buf_, and the view it returns is good only until
 * the next read on the same collector, so callers parse or copy first. The procfs helpers consume
 * such a view piece by piece without allocating. collect() wraps the derived class's sampling and
 * turns exceptions into header-only tables.
 */
#include "collects/base_collector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

#include "utils/cpu_list.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

const Logger& base_collector_logger() {
    static const Logger& l = get_logger("collects.base_collector");
    return l;
}

// A text file is read into this much room first; a file that fills it is
// read again with twice the room, so large files (/proc/stat of a machine
// with thousands of interrupts) are never cut, and the grown buffer makes
// the next sample a single read again.
constexpr size_t kInitialReadSize = 32768;
// Reached from the first size after 11 doublings (32768 * 2^11 = 67108864); a file that fills even
// this is returned cut at that size.
constexpr size_t kMaxReadSize = size_t{64} << 20;

std::string error_text(int err) { return std::system_category().message(err); }

}  // namespace

namespace {

// The microsecond form cuts the nanoseconds in whole numbers and divides once, so the result is
// the double nearest to the six-decimal time: 5 s and 1234567 ns become 5001234 / 1e6 = 5.001234.
double clock_seconds(clockid_t id, bool to_microseconds) {
    struct timespec ts {};
    ::clock_gettime(id, &ts);
    if (to_microseconds)
        return static_cast<double>(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000) / 1e6;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

SampleStamp sample_stamp_now() {
    // Stored times keep whole microseconds; intervals keep nanoseconds.
    SampleStamp s;
    s.mono = clock_seconds(CLOCK_MONOTONIC, false);
    s.epoch = clock_seconds(CLOCK_REALTIME, true);
    return s;
}

double sample_time_now() { return clock_seconds(CLOCK_REALTIME, true); }

std::optional<double> counter_growth(int64_t cur, int64_t prev, bool wraps_at_32_bits) {
    if (cur >= prev) return static_cast<double>(cur - prev);
    if (!wraps_at_32_bits) return std::nullopt;
    constexpr int64_t kWrap = int64_t{1} << 32;
    int64_t fall = prev - cur;
    // Rounds the fall up to whole multiples of 2^32. From 4294967290 to 5 the fall is 4294967285,
    // so one wrap is added and the growth is 11.
    int64_t wraps = (fall + kWrap - 1) / kWrap;
    return static_cast<double>(cur - prev + wraps * kWrap);
}

// Trailing slashes go and a bare "/" becomes empty, because the paths put after the root start
// with their own slash: "/tmp/r/" and "/proc/stat" give "/tmp/r/proc/stat".
BaseCollector::BaseCollector(std::optional<int> pid, std::string root) : pid_(pid), root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    if (root_ == "/") root_.clear();
    if (pid_) proc_pid_dir_ = "/proc/" + std::to_string(*pid_);
    long tck = ::sysconf(_SC_CLK_TCK);
    clk_tck_ = tck > 0 ? tck : 100;
}

BaseCollector::~BaseCollector() = default;

MacroData BaseCollector::collect() noexcept {
    try {
        return do_collect();
    } catch (const std::exception& e) {
        // Logging can throw too, and an exception leaving a noexcept function would end the
        // program.
        try {
            base_collector_logger().warning("OS metric sample failed: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        return header_only();
    } catch (...) {
        // Building the headers allocates as well, so the last resort is an empty map without table
        // names.
        return {};
    }
}

std::string BaseCollector::full_path(std::string_view path) const {
    std::string full;
    full.reserve(root_.size() + path.size());
    full += root_;
    full += path;
    return full;
}

void BaseCollector::log_read_failure(const std::string& path, int err) const {
    std::string full = full_path(path);
    if (err == ENOENT) {
        // In process mode a file can vanish because the process ended, which is no reason to warn.
        if (process_mode())
            base_collector_logger().debug("{}: {}", full, error_text(err));
        else
            base_collector_logger().warning("{}: {}", full, error_text(err));
    } else if (err == ESRCH) {
        base_collector_logger().debug("{}: {}", full, error_text(err));
    } else if (err == EINVAL) {
        // A device that cannot answer (the speed of a link that is down).
    } else {
        base_collector_logger().warning("IO operation failed for {}: {}", full, error_text(err));
    }
}

// Shared path of both read functions. Descriptors are kept in fds_ under the path without the
// root; a failed open stores nothing, so the next sample tries again.
std::string_view BaseCollector::read_impl(const std::string& path, bool quiet) {
    try {
        auto it = fds_.find(path);
        if (it == fds_.end()) {
            UniqueFd fd(::open(full_path(path).c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) {
                if (!quiet) log_read_failure(path, errno);
                return {};
            }
            it = fds_.emplace(path, std::move(fd)).first;
        }
        if (buf_.size() < kInitialReadSize) buf_.resize(kInitialReadSize);
        for (;;) {
            ssize_t n = ::pread(it->second.get(), buf_.data(), buf_.size(), 0);
            if (n < 0) {
                int err = errno;
                if (err == EINTR) continue;
                // The descriptor is dropped so that a later sample opens the
                // file afresh (a process that is gone, a device reset).
                fds_.erase(it);
                if (!quiet) log_read_failure(path, err);
                return {};
            }
            // A read that fills the buffer may have left more behind, so it is repeated from
            // offset 0 with twice the room; only a shorter read proves the end.
            if (static_cast<size_t>(n) < buf_.size() || buf_.size() >= kMaxReadSize)
                return std::string_view(buf_.data(), static_cast<size_t>(n));
            buf_.resize(buf_.size() * 2);
        }
    } catch (const std::exception& e) {
        if (!quiet) base_collector_logger().warning("Unexpected error for {}: {}", full_path(path), e.what());
        return {};
    }
}

std::string_view BaseCollector::read_file(const std::string& path) { return read_impl(path, false); }

std::string_view BaseCollector::read_file_quiet(const std::string& path) { return read_impl(path, true); }

void BaseCollector::forget_file(const std::string& path) {
    auto it = fds_.find(path);
    if (it == fds_.end()) return;
    fds_.erase(it);
}

std::vector<std::string> BaseCollector::read_file_line(const std::string& path) {
    std::vector<std::string> lines;
    std::string decoded = drop_invalid_utf8(read_file(path));
    std::string_view text = decoded;
    while (!text.empty()) lines.emplace_back(trim(procfs::next_line(text)));
    return lines;
}

int64_t BaseCollector::cat_int(const std::string& path) {
    std::string_view s = trim(read_file(path));
    if (s.empty() || s.size() > 4096) return -1;
    // Signs are refused here, so -1 can only mean failure; digits too large for 64 bits fail in
    // parse_int and give -1 as well.
    for (char c : s)
        if (c < '0' || c > '9') return -1;
    auto v = procfs::parse_int(s);
    return v ? *v : -1;
}

std::vector<double> BaseCollector::calculate(std::span<const double> cur, std::span<const double> pre,
                                             double interval, int digits) {
    std::vector<double> out;
    // Fields beyond the shorter of the two samples are dropped. With 150 after 100 and an interval
    // of 2 a field gives 25.
    size_t n = std::min(cur.size(), pre.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(interval > 0 ? round_half_even((cur[i] - pre[i]) / interval, digits) : 0.0);
    return out;
}

std::vector<int> BaseCollector::online_cpus() {
    static const std::string kOnline = "/sys/devices/system/cpu/online";
    return parse_cpu_list(read_file_quiet(kOnline));
}

int BaseCollector::online_cpu_count() {
    size_t count = online_cpus().size();
    if (count > 0) return static_cast<int>(count);
    // sysconf counts the CPUs of the running system, whatever the root is.
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

namespace procfs {

// A last line without a break is returned whole. An empty result may be a blank line, so loops
// must test rest and not the line.
std::string_view next_line(std::string_view& rest) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    return line;
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view next_field(std::string_view& rest) {
    size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !is_blank(rest[j])) ++j;
    std::string_view field = rest.substr(i, j - i);
    rest = rest.substr(j);
    return field;
}

std::optional<int64_t> parse_int(std::string_view s) {
    int64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first foreign character, so the end check refuses "12kB"; a value
    // out of range fails through ec.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_double(std::string_view s) {
    double v = 0;
    // from_chars does not accept a leading plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace procfs

}  // namespace ostprof
