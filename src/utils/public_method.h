// Small shared services: time texts at UTC+08:00, the guarded call, the
// symbolic-link guard, PMU event grouping and the writer of generic JSON files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/json_fwd.h"
#include "utils/json_text.h"
#include "utils/logger.h"

namespace ostprof {

// Seconds east of UTC of every time shown to users and used in file names.
inline constexpr int UTC8_OFFSET_SECONDS = 8 * 3600;

// "2025_01_09_15_04_05" for the given time (seconds since the epoch) at UTC+8.
std::string utc8_file_time_text(double epoch_seconds);
// The same for the current time.
std::string utc8_file_time_text();
// "Time:2025/01/09 15:04:05": the heading time of a sub-report, at UTC+8
// whatever the host's zone is.
std::string utc8_report_time(double epoch_seconds);

// Decimals an interval shows in time labels: the digits after the point of
// its shortest form (1.0 -> 0, 0.5 -> 1, 0.25 -> 2), at most 6.
int interval_decimals(double interval);


class SymbolicLinkException : public OstprofError {
public:
    explicit SymbolicLinkException(const std::string& link_path)
        : OstprofError("Error: unsafe operation detected on symbolic link \"" + link_path + "\""), path(link_path) {}
    std::string path;
};

struct SafeFileHandler {
    // Refuses `path` when it is itself a symbolic link.
    static void symbolic_link(const std::string& path);
    static void safe_chmod(const std::string& path, mode_t mode);
};

// Assigns PMU events to counting groups. Group numbers come from the
// grouper's own counter: one grouper serves every event list of a task, so
// its numbers never repeat within that task, and two groupers (two tasks,
// two runs, two tests) never influence each other.
class EventGrouper {
public:
    // `cpu_type_number`: the processor type's fixed number.
    explicit EventGrouper(int cpu_type_number);
    int group_size() const { return group_size_; }
    // Numbers consecutive chunks of `events` (the model's group size each)
    // with fresh group numbers, continuing after this grouper's last one.
    std::map<std::string, int> assign_group_dict(const std::vector<std::string>& events);

private:
    int group_size_;
    int counter_ = 0;
};

struct PublicMethod {
    // Writes `data` as "{time}_{save_type}.json" into `output` (or the
    // current directory) with mode 0600, under the next free numbered name
    // when that name is taken, and returns the path; nothing is written for
    // an empty document. An interrupt (DataSavingError from `checkpoint`)
    // is passed on; any other failure becomes CollectError "Error saving
    // data: {e}". No partial file is left behind either way.
    static std::optional<std::string> save_to_json(const std::optional<std::string>& output, const Json& data,
                                                   const std::string& save_type,
                                                   const WriteCheckpoint& checkpoint = {});

    // The save every JSON output file shares: "{time}_{save_type}.json" in
    // `output` (or the current directory), written through `write`, mode
    // 0600, never over an existing file; "Data saved successfully at {path}"
    // on success. An interrupt is passed on; any other failure becomes
    // CollectError "Error saving data: {e}".
    static std::string save_json_output(const std::optional<std::string>& output, const std::string& save_type,
                                        const std::function<void(std::ostream&)>& write,
                                        const WriteCheckpoint& checkpoint);

    // Path of a new workbook "{time}_{save_type}.xlsx".
    static std::string init_excel_output_path(const std::optional<std::string>& output, const std::string& save_type);

    // Time label of a sample for report tables.
    static std::string format_time_with_precision(double timestamp, double interval);

    // Whole microseconds since the epoch.
    static int64_t convert_to_16bit_timestamp(double timestamp);

    // Notices before opening and after closing PMU sessions of a process
    // with 1000 threads or more, which takes a while.
    static void open_pmu_info(std::optional<int64_t> pid);
    static void close_pmu_info(std::optional<int64_t> pid);

    static void event_check(const std::vector<std::string>& events, const std::string& collector_name);

    // Names of the entries of `path` that are directories.
    static std::vector<std::string> get_subdirectories(const std::string& path);

    // Runs `func`; any error is logged (text at WARNING, stack trace at
    // debug) and reported by a false flag.
    template <typename Func, typename... Args>
    static auto no_except_execute(Func&& func, Args&&... args) {
        using R = std::invoke_result_t<Func, Args...>;
        if constexpr (std::is_void_v<R>) {
            try {
                std::invoke(std::forward<Func>(func), std::forward<Args>(args)...);
                return true;
            } catch (const std::exception& e) {
                print_exception_warning(get_logger("public_method"), e);
                return false;
            }
        } else {
            try {
                return std::pair<bool, std::optional<R>>(true, std::invoke(std::forward<Func>(func), std::forward<Args>(args)...));
            } catch (const std::exception& e) {
                print_exception_warning(get_logger("public_method"), e);
                return std::pair<bool, std::optional<R>>(false, std::nullopt);
            }
        }
    }
};

// Path of a file named `name` in `output`, or in the current directory
// (absolute) when no output directory is given.
std::string output_file_path(const std::optional<std::string>& output, const std::string& name);

}  // namespace ostprof
