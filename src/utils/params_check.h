// Checks of user input that the subcommands run before any work starts.
// A failed check throws ParamsCheckException(code, message); checks run by
// the option parser (the workload's first word, collect -c) are turned into
// parse errors by the parser.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostprof {


// collect -d / -i. Warns when the interval exceeds a tenth of the duration.
void check_duration_and_interval(int64_t duration, double interval);

// An output directory (or a --parse log directory, param_name being the
// lower-cased TYPE). Absent or empty gives absent; otherwise the absolute
// path (a relative path is joined to the current directory, not normalised).
std::optional<std::string> check_directory(const std::optional<std::string>& directory,
                                           const std::string& param_name);

// The output directory of a command that collects before it writes: -o
// checked as check_directory does, or, without -o, the current directory,
// which must be writable (a run would otherwise collect for its whole
// duration and then lose its result). Absent without -o.
std::optional<std::string> check_output_directory(const std::optional<std::string>& directory);

// report -i and both diff -i values: an existing, readable ".json" file.
// Returns the absolute path.
std::string check_input(const std::string& path);

// report --parse TYPE LOG_DIRECTORY: the directory is checked like an output
// directory and must not be empty.
void check_app_directory(const std::optional<std::pair<std::string, std::string>>& parse);

// report --parse after the checks: the full paths of every file of the
// directory tree (see app_directory_files), `directory` taken relative to
// the current directory; nothing when it names no directory.
std::optional<std::vector<std::string>> app_directory_files_of(const std::string& directory, bool csv_only);

// Every file of a log directory tree: the directory's own files (sorted by
// name), then those of each subdirectory, recursively. With `csv_only` every
// file name must end in ".csv" (any letter case). Every file must be readable.
// `directory` is the path walked; `given_directory` is how the user wrote it.
std::vector<std::string> app_directory_files(const std::string& directory, const std::string& given_directory,
                                             bool csv_only);

// The workload's program (the option parser's check of the first workload
// word; later words pass unchanged): looked up like a shell does, else made
// absolute with its symbolic links resolved; it must be an executable regular
// file. Throws ParamsCheckException (no code) with the parse-error message.
std::string resolve_workload_program(const std::string& word);

// The option parser's type function for collect -c: the path as given when it
// is an existing regular file; otherwise throws ParamsCheckException with
// "Config file does not exist: {path}" or "Path is not a file: {path}".
std::string check_config_path(const std::string& path);

// Debug aid of the counting collectors: one line per event with the sum of
// its counts ("<not counted>" when they add up to 0).
std::string format_count_double(double value);
void log_event_count(const std::string& event, const std::string& count_text, bool counted, double collect_time);

template <typename EventCounts>
void show_event(const EventCounts& data, double collect_time) {
    for (const auto& [event, counts] : data) {
        using Count = std::decay_t<decltype(*std::begin(counts))>;
        Count sum{};
        for (const auto& c : counts) sum += c;
        std::string text;
        if constexpr (std::is_floating_point_v<Count>) {
            text = format_count_double(static_cast<double>(sum));
        } else {
            text = std::to_string(sum);
        }
        log_event_count(event, text, sum != Count{}, collect_time);
    }
}

}  // namespace ostprof
