// `collect` run through the real executable the way users run it: stopped
// by signals in each phase, killed outright, writing onto a full file
// system, and profiling programs that end by themselves.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform_test::TempTree;
using Clock = std::chrono::steady_clock;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One ostprof process: standard output through a pipe that the test reads,
// standard error into a file.
class Ostprof {
public:
    Ostprof(const std::vector<std::string>& args, const fs::path& cwd) : err_file_(cwd / "stderr.txt") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        const std::string exe = std::string(OSTPROF_BIN_DIR) + "/ostprof";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            int err = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            if (::chdir(cwd.c_str()) != 0) ::_exit(120);
            std::vector<std::string> words = args;
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(121);
        }
        ::close(out[1]);
        out_fd_ = out[0];
    }
    ~Ostprof() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_fd_);
    }

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    std::string err() const { return read_all(err_file_); }

    // Reads standard output until `needle` shows up; false after `seconds`
    // or at its end.
    bool wait_for(const std::string& needle, double seconds) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (out_.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !read_some(static_cast<int>(left))) return false;
        }
        return true;
    }

    // Reads everything still on its way, then the exit status: the code of
    // a normal exit, or 128 plus the signal that ended it.
    int finish(double seconds = 60) {
        wait_for("\x01never\x01", seconds);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *status_;
    }

    // The pid of the launched workload, from the debug log.
    pid_t workload_pid() const {
        std::smatch m;
        std::string err = this->err();
        static const std::regex re("the corresponding PID is ([0-9]+)\\.");
        return std::regex_search(err, m, re) ? std::stoi(m[1]) : -1;
    }

private:
    bool read_some(int timeout_ms) {
        struct pollfd p {out_fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return true;
        char buf[4096];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) return false;
        out_.append(buf, static_cast<size_t>(n));
        return true;
    }

    fs::path err_file_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
    std::optional<int> status_;
};

// Processes of a session other than zombies, waiting up to two seconds for
// them to go.
std::vector<pid_t> live_members_of_session(pid_t session) {
    std::vector<pid_t> found;
    for (int attempt = 0; attempt < 200; ++attempt) {
        found.clear();
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat = read_all(e.path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            long ppid = 0, pgrp = 0, sid = 0;
            fields >> state >> ppid >> pgrp >> sid;
            if (sid == session && state != "Z") found.push_back(std::stoi(name));
        }
        if (found.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
}

std::vector<std::string> files_in(const fs::path& dir, const std::string& part) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.find(part) != std::string::npos) names.push_back(name);
    }
    return names;
}

