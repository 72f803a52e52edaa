/*
 * Starts real processes to test how a workload is launched, released, stopped and checked for
 * life, and judges the outcome by /proc, waitpid and the captured log. A launch forks a child that
 * waits; release() lets it run the program, and stop() ends and reaps it, so the tests call them
 * in that order and leave a step out only where that is the point. The child runs at its own pace,
 * so the tests poll for a state before they assert on it. The later tests cover the pid and thread
 * checks on a fixture tree and on live processes, and the pids that must not be signalled.
 */
#include "utils/workload.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform_test_support.h"
#include "utils/exceptions.h"
#include "utils/params_check.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using platform_test::LogCapture;
using platform_test::TempTree;

// Polls pred about every 5 ms until it holds or the timeout has passed. The predicate runs before
// the clock is looked at, so it is tried at least once even with a zero timeout.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An unreadable link gives an empty string instead of an exception, so a poll can go on while a
// process is starting or already gone.
std::string link_target(const std::string& path) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

// A forked child shows the same target as its parent until it execs, which is how the tests tell
// the waiting copy from the started program.
std::string exe_of(pid_t pid) { return link_target("/proc/" + std::to_string(pid) + "/exe"); }

// True while the pid names a process, zombie or not.
bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// True once the pid is neither running nor left as an unreaped child of ours.
bool gone_and_reaped(pid_t pid) {
    int status = 0;
    // With WNOHANG a running child gives 0, so the result is false without blocking. An unreaped
    // zombie also gives false, but this very call reaps it, so a second call could answer
    // differently. errno is tested before exists() can overwrite it.
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD && !exists(pid);
}

// A file that does not exist reads as an empty string, so callers can poll for content before the
// file is created.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The exe link in /proc names the file with symbolic links resolved, so the path must be canonical
// for the two to compare equal.
std::string program(const std::string& word) { return fs::canonical(resolve_workload_program(word)).string(); }

TEST(Workload, WaitsAsACopyThenRunsInItsOwnSessionAndIsStopped) {
    LogCapture log;
    const std::string sleep_path = program("sleep");
    WorkloadStatus status = WorkloadStatus::for_workload();
    pid_t pid = status.launch({sleep_path, "30"});
    ASSERT_GT(pid, 0);

    // Before release: a copy of the profiler in the profiler's own group.
    ASSERT_TRUE(wait_until([&] { return log.contains("Child process started, waiting for notification"); }));
    EXPECT_EQ(::getpgid(pid), ::getpgrp());
    EXPECT_EQ(exe_of(pid), exe_of(::getpid()));
    EXPECT_FALSE(log.contains("received the notification"));

    status.release();
    // The exe link changes only at the exec. The session, group and output checked next get no
    // wait of their own, so the child must have set them up before it.
    ASSERT_TRUE(wait_until([&] { return exe_of(pid) == sleep_path; }));
    // Session and group ids equal to the pid mean that the child leads both. Signalling its group
    // then reaches the workload and its descendants there, but not the profiler.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_EQ(link_target("/proc/" + std::to_string(pid) + "/fd/1"), "/dev/null");
    EXPECT_TRUE(log.contains("[DEBUG] The child process received the notification and started the application."));
    EXPECT_TRUE(status.launch_succeeded());

    status.stop();
    EXPECT_TRUE(gone_and_reaped(pid));
    EXPECT_TRUE(log.contains("[DEBUG] Stop launching the application, its process is " + std::to_string(pid)));
    EXPECT_TRUE(log.contains("[DEBUG] The application " + sleep_path + " is stopped successfully!"));
    status.stop();  // a second stop does nothing
}

TEST(Workload, StopReachesTheWholeProcessGroup) {
    TempTree tree;
    auto pid_file = tree.path("grandchild.pid");
    WorkloadStatus status = WorkloadStatus::for_workload();
    // The shell's "$!" is the pid of the background sleep, and "wait" keeps the shell alive as
    // group leader until the stop.
    pid_t pid = status.launch({program("sh"), "-c", "sleep 60 & echo $! > " + pid_file.string() + "; wait"});
    status.release();
    // The newline is the last thing echo writes, so once it is there the number is complete.
    // Without this wait std::stoi could throw on an empty file or read only part of the pid.
    ASSERT_TRUE(wait_until([&] { return read_file(pid_file).find('\n') != std::string::npos; }));
    pid_t grandchild = std::stoi(read_file(pid_file));
    EXPECT_EQ(::getpgid(grandchild), pid);

    status.stop();
    EXPECT_TRUE(gone_and_reaped(pid));
    // The grandchild belongs to init now; it must have ended (a zombie there
    // is init's to reap).
    EXPECT_TRUE(wait_until([&] { return !check_pid(grandchild, false); }));
}

