/*
 * Turns epoch times into UTC+8 texts, builds output paths from them, and saves JSON through an
 * atomic write. The time functions share one conversion that ignores the host's zone, and the save
 * functions share one path rule, so a file's name follows from the save time, the save type and
 * the chosen directory. The rest are independent helpers: link checks, event grouping, notices for
 * processes with many threads, and directory listing. Only EventGrouper keeps state between calls.
 */
#include "utils/public_method.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "utils/clock.h"
#include "utils/define_constant.h"
#include "utils/json_io.h"
#include "utils/number_format.h"
#include "utils/os_error.h"
#include "utils/workload.h"

namespace ostprof {

namespace {

// Adds the offset first and then breaks the sum down as UTC, so the fields read as UTC+8 without
// consulting the TZ setting. gmtime_r fills the caller's own struct, so threads share no buffer.
struct tm utc8_tm(int64_t seconds) {
    time_t shifted = static_cast<time_t>(seconds + UTC8_OFFSET_SECONDS);
    struct tm out {};
    gmtime_r(&shifted, &out);
    return out;
}

}  // namespace

std::string utc8_report_time(double epoch_seconds) {
    // floor, not a plain cast, keeps times before the epoch in the right second: -0.5 becomes -1,
    // where a cast would give 0.
    struct tm t = utc8_tm(static_cast<int64_t>(std::floor(epoch_seconds)));
    char buf[64];
    std::strftime(buf, sizeof(buf), "Time:%Y/%m/%d %H:%M:%S", &t);
    return buf;
}

std::string utc8_file_time_text(double epoch_seconds) {
    struct tm t = utc8_tm(static_cast<int64_t>(std::floor(epoch_seconds)));
    char buf[96];
    std::snprintf(buf, sizeof(buf), "%04d_%02d_%02d_%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string utc8_file_time_text() { return utc8_file_time_text(now_seconds()); }

// Works on the text form because the digits wanted are those a reader would see. An exponent
// shifts the point: "2.5e-05" has 1 digit in its mantissa and exponent -5, so 1 + 5 = 6 decimals;
// "1e-07" would give 7 and is capped at 6.
int interval_decimals(double interval) {
    std::string text = format_double(interval);
    int decimals = 0;
    size_t e = text.find('e');
    // Without an exponent e is npos, and substr then takes the whole text.
    std::string mantissa = text.substr(0, e);
    size_t point = mantissa.find('.');
    if (point != std::string::npos) {
        std::string frac = mantissa.substr(point + 1);
        // A lone "0" after the point, as in "1.0", marks a whole number and counts as no decimals.
        decimals = frac == "0" ? 0 : static_cast<int>(frac.size());
    }
    if (e != std::string::npos) {
        int exponent = std::atoi(text.c_str() + e + 1);
        decimals = std::max(0, decimals - exponent);
    }
    return std::min(decimals, 6);
}

// lstat looks at the link itself, where stat would report its target. A path that lstat cannot
// read, such as one that does not exist yet, passes without an exception.
void SafeFileHandler::symbolic_link(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw SymbolicLinkException(path);
}

void SafeFileHandler::safe_chmod(const std::string& path, mode_t mode) {
    // chmod follows links and would change the target's mode, so the check comes first.
    symbolic_link(path);
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error(os_error_text(errno, path));
    }
}

EventGrouper::EventGrouper(int cpu_type_number) {
    switch (cpu_type_number) {
        case 2: group_size_ = 8; break;  // OstrelT5B
        case 6: group_size_ = 6; break;  // OstrelT5G
        // Every other number, known or not, gets groups of 12.
        default: group_size_ = 12; break;
    }
}

// With a group size of 6 and a fresh grouper, 13 events get group 1 for the first six, 2 for the
// next six and 3 for the last; the next call starts at 4. An empty list uses up no number. An
// event listed twice takes two places and keeps the group of its last one.
std::map<std::string, int> EventGrouper::assign_group_dict(const std::vector<std::string>& events) {
    std::map<std::string, int> groups;
    int current = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (i % static_cast<size_t>(group_size_) == 0) current = ++counter_;
        groups[events[i]] = current;
    }
    return groups;
}

std::string output_file_path(const std::optional<std::string>& output, const std::string& name) {
    namespace fs = std::filesystem;
    // An empty output string counts as no directory given.
    if (output && !output->empty()) return (fs::path(*output) / name).string();
    return (fs::current_path() / name).string();
}

std::optional<std::string> PublicMethod::save_to_json(const std::optional<std::string>& output, const Json& data,
                                                      const std::string& save_type, const WriteCheckpoint& checkpoint) {
    // Null and empty documents end here, before any path is built or message printed.
    if (data.is_null() || data.empty()) return std::nullopt;
    return save_json_output(
        output, save_type, [&](std::ostream& out) { write_json(out, data, 4, checkpoint); }, checkpoint);
}

std::string PublicMethod::save_json_output(const std::optional<std::string>& output, const std::string& save_type,
                                           const std::function<void(std::ostream&)>& write,
                                           const WriteCheckpoint& checkpoint) {
    std::string path;
    try {
        // The name is only exact to the second, so two saves of one type can ask for the same
        // name. The path used from here on is therefore the one the writer returns, not the one
        // requested.
        path = write_file_atomically(
            output_file_path(output, fmt::format("{}_{}.json", utc8_file_time_text(), save_type)), 0600, write,
            ExistingFile::Keep, checkpoint);
    } catch (const DataSavingError&) {
        // Caught ahead of the general handler, which would otherwise turn an interrupt into a
        // CollectError.
        throw;
    } catch (const std::exception& e) {
        throw CollectError(fmt::format("Error saving data: {}", e.what()));
    }
    std::printf("Data saved successfully at %s\n", path.c_str());
    std::fflush(stdout);
    return path;
}

std::string PublicMethod::init_excel_output_path(const std::optional<std::string>& output, const std::string& save_type) {
    return output_file_path(output, fmt::format("{}_{}.xlsx", utc8_file_time_text(), save_type));
}

// Rounds to microseconds first, then cuts the label to the interval's decimals. For 1.9999996 with
// interval 0.5, the fraction rounds to 1000000 microseconds, which carries into second 2 and gives
// "1970-01-01 08:00:02.0".
std::string PublicMethod::format_time_with_precision(double timestamp, double interval) {
    int decimals = interval_decimals(interval);
    // Microseconds rounded half to even, carried into the seconds.
    double whole = std::floor(timestamp);
    int64_t seconds = static_cast<int64_t>(whole);
    int64_t micros = static_cast<int64_t>(std::nearbyint((timestamp - whole) * 1e6));
    if (micros >= 1000000) {
        seconds += 1;
        micros -= 1000000;
    }
    struct tm t = utc8_tm(seconds);
    char buf[96];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::string text = buf;
    if (decimals > 0) {
        char frac[32];
        std::snprintf(frac, sizeof(frac), "%06lld", static_cast<long long>(micros));
        text += '.';
        // Takes the leading digits without rounding again: 250000 microseconds at one decimal
        // gives ".2". interval_decimals returns at most 6, so the count stays within the six
        // digits written.
        text.append(frac, static_cast<size_t>(decimals));
    }
    return text;
}

// The result is a full 64-bit count. What is left below a microsecond is dropped toward zero,
// unlike the rounding in format_time_with_precision.
int64_t PublicMethod::convert_to_16bit_timestamp(double timestamp) {
    return static_cast<int64_t>(std::trunc(timestamp * 1000000.0));
}

namespace {

// Opening or closing PMU sessions of a process with many threads takes a
// while; `action` names which ("Initializing" or "Clearing").
void print_many_threads_notice(std::optional<int64_t> pid, const char* action) {
    const int64_t thread_num = check_thread_count(pid);
    if (thread_num < DataFormatConstants::WARN_THREAD_NUM) return;
    std::printf("%s resources\u2026 This process involves a large number of threads (%lld) and file descriptors. It "
                "will take some time. Please wait.\n",
                action, static_cast<long long>(thread_num));
    // Flushed so that the notice is visible before the slow work starts, even when output is
    // buffered.
    std::fflush(stdout);
}

}  // namespace

void PublicMethod::open_pmu_info(std::optional<int64_t> pid) { print_many_threads_notice(pid, "Initializing"); }

void PublicMethod::close_pmu_info(std::optional<int64_t> pid) { print_many_threads_notice(pid, "Clearing"); }

void PublicMethod::event_check(const std::vector<std::string>& events, const std::string& collector_name) {
    if (events.empty()) throw std::runtime_error(collector_name + " has no events to collect.");
}

// A path that cannot be opened gives an empty list, and an entry whose type cannot be read is left
// out. A symbolic link to a directory counts as one. The names come in the order the file system
// returns them, which is not sorted.
std::vector<std::string> PublicMethod::get_subdirectories(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace ostprof
