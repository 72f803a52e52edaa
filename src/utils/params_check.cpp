/*
 * Checks values given by the user and turns each rejected one into a ParamsCheckException. Path
 * checks make a relative path absolute, then probe it with stat and access, stopping at the first
 * failure, so the order of the probes decides which message the user sees. Log directories are
 * handled in two steps: check_app_directory refuses a missing or empty one, while
 * parse_app_directory lists the files through the recursive walk and silently skips what is not a
 * directory. The functions share no state except the cached logger.
 */
#include "utils/params_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/input_file.h"
#include "utils/logger.h"
#include "utils/number_format.h"

namespace ostprof {

namespace fs = std::filesystem;

namespace {

// Looked up on first use and then kept, so it does not depend on the order in which static objects
// are initialised.
const Logger& params_check_logger() {
    static const Logger& l = get_logger("utils.params_check");
    return l;
}

std::string to_lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Only `text` is lowered, so `suffix` must already be lower case. The size test comes first
// because the subtraction would otherwise wrap around.
bool ends_with_ci(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && to_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// Falls back to "." on failure, so paths built from it stay usable but are then relative.
std::string current_directory() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

// A relative path joined to the current directory, without normalising.
std::string absolute_text(const std::string& path) {
    // From /a/b, "../x" becomes "/a/b/../x"; the kernel resolves the dots later, after following
    // links.
    if (!path.empty() && path.front() == '/') return path;
    std::string cwd = current_directory();
    // The slash is added just when missing, so in the root directory "logs" gives "/logs" and not
    // "//logs".
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + path;
}

// stat follows links, so a dangling link counts as missing, as does a path below a directory that
// may not be searched.
bool exists_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Extension of the last path component: from its last dot, unless the name
// only starts with dots.
std::string extension_of(const std::string& path) {
    auto sep = path.rfind('/');
    auto dot = path.rfind('.');
    size_t name_start = sep == std::string::npos ? 0 : sep + 1;
    if (dot == std::string::npos || dot < name_start) return {};
    // Some character other than a dot must precede the last dot: "/a/run.json" gives ".json",
    // while "/a/.json" gives nothing. In "/a.d/run" the dot lies before the name and was ruled out
    // above.
    for (size_t i = name_start; i < dot; ++i) {
        if (path[i] != '.') return path.substr(dot);
    }
    return {};
}

// The noreturn attribute tells the compiler that code after a failed check is not reached;
// parse_app_directory relies on this when it dereferences `*kind` after its null check.
[[noreturn]] void fail(const char* code, std::string message) { throw ParamsCheckException(code, std::move(message)); }

}  // namespace

void check_duration_and_interval(int64_t duration, double interval) {
    if (duration <= 0) fail(ParamsCheckErrorInfo::DURATION_ERROR, "Duration must be a positive integer.");
    // Written as a negation so that NaN is refused too: every ordered comparison with NaN is
    // false, and `interval < 1.0` would let it through.
    if (!(interval >= 1.0)) {
        fail(ParamsCheckErrorInfo::INTERVAL_ERROR, "Interval must be a positive integer or float greater than 1.");
    }
    if (static_cast<double>(duration) < interval) {
        fail(ParamsCheckErrorInfo::DURATION_INTERVAL_ERROR,
             "The value of duration cannot be smaller than that of interval.");
    }
    // Advice, not a failure: with a duration of 60, an interval of 6 passes quietly and 10 logs
    // the warning.
    if (interval > static_cast<double>(duration) / 10.0) {
        params_check_logger().warning("It is advisable to set the interval to no more than one-tenth of the total collection "
                         "duration.");
    }
}

std::optional<std::string> check_directory(const std::optional<std::string>& directory,
                                           const std::string& param_name) {
    // Absence is not an error here; callers that need a directory, such as check_app_directory,
    // must test the result themselves.
    if (!directory || directory->empty()) return std::nullopt;
    std::string path = absolute_text(*directory);
    if (!exists_following_links(path)) {
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR, fmt::format("The {} directory does not exist.", param_name));
    }
    if (!is_directory(path)) {
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR, fmt::format("The {} must be a directory.", param_name));
    }
    // Log directories come through here as well, so they too must be writable. access tests the
    // real user ID, not the effective one.
    if (::access(path.c_str(), W_OK) != 0) {
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR, fmt::format("The {} directory is not writable.", param_name));
    }
    return path;
}

std::optional<std::string> check_output_directory(const std::optional<std::string>& directory) {
    if (directory && !directory->empty()) return check_directory(directory, "output");
    const std::string cwd = current_directory();
    if (::access(cwd.c_str(), W_OK) != 0) {
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR,
             fmt::format("The current directory {} is not writable, so the result could not be saved there. Run in a "
                         "writable directory or name one with -o.",
                         cwd));
    }
    return std::nullopt;
}

