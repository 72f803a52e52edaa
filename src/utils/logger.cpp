/*
 * Writes levelled messages to one file descriptor. The threshold, the descriptor and the
 * initialized flag are process-wide atomics, so a Logger carries nothing but its name and all
 * loggers filter and write alike. A message passes the threshold test, is built into a single line
 * and goes out through write_all. The first init_log replaces the starting WARNING threshold, and
 * the testing reset puts all three values back.
 */
#include "utils/logger.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace ostprof {

namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::WARNING)};
std::atomic<bool> g_initialized{false};
std::atomic<int> g_fd{STDERR_FILENO};

// write may accept fewer bytes than it was given, so the loop goes on from where it stopped. An
// interrupted call is repeated; after another error the rest of the text is dropped, and the
// caller isn't told.
void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

LogLevel level_from_number(int number) {
    switch (number) {
        case 1: return LogLevel::INFO;
        case 2: return LogLevel::WARNING;
        case 3: return LogLevel::ERROR;
        default: return LogLevel::DEBUG;
    }
}

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARNING: return "WARNING";
        case LogLevel::ERROR: return "ERROR";
    }
    // Reached only by a value cast to LogLevel that matches no enumerator.
    return "NOTSET";
}

bool Logger::enabled_for(LogLevel level) const {
    // Before the root logger is set up nothing has an output, except that a
    // warning or error still reaches standard error (like a last-resort
    // handler), so early failures are never silent.
    return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

void Logger::log(LogLevel level, std::string_view message) const {
    if (!enabled_for(level)) return;
    std::string line;
    // The longest level name has 7 characters; with "[", "] " and the newline that makes 11, so 12
    // spares a reallocation.
    line.reserve(message.size() + 12);
    line += '[';
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    // One write per message keeps lines of different threads whole.
    write_all(g_fd.load(std::memory_order_relaxed), line);
}

const Logger& get_logger(std::string_view name) {
    static std::mutex mutex;
    // std::less<> lets find take the string_view without building a string. Entries are not
    // erased, so returned references stay valid after the lock is released.
    static std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = loggers.find(name);
    if (it == loggers.end()) {
        it = loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    }
    return *it->second;
}

const Logger& root_logger() {
    static const Logger root("root");
    return root;
}

const Logger& init_log(LogLevel level) {
    bool expected = false;
    // When several threads race here, exactly one swaps false for true, and only that one stores
    // its level.
    if (g_initialized.compare_exchange_strong(expected, true)) {
        g_level.store(static_cast<int>(level));
    }
    return root_logger();
}

const Logger& init_root_logger(int log_level_number) { return init_log(level_from_number(log_level_number)); }

bool log_initialized() { return g_initialized.load(); }

void set_log_fd_for_testing(int fd) { g_fd.store(fd); }

void reset_logging_for_testing() {
    g_initialized.store(false);
    g_level.store(static_cast<int>(LogLevel::WARNING));
    g_fd.store(STDERR_FILENO);
}

}  // namespace ostprof
