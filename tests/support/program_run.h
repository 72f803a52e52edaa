// Test helpers: run a program (usually the built ostprof) as a user would,
// in a chosen directory and environment, and keep its exit status and what
// it printed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostprof::testing {

struct ProgramRun {
    // The exit status, or 128 + the signal that ended the program.
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    // Where the program runs; the test's own directory when empty.
    std::filesystem::path cwd;
    // Variables set in the program's environment (COLUMNS among them).
    std::vector<std::pair<std::string, std::string>> env;
    // Seconds after which the program is killed (its status is then
    // 128 + SIGKILL); 0 waits for its end however long.
    double timeout = 0;
    // Standard output is a pseudo-terminal (in raw mode, so that what the
    // program writes arrives unchanged) instead of a file.
    bool terminal = false;
    // Runs the program as this user and its primary group, set after its
    // output files are opened. The run's status is 122 when the identity
    // cannot be taken.
    std::optional<uid_t> user = std::nullopt;
};

// Runs `argv` (argv[0] is the program's path) with standard output and
// error captured in files of a private directory, which is removed again.
ProgramRun run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// The path of the built ostprof followed by `args`.
std::vector<std::string> ostprof_argv(const std::vector<std::string>& args);

// Runs the built ostprof with `args` in `cwd` to its end, on a terminal of
// `columns` columns (0: whatever the test's environment says).
ProgramRun run_ostprof(const std::vector<std::string>& args, const std::filesystem::path& cwd, int columns = 160);

// Every file in `dir` whose name ends with `suffix`, in name order.
std::vector<std::filesystem::path> files_ending(const std::filesystem::path& dir, const std::string& suffix);

}  // namespace ostprof::testing