TEST(Workload, ChildNeverReleasedNeverRunsTheWorkload) {
    LogCapture log;
    TempTree tree;
    auto marker = tree.path("ran");
    // Declared outside the scope so that the child can still be checked after its status object is
    // destroyed.
    pid_t pid = -1;
    {
        WorkloadStatus status = WorkloadStatus::for_workload();
        pid = status.launch({program("touch"), marker.string()});
        ASSERT_TRUE(wait_until([&] { return log.contains("Child process started"); }));
        // Leaving the scope (an error after the launch) ends the child.
    }
    EXPECT_TRUE(gone_and_reaped(pid));
    // Leaves time for a touch started by mistake to create the marker; checking at once could miss
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(log.contains("received the notification"));

    // Also when stopped at once, before the child even got to wait.
    WorkloadStatus status = WorkloadStatus::for_workload();
    pid = status.launch({program("touch"), marker.string()});
    status.stop();
    EXPECT_TRUE(gone_and_reaped(pid));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Workload, ExecFailureClearsTheSharedFlagAndLeavesNothing) {
    LogCapture log;
    TempTree tree;
    // The script exists but its interpreter does not, so the exec itself fails with ENOENT, the
    // errno 2 expected in the log.
    auto script = tree.write("broken.sh", "#!/nonexistent/interpreter\n");
    fs::permissions(script, fs::perms::owner_all);
    WorkloadStatus status = WorkloadStatus::for_workload();
    pid_t pid = status.launch({script.string(), "-x", "1"});
    status.release();
    // The ended child is still an unreaped zombie here, which check_pid reports as not alive, so
    // the poll can finish before stop() reaps it.
    ASSERT_TRUE(wait_until([&] { return !check_pid(pid, false); }));
    EXPECT_FALSE(status.launch_succeeded());
    // The program and its arguments are joined without separators: "-x" and "1" show up as "-x1".
    EXPECT_TRUE(log.contains("[ERROR] Failed to launch the application " + script.string() +
                             "-x1. The error message is [Errno 2] No such file or directory."));
    status.stop();
    EXPECT_TRUE(gone_and_reaped(pid));
}

TEST(Workload, FileTheKernelCannotExecuteIsALaunchFailureNotAShellScript) {
    // Executable bits on a file without a known format: the launch fails
    // instead of the file being run by /bin/sh.
    LogCapture log;
    TempTree tree;
    auto marker = tree.root() / "ran";
    // The file has no "#!" line, so the kernel refuses it with ENOEXEC. The execvp family would
    // then hand it to a shell, and the touch would leave the marker that is checked at the end.
    auto file = tree.write("notaprogram", "touch " + marker.string() + "\n");
    fs::permissions(file, fs::perms::owner_all);
    WorkloadStatus status = WorkloadStatus::for_workload();
    pid_t pid = status.launch({file.string()});
    status.release();
    ASSERT_TRUE(wait_until([&] { return !check_pid(pid, false); }));
    EXPECT_FALSE(status.launch_succeeded());
    EXPECT_TRUE(log.contains("The error message is [Errno 8] Exec format error."));
    status.stop();
    EXPECT_TRUE(gone_and_reaped(pid));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Workload, WorkloadThatEndsOnItsOwnIsAZombieUntilStopped) {
    LogCapture log;
    WorkloadStatus status = WorkloadStatus::for_workload();
    pid_t pid = status.launch({program("true")});
    status.release();
    ASSERT_TRUE(wait_until([&] { return !check_pid(pid, false); }));
    try {
        check_pid(pid);
        ADD_FAILURE() << "a zombie must be rejected";
    } catch (const ParamsCheckException& e) {
        EXPECT_EQ(e.error_code, std::optional<std::string>(ParamsCheckErrorInfo::PID_ERROR));
        EXPECT_EQ(e.info, "Process with PID " + std::to_string(pid) + " is a zombie.");
    }
    EXPECT_TRUE(log.contains("[DEBUG] Process with PID " + std::to_string(pid) + " is a zombie."));
    // Success means that the exec worked; it stays true after the program has ended.
    EXPECT_TRUE(status.launch_succeeded());
    status.stop();
    EXPECT_TRUE(gone_and_reaped(pid));
}