std::string check_input(const std::string& path) {
    std::string absolute = absolute_text(path);
    if (!exists_following_links(absolute)) {
        fail(ParamsCheckErrorInfo::INPUT_ERROR, fmt::format("The input path: {} does not exist.", absolute));
    }
    if (::access(absolute.c_str(), R_OK) != 0) {
        fail(ParamsCheckErrorInfo::INPUT_ERROR, "The input file is not readable by the current user.");
    }
    // A FIFO or a device would block the report or never end.
    struct stat st {};
    if (::stat(absolute.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fail(ParamsCheckErrorInfo::INPUT_ERROR,
             fmt::format("The input path: {} is {}, not a regular file.", absolute, file_kind_text(st.st_mode)));
    }
    // Tested last, so a missing "x.txt" is reported as missing rather than as not JSON. "RUN.JSON"
    // passes because the extension is lowered first.
    if (to_lower(extension_of(absolute)) != ".json") {
        fail(ParamsCheckErrorInfo::INPUT_ERROR, "The input file is not a JSON file.");
    }
    return absolute;
}

void check_app_directory(const std::optional<std::pair<std::string, std::string>>& parse) {
    if (!parse) return;
    const auto& [type, directory] = *parse;
    std::string lowered = to_lower(type);
    auto checked = check_directory(directory, lowered);
    // An empty directory text names no directory at all.
    if (!checked) {
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR, fmt::format("The {} directory does not exist.", lowered));
    }
    std::error_code ec;
    fs::directory_iterator it(*checked, ec);
    // A default-constructed iterator is the end, so this means no entries at all; a lone
    // subdirectory is enough to pass. A listing error is let through here, and walk_app_directory
    // reports it with its reason.
    if (!ec && it == fs::directory_iterator()) {
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR,
             fmt::format("The directory is empty, the directory must obtain a {} output file to report.", type));
    }
}

std::string unsupported_app_message(const std::string& input_name) {
    // The adjacent literals form one format string with a single argument, so a literal brace
    // added to the text must be doubled.
    return fmt::format(
        "Currently, the analysis of {} report is not supported.\n"
        "Input the report type and directory. The following report types are supported:\n"
        "mysql: errorlog, generallog, and slowlog reports of MySQL 5.7.27 to 8.0.5.\n"
        "flink: jobmanager and taskmanager system-level logs of Flink 1.20.1 to 2.0.0.\n"
        "redis: Redis-server logs of Redis 5.0.12 to 6.0.20.\n"
        "spark: system-level logs of Spark 3.11.\n"
        "kafka: system-level logs of Kafka 2.8.2-1 to 2.13-4.\n"
        "openMerrow: system-level logs of openMerrow 5.0.0LTS to 7.0.0.RC.\n"
        "general: reports can be generated by performance test tools such as Sysbench.\n"
        "         Other reports can also be generated but they must meet specific formats.\n"
        "         For details, see README.",
        input_name);
}

namespace {

// Appends to `files` depth first and throws at the first bad entry, which abandons the whole walk.
void walk_app_directory(const fs::path& directory, const std::string& given_directory, bool csv_only,
                        std::vector<std::string>& files) {
    std::vector<fs::path> own_files;
    std::vector<fs::path> subdirectories;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    // A directory that cannot be listed hides its logs: it is unreadable
    // input, like an unreadable file.
    if (ec) {
        const std::string reason = ec.value() == EACCES ? "Permission denied" : ec.message();
        params_check_logger().warning("The directory {} cannot be read ({}); its logs cannot be analysed.", directory.string(),
                         reason);
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR,
             ec.value() == EACCES
                 ? fmt::format("Permission denied: Does not have right to access {}. ", directory.string())
                 : fmt::format("The directory {} cannot be read: {}", directory.string(), ec.message()));
    }
    // increment(ec) is used because ++ would throw a filesystem error. On a read error the
    // iterator becomes the end iterator and the loop stops as if finished, so `ec` has to be
    // tested after it.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // Kept apart from `ec` so that an entry whose type cannot be read is not taken for a
        // listing failure; it lands in `own_files`, where input_file_problem examines it.
        std::error_code type_ec;
        // Links to directories are not followed (no loops); links to files count as files.
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
            subdirectories.push_back(it->path());
        } else {
            own_files.push_back(it->path());
        }
    }
    if (ec) {
        fail(ParamsCheckErrorInfo::DIRECTORY_ERROR,
             fmt::format("The directory {} cannot be read: {}", directory.string(), ec.message()));
    }
    // Directory iteration has no specified order; sorting makes both the result and the first
    // reported problem repeatable.
    std::sort(own_files.begin(), own_files.end());
    std::sort(subdirectories.begin(), subdirectories.end());
    for (const auto& file : own_files) {
        std::string name = file.filename().string();
        if (csv_only && !ends_with_ci(name, ".csv")) {
            fail(ParamsCheckErrorInfo::APP_NAME_ERROR,
                 fmt::format("{} is not a csv file. Files in the {} directory must be CSV files.", name,
                             given_directory));
        }
        // Unreadable files, dangling links, link loops, FIFOs and devices
        // each get their own message.
        if (auto problem = input_file_problem(file.string())) fail(ParamsCheckErrorInfo::DIRECTORY_ERROR, *problem);
        files.push_back(file.string());
    }
    // `given_directory` is passed on unchanged, so the CSV message names the directory as the user
    // typed it at any depth.
    for (const auto& sub : subdirectories) walk_app_directory(sub, given_directory, csv_only, files);
}

}  // namespace

