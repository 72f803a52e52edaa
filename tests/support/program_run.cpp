#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/capture.h"

namespace ostprof::testing {

namespace fs = std::filesystem;

ProgramRun run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    std::string pattern = (fs::temp_directory_path() / "ostprof_run_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path capture = pattern;
    const fs::path out_file = capture / "stdout.txt";
    const fs::path err_file = capture / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(120);
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> words = argv;
        std::vector<char*> args;
        for (auto& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(121);
    }
    int status = 0;
    if (options.timeout <= 0) {
        ::waitpid(pid, &status, 0);
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_file.string());
    run.err = read_file(err_file.string());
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
    if (columns > 0) options.env.emplace_back("COLUMNS", std::to_string(columns));
    return run_program(ostprof_argv(args), options);
}

std::vector<fs::path> files_ending(const fs::path& dir, const std::string& suffix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace ostprof::testing
