/*
 * Runs a program in a forked child and gathers its exit status and output. Standard error goes to
 * a file in a temporary directory; standard output goes to a second file there or to a
 * pseudo-terminal that the parent drains while the child runs. The parent reads the files only
 * after it has reaped the child, then removes the directory. Child set-up failures surface as exit
 * statuses 120 to 123, because the child cannot throw into the parent.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "support/capture.h"

namespace ostprof::testing {

namespace fs = std::filesystem;

namespace {

// The master side of a new pseudo-terminal and the path of its slave.
std::pair<int, std::string> open_terminal() {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
    // keeps the master out of the executed program.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    const char* slave = ::ptsname(master);
    if (slave == nullptr) throw std::runtime_error("no pseudo-terminal");
    return {master, slave};
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    std::string pattern = (fs::temp_directory_path() / "ostprof_run_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path capture = pattern;
    const fs::path out_file = capture / "stdout.txt";
    const fs::path err_file = capture / "stderr.txt";
    int master = -1;
    std::string slave;
    if (options.terminal) std::tie(master, slave) = open_terminal();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = -1;
        if (options.terminal) {
            out = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
            // Raw mode turns off output processing, which could otherwise deliver "\n" to the
            // master as "\r\n".
            termios mode{};
            if (out < 0 || ::tcgetattr(out, &mode) != 0) ::_exit(123);
            ::cfmakeraw(&mode);
            ::tcsetattr(out, TCSANOW, &mode);
        } else {
            out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // mkdtemp gives the directory to its owner alone, so the files are opened before the
        // switch. Groups change before setuid, since a process that has given up root may no
        // longer change them.
        if (options.user) {
            const passwd* entry = ::getpwuid(*options.user);
            const gid_t group = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(*options.user);
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*options.user) != 0) ::_exit(122);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(120);
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        // execv wants mutable char pointers, so they point into this copy, which has to outlive
        // the call.
        std::vector<std::string> words = argv;
        std::vector<char*> args;
        for (auto& w : words) args.push_back(w.data());
        // The null pointer marks the end of the arguments for execv, which returns only on
        // failure; _exit then ends the child without running the exit handlers inherited from the
        // test.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(121);
    }
    ProgramRun run;
    int status = 0;
    if (options.terminal) {
        // The terminal is read while the program runs (it would block on a
        // full terminal otherwise), until its last writer has closed it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout);
        for (;;) {
            pollfd ready{master, POLLIN, 0};
            // The 100 ms limit lets the deadline be checked even while the program prints nothing.
            const int n = ::poll(&ready, 1, 100);
            if (n > 0) {
                char buffer[4096];
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                if (got > 0) {
                    run.out.append(buffer, static_cast<size_t>(got));
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                break;  // EIO: no writer is left
            }
            if (options.timeout > 0 && std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                // The killed child is still unreaped here; the waitpid below collects its status.
                break;
            }
        }
        ::close(master);
    }
    if (options.timeout <= 0) {
        ::waitpid(pid, &status, 0);
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout);
        // WNOHANG yields 0 as long as the child is running, so the loop ends once it has been
        // reaped.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!options.terminal) run.out = read_file(out_file.string());
    run.err = read_file(err_file.string());
    // With an error code, remove_all reports a failed clean-up there instead of throwing and
    // losing the run's result.
    std::error_code ec;
    fs::remove_all(capture, ec);
    return run;
}

std::vector<std::string> ostprof_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(OSTPROF_BIN_DIR) + "/ostprof"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProgramRun run_ostprof(const std::vector<std::string>& args, const fs::path& cwd, int columns) {
    RunOptions options{cwd, {}, 0};
    // With 0 columns nothing is added, so the child inherits any COLUMNS the test has.
    if (columns > 0) options.env.emplace_back("COLUMNS", std::to_string(columns));
    return run_program(ostprof_argv(args), options);
}

std::vector<fs::path> files_ending(const fs::path& dir, const std::string& suffix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
    }
    // directory_iterator promises no order, so sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace ostprof::testing