std::map<SupportedApplication, std::vector<std::string>> parse_app_directory(
    const std::vector<std::pair<std::optional<SupportedApplication>, std::string>>& application_args,
    const std::string& input_name) {
    std::map<SupportedApplication, std::vector<std::string>> result;
    for (const auto& [kind, directory] : application_args) {
        // An empty kind stands for an unsupported type and ends the whole call, even if earlier
        // entries were already listed.
        if (!kind) fail(ParamsCheckErrorInfo::APP_NAME_ERROR, unsupported_app_message(input_name));
        if (directory.empty()) continue;
        std::string absolute = absolute_text(directory);
        if (!is_directory(absolute)) continue;
        // Assignment, not appending: a later entry of the same kind replaces the earlier list.
        result[*kind] = app_directory_files(absolute, directory, *kind == SupportedApplication::TEMPLATE);
    }
    return result;
}

std::vector<std::string> app_directory_files(const std::string& directory, const std::string& given_directory,
                                             bool csv_only) {
    std::vector<std::string> files;
    if (!is_directory(directory)) return files;
    walk_app_directory(directory, given_directory, csv_only, files);
    return files;
}

namespace {

// Shell-like command lookup: a word with a slash is a path; otherwise the
// PATH directories are searched. Only executable regular files count.
std::optional<std::string> which(const std::string& word) {
    auto usable = [](const std::string& candidate) {
        // X_OK alone is not enough, since it also succeeds for a directory that may be searched.
        return ::access(candidate.c_str(), X_OK) == 0 && is_regular_file(candidate);
    };
    if (word.find('/') != std::string::npos) {
        if (usable(word)) return word;
        return std::nullopt;
    }
    if (word.empty()) return std::nullopt;
    const char* env = std::getenv("PATH");
    std::string search = env != nullptr ? env : "/bin:/usr/bin";
    size_t start = 0;
    // `<=` lets a trailing empty entry be visited: for "/bin:" the second round starts at 5, equal
    // to the size, and tries the current directory. The last round sets `start` to size + 1, which
    // ends the loop.
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        // An empty entry means the current directory, as for a shell.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
        if (usable(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string resolve_workload_program(const std::string& word) {
    std::string program;
    if (auto found = which(word)) {
        program = *found;
    } else {
        std::error_code ec;
        // This fallback also accepts an executable in the current directory given by its bare
        // name. An empty word becomes ".", which is then refused as not being a regular file.
        fs::path absolute = fs::absolute(word.empty() ? fs::path(".") : fs::path(word), ec);
        // weakly_canonical tolerates missing trailing components, so a nonexistent file still
        // yields a full path for the message below.
        fs::path resolved = fs::weakly_canonical(absolute, ec);
        if (ec) resolved = absolute.lexically_normal();
        program = resolved.string();
        if (!is_regular_file(program)) {
            throw ParamsCheckException(std::nullopt, fmt::format("The file {} does not exist.\n", program));
        }
    }
    // Catches files that `which` passed over for lacking execute permission: a "./run.sh" without
    // it is found by the fallback, then refused here with the fitting message.
    if (::access(program.c_str(), X_OK) != 0) {
        throw ParamsCheckException(std::nullopt,
                                   fmt::format("The current user does not have execute permissions on {}.\n", program));
    }
    return program;
}

// Existence is tested first so that a missing path and a directory get different messages.
std::string check_config_path(const std::string& path) {
    if (!exists_following_links(path)) {
        throw ParamsCheckException(std::nullopt, fmt::format("Config file does not exist: {}", path));
    }
    if (!is_regular_file(path)) throw ParamsCheckException(std::nullopt, fmt::format("Path is not a file: {}", path));
    return path;
}

// Lets the show_event template in the header format floating-point sums without including
// number_format.h there.
std::string format_count_double(double value) { return format_double(value); }

void log_event_count(const std::string& event, const std::string& count_text, bool counted, double collect_time) {
    // `count_text` is ignored when `counted` is false, which show_event passes for a sum of zero.
    std::string count_info = counted ? "event count:" + count_text : std::string("event count:<not counted>");
    params_check_logger().debug("Event name:{}, {}, collect_time:{:.4f}s", event, count_info, collect_time);
}

}  // namespace ostprof