TEST(Workload, WorkloadIgnoringSigtermIsKilledAfterTheGracePeriod) {
    LogCapture log;
    TempTree tree;
    auto ready = tree.path("ready");
    WorkloadStatus status = WorkloadStatus::for_workload();
    // An ignored signal stays ignored across exec, so the sleep disregards SIGTERM like its shell.
    // The touch comes after the trap, so the ready file proves that the trap is set.
    pid_t pid = status.launch({program("sh"), "-c", "trap '' TERM; touch " + ready.string() + "; sleep 60"});
    status.release();
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }));
    auto start = std::chrono::steady_clock::now();
    status.stop(std::chrono::milliseconds(300));
    // Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(gone_and_reaped(pid));
    EXPECT_TRUE(log.contains("[WARNING] The application " + program("sh") +
                             " did not end within 0.3 seconds after SIGTERM and is killed."));
}

TEST(CheckPid, ProcessStatesFromFixtureTree) {
    PidChecker checker(fs::path(OSTPROF_FIXTURES_DIR) / "proc_states");
    // An empty message means that check_pid must not raise. That is not the same as alive: the
    // absent pid gives false without an exception.
    struct Case {
        std::optional<int64_t> pid;
        bool alive;
        std::string message;  // raised when error_print
    };
    // A /proc stat line puts the command name in parentheses, and the name may hold some itself.
    // Taking the state after the first ")" would give Z for 777 and R for 999, the wrong answer
    // both times.
    const Case cases[] = {
        {std::nullopt, false, ""},
        {4242, true, ""},
        // Command name "a) Z (b", real state R.
        {777, true, ""},
        // Command name "x) R (y", real state Z.
        {999, false, "Process with PID 999 is a zombie."},
        {555, false, "This PID 555 does not exist."},
        {-1, false, "This PID -1 does not exist."},
        {888, false, "Unable to determine process status: malformed line in "},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(checker.check_pid(c.pid, false), c.alive) << c.pid.value_or(0);
        if (!c.message.empty()) {
            EXPECT_TRUE(log.contains("[DEBUG] " + c.message)) << log.text();
            try {
                checker.check_pid(c.pid);
                ADD_FAILURE() << "expected a PID_ERROR for " << *c.pid;
            } catch (const ParamsCheckException& e) {
                EXPECT_EQ(e.error_code, std::optional<std::string>("10000020"));
                // A prefix test, because the malformed-line message goes on after the text given
                // in the table.
                EXPECT_EQ(e.info.rfind(c.message, 0), 0u) << e.info;
            }
        } else {
            EXPECT_EQ(checker.check_pid(c.pid), c.alive);
        }
    }
    EXPECT_EQ(checker.check_thread_count(4242), 3);
    EXPECT_EQ(checker.check_thread_count(999), 0);
    EXPECT_EQ(checker.check_thread_count(555), 0);
    EXPECT_EQ(checker.check_thread_count(std::nullopt), 0);
}