struct SignalCase {
    int signum;
    const char* name;
};
const SignalCase kSignals[] = {{SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// The workload has a child of its own, so that what is left behind covers
// its whole process group.
std::vector<std::string> collect_args(const fs::path& out) {
    return {"collect", "-d", "60", "-i", "1", "-l", "0", "-o", out.string(), "--", "sh", "-c", "sleep 333 & wait"};
}

TEST(CollectSignals, DuringSamplingTheResultIsSavedAndTheWorkloadEnds) {
    for (const auto& sig : kSignals) {
        SCOPED_TRACE(sig.name);
        TempTree tree;
        Ostprof run(collect_args(tree.root()), tree.root());
        ASSERT_TRUE(run.wait_for("Starting to collect data.", 20)) << run.err();
        // Two rounds, so that one OS sample is kept after the priming one.
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        const pid_t workload = run.workload_pid();
        ASSERT_GT(workload, 0) << run.err();
        ::kill(run.pid(), sig.signum);
        EXPECT_EQ(run.finish(), 0) << run.err();
        EXPECT_THAT(run.out(), HasSubstr("Starting to parse data."));
        EXPECT_THAT(run.out(), HasSubstr("Data saved successfully at "));
        const auto reports = files_in(tree.root(), "_report.json");
        ASSERT_EQ(reports.size(), 1u);
        // The file keeps the command as it was typed.
        const auto document = nlohmann::json::parse(read_all(tree.root() / reports[0]));
        EXPECT_EQ(document["command"].get<std::vector<std::string>>(), collect_args(tree.root()));
        EXPECT_TRUE(files_in(tree.root(), ".tmp").empty());
        EXPECT_TRUE(live_members_of_session(workload).empty());
    }
}

TEST(CollectSignals, DuringSavingNothingIsLeftBehindAndTheStatusIsZero) {
    for (const auto& sig : kSignals) {
        SCOPED_TRACE(sig.name);
        bool reached = false;
        // The save of a short run takes milliseconds: ostprof is stopped as
        // soon as it announces the phase, and a try that stopped it too late
        // (the file already published) is made again.
        for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
            TempTree tree;
            Ostprof run(collect_args(tree.root()), tree.root());
            ASSERT_TRUE(run.wait_for("Starting to collect data.", 20)) << run.err();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const pid_t workload = run.workload_pid();
            ::kill(run.pid(), SIGINT);
            ASSERT_TRUE(run.wait_for("Starting processing and printing data.", 20)) << run.err();
            ::kill(run.pid(), SIGSTOP);
            if (!files_in(tree.root(), "_report.json").empty()) {
                ::kill(run.pid(), SIGCONT);
                run.finish();
                continue;
            }
            reached = true;
            ::kill(run.pid(), sig.signum);
            ::kill(run.pid(), SIGCONT);
            EXPECT_EQ(run.finish(), 0) << run.err();
            EXPECT_THAT(run.err(), HasSubstr("[WARNING] Exit signal received during the data saving. The data will "
                                             "not be saved.\n"));
            EXPECT_THAT(run.out(), Not(HasSubstr("Data saved successfully")));
            EXPECT_TRUE(files_in(tree.root(), ".json").empty());
            EXPECT_TRUE(live_members_of_session(workload).empty());
        }
        EXPECT_TRUE(reached) << "the save phase was never caught";
    }
}

TEST(CollectSignals, AKilledProfilerTakesItsWorkloadAlong) {
    TempTree tree;
    Ostprof run({"collect", "-d", "60", "-l", "0", "-o", tree.root().string(), "--", "sleep", "333"}, tree.root());
    ASSERT_TRUE(run.wait_for("Starting to collect data.", 20)) << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t workload = run.workload_pid();
    ASSERT_GT(workload, 0) << run.err();
    ::kill(run.pid(), SIGKILL);
    EXPECT_EQ(run.finish(), 128 + SIGKILL);
    EXPECT_TRUE(live_members_of_session(workload).empty());
}

TEST(CollectSaving, AFailedSaveEndsWithStatusOne) {
    TempTree tree;
    const fs::path small = tree.path("small");
    fs::create_directory(small);
    std::vector<std::string> targets = {"/proc"};
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0) {
        // Filled to the last byte, so the result cannot be written.
        std::ofstream(small / "filler") << std::string(64 * 1024, 'x');
        targets.push_back(small.string());
    }
    const std::string no_tmpfs = targets.size() == 1 ? std::strerror(errno) : "";
    // Where nothing can be written the collection fails at once, before it
    // spills its first interval; a full disk stops it at its first interval.
    const std::map<std::string, std::string> errors = {
        {"/proc", "[ERROR] Cannot create the spill file in /proc: "},
        {small.string(), "[ERROR] Writing the collected data to the spill file failed (No space left on device); "
                         "the collection was stopped."}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        Ostprof run({"collect", "-d", "2", "-o", target}, tree.root());
        EXPECT_EQ(run.finish(), 1) << run.err();
        EXPECT_THAT(run.err(), HasSubstr(errors.at(target)));
        EXPECT_THAT(run.out(), Not(HasSubstr("Data saved successfully")));
    }
    EXPECT_TRUE(files_in(small, ".json").empty());
    ::umount(small.c_str());
    if (!no_tmpfs.empty()) GTEST_SKIP() << "only -o /proc was tried: no small tmpfs can be mounted here (" << no_tmpfs << ")";
}

