// Console logging: one root logger writing "[LEVEL] message" lines to
// standard error, and named loggers that forward everything to it.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace ostprof {

// Levels as given on the command line with -l/--log-level.
enum class LoggerLevel : int { DEBUG_LEVEL = 0, INFO_LEVEL = 1, WARNING_LEVEL = 2, ERROR_LEVEL = 3 };

enum class LogLevel : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40 };

// Maps a command-line level number to a level; unknown numbers mean debug.
LogLevel level_from_number(int number);
std::string_view level_name(LogLevel level);

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    bool enabled_for(LogLevel level) const;

    void log(LogLevel level, std::string_view message) const;

    template <typename... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled_for(LogLevel::DEBUG)) log(LogLevel::DEBUG, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled_for(LogLevel::INFO)) log(LogLevel::INFO, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void warning(fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled_for(LogLevel::WARNING)) log(LogLevel::WARNING, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled_for(LogLevel::ERROR)) log(LogLevel::ERROR, fmt::format(f, std::forward<Args>(args)...));
    }

private:
    std::string name_;
};

// The named logger of a module; named loggers have no output of their own.
const Logger& get_logger(std::string_view name);
const Logger& root_logger();

// The first call in a process sets the level and attaches the console
// output; later calls change nothing.
const Logger& init_log(LogLevel level);
const Logger& init_root_logger(int log_level_number);

// Whether init_log has run (messages before it are not printed).
bool log_initialized();

// For tests: where the root logger writes (default: file descriptor 2), and
// a full reset to the state before the first init_log.
void set_log_fd_for_testing(int fd);
void reset_logging_for_testing();

}  // namespace ostprof