TEST(CheckPid, RealProcessesWithOddCommandNames) {
    // A live process whose name holds ") Z (": still alive.
    pid_t live = ::fork();
    if (live == 0) {
        ::prctl(PR_SET_NAME, "a) Z (b");
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(live, 0);
    // fork() can return here before the child has renamed itself; without the wait the check might
    // see the old name.
    ASSERT_TRUE(wait_until([&] { return read_file("/proc/" + std::to_string(live) + "/comm") == "a) Z (b\n"; }));
    EXPECT_TRUE(check_pid(live));

    // An ended, unreaped process whose name holds ") R (": a zombie.
    pid_t dead = ::fork();
    if (dead == 0) {
        ::prctl(PR_SET_NAME, "x) R (y");
        ::_exit(0);
    }
    ASSERT_GT(dead, 0);
    // The child is not reaped until the end of the test, so it stays a zombie and its pid cannot
    // be reused meanwhile.
    ASSERT_TRUE(wait_until([&] { return !check_pid(dead, false); }));
    EXPECT_THROW(check_pid(dead), ParamsCheckException);

    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    ::waitpid(dead, nullptr, 0);
}

TEST(CheckThreadCount, CountsTheThreadsOfALiveProcess) {
    // A sanitizer runtime may start a thread of its own with the first
    // thread the process creates: let that happen before counting.
    std::thread([] {}).join();
    int64_t before = check_thread_count(::getpid());
    EXPECT_GE(before, 1);
    std::atomic<bool> stop{false};
    std::thread extra([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(check_thread_count(::getpid()), before + 1);
    // Must come before the join, which would otherwise wait forever.
    stop = true;
    extra.join();
}

TEST(StopLaunchApplication, SignalsOnlyRealWorkloadGroups) {
    {
        LogCapture log;
        // Without a pid or without a command the function returns before it logs anything.
        stop_launch_application(std::nullopt, {"app"});
        stop_launch_application(1234, {});
        EXPECT_EQ(log.text(), "");
    }
    // For kill(), 0 means the caller's own group and -1 every process it may signal, while pid 1
    // is init. The log must hold exactly the one line, with no result of a signal after it.
    for (int64_t pid : {1, 0, -1}) {
        LogCapture log;
        stop_launch_application(pid, {"app"});
        EXPECT_EQ(log.text(), "[DEBUG] Stop launching the application, its process is " + std::to_string(pid) + "\n");
    }
    // A pid that no longer exists.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    LogCapture log;
    stop_launch_application(ended, {"app"});
    EXPECT_TRUE(log.contains("[DEBUG] The pid " + std::to_string(ended) + " does not exist."));
}

TEST(StopLaunchApplication, PermissionDeniedIsOnlyLogged) {
    // A superuser process leading its own group, signalled by an ordinary user.
    pid_t leader = ::fork();
    if (leader == 0) {
        ::setpgid(0, 0);
        ::pause();
        ::_exit(0);
    }
    // The child makes itself group leader, so the parent has to wait until that has happened.
    ASSERT_TRUE(wait_until([&] { return ::getpgid(leader) == leader; }));
    LogCapture log;
    int rc = platform_test::run_unprivileged([&] {
        stop_launch_application(leader, {"app"});
        return 0;
    });
    // Taken before the clean-up kill, and the skip is decided only after it, so that a skipped
    // test leaves no process behind.
    bool still_alive = check_pid(leader, false);
    ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
    if (rc == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_TRUE(still_alive);
    EXPECT_TRUE(log.contains("[DEBUG] Permission denied when trying to stop the application app."));
}

TEST(RelativeWorkloadAndPid, WorkloadWinsOverPidAndPidIsChecked) {
    LogCapture log;
    WorkloadStatus status = WorkloadStatus::for_workload();
    auto pid = check_relative_workload_and_pid({program("sleep"), "30"}, 1, status);
    ASSERT_TRUE(pid);
    EXPECT_EQ(status.child_pid(), std::optional<pid_t>(static_cast<pid_t>(*pid)));
    EXPECT_TRUE(log.contains("[WARNING] Both -p and workload parameters exist, the workload parameter is "
                             "preferentially used."));
    EXPECT_TRUE(log.contains("[DEBUG] The workload has started successfully, and the corresponding PID is " +
                             std::to_string(*pid) + "."));
    status.stop();
    EXPECT_TRUE(gone_and_reaped(static_cast<pid_t>(*pid)));

    WorkloadStatus none;
    EXPECT_EQ(check_relative_workload_and_pid({}, ::getpid(), none), std::optional<int64_t>(::getpid()));
    EXPECT_EQ(check_relative_workload_and_pid({}, std::nullopt, none), std::nullopt);
    // Linux pids stay below 4194304, so no process can have this one.
    EXPECT_THROW(check_relative_workload_and_pid({}, 99999999, none), ParamsCheckException);
}

}  // namespace
}  // namespace ostprof