TEST(CollectSaving, ADiskThatFillsWhileSpillingEndsTheRunAndKeepsWhatFitted) {
    TempTree tree;
    const fs::path small = tree.path("small");
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no small tmpfs can be mounted here (" << std::strerror(errno) << ")";
    }
    // Room for a few intervals of OS tables, far fewer than the run asks for.
    std::ofstream(small / "filler") << std::string(244 * 1024, 'x');
    Ostprof run({"collect", "-d", "600", "-i", "1", "-o", small.string()}, tree.root());
    EXPECT_EQ(run.finish(), 1) << run.err();
    EXPECT_THAT(run.err(), HasSubstr("[ERROR] Writing the collected data to the spill file failed (No space left on "
                                     "device); the collection was stopped."));
    // The spill's space is given back before the save: the intervals that
    // fitted are saved when their result fits too, else the save fails
    // whole and leaves nothing.
    const auto saved = files_in(small, ".json");
    if (run.err().find("The data collected before was saved.") != std::string::npos) {
        ASSERT_EQ(saved.size(), 1u);
        const auto doc = nlohmann::json::parse(read_all(saved.front()));
        EXPECT_FALSE(doc["CPU Metrics"].empty());
    } else {
        // Not even the first interval fitted, or its result did not.
        EXPECT_TRUE(saved.empty());
    }
    // Nothing but the filler and the result is left in the directory.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(small)) entries += entry.path().extension() != ".json" ? 1 : 0;
    EXPECT_EQ(entries, 1u);
    ::umount(small.c_str());
}

TEST(CollectTargets, TheEndOfTheProfiledProgramIsReported) {
    struct Case {
        std::string script;
        std::string line;  // a regular expression
        int status;
    };
    const Case cases[] = {
        {"sleep 1.5", "The workload exited with status 0 after 1\\.[5-9] s\\.", 0},
        {"sleep 1.5; exit 3", "The workload exited with status 3 after 1\\.[5-9] s\\.", 1},
        {"sleep 1.5; kill -KILL $$", "The workload was ended by signal 9 \\(Killed\\) after 1\\.[5-9] s\\.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempTree tree;
        Ostprof run({"collect", "-d", "30", "-o", tree.root().string(), "--", "sh", "-c", c.script}, tree.root());
        EXPECT_EQ(run.finish(), c.status) << run.err();
        EXPECT_TRUE(std::regex_search(run.out(), std::regex(c.line))) << run.out();
        // A failed workload still has its result.
        EXPECT_EQ(files_in(tree.root(), "_report.json").size(), 1u);
        if (c.status != 0) {
            EXPECT_THAT(run.err(), HasSubstr("; its result was saved.\n"));
        }
    }

    // The followed process must outlive ostprof's start, which a loaded
    // machine or a sanitizer build can stretch to seconds.
    TempTree tree;
    pid_t target = ::fork();
    if (target == 0) {
        ::execlp("sleep", "sleep", "6", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Ostprof run({"collect", "-d", "30", "-p", std::to_string(target), "-o", tree.root().string()}, tree.root());
    EXPECT_EQ(run.finish(), 0) << run.err();
    ::waitpid(target, nullptr, 0);
    const std::string out = run.out();
    std::smatch stopped;
    ASSERT_TRUE(std::regex_search(out, stopped,
                                  std::regex("Process " + std::to_string(target) +
                                             " exited; collection stopped after ([0-9]+(\\.[0-9])?) s\\.")))
        << out;
    EXPECT_LE(std::stod(stopped[1].str()), 6.5);
}

TEST(CollectTargets, ARunWithoutAResultAlwaysSaysWhy) {
    // A workload that ends at once leaves either a result or a reason.
    for (int attempt = 0; attempt < 5; ++attempt) {
        TempTree tree;
        Ostprof run({"collect", "-o", tree.root().string(), "--", "true"}, tree.root());
        const int status = run.finish();
        if (files_in(tree.root(), "_report.json").empty()) {
            EXPECT_EQ(status, 1);
            EXPECT_THAT(run.err(), HasSubstr("[ERROR] No data was collected. The workload ended before the first "
                                             "interval ended.\n"));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_THAT(run.out(), HasSubstr("Data saved successfully at "));
        }
        EXPECT_THAT(run.out(), HasSubstr("The workload exited with status 0 after "));
    }
}

}  // namespace
}  // namespace ostprof
