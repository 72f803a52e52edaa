/*
 * Forks a child that waits on a pipe, lets it become the workload on demand, and reports or forces
 * its end. launch comes before release: the child executes the program only after a byte arrives,
 * and exits on end of file. exit_status looks at an ended child without reaping it, while reap and
 * stop collect it and set reaped_, after which stop sends no more signals. Two atomics carry the
 * end time from the SIGCHLD handler to exit_status. Separately, PidChecker reads process state and
 * thread counts from the proc tree under its root.
 */
#include "utils/workload.h"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/os_error.h"

namespace ostprof {

namespace fs = std::filesystem;

namespace {

const Logger& workload_logger() {
    static const Logger& l = get_logger("utils.workload");
    return l;
}

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int64_t monotonic_ns() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The launched child and the moment the kernel told us it ended, noted by
// the SIGCHLD handler so that the time a workload ran is exact even though
// the collection only notices the end at its next round.
std::atomic<pid_t> g_watched_child{0};
// Zero means that no end has been noted.
std::atomic<int64_t> g_child_end_ns{0};

// Runs in signal context, so it keeps to atomics and clock_gettime, which is async-signal-safe.
extern "C" void child_end_handler(int, siginfo_t* info, void*) {
    if (info == nullptr || info->si_pid != g_watched_child.load()) return;
    if (info->si_code != CLD_EXITED && info->si_code != CLD_KILLED && info->si_code != CLD_DUMPED) return;
    int64_t expected = 0;
    // Succeeds only while the time is still zero, so the first end noted is the one that stays.
    g_child_end_ns.compare_exchange_strong(expected, monotonic_ns());
}

void watch_child(pid_t pid) {
    // The old time is cleared before the new pid is published, so an earlier child's end is not
    // taken for this one's. Only one child is watched at a time, since the variables and the
    // SIGCHLD handler belong to the whole process.
    g_child_end_ns.store(0);
    g_watched_child.store(pid);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = child_end_handler;
    sigemptyset(&sa.sa_mask);
    // SA_NOCLDSTOP leaves out stopped children, and SA_RESTART resumes many system calls that the
    // signal interrupts.
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start event and shared flag

WorkloadEvent::WorkloadEvent() {
    int fds[2];
    // Close-on-exec, so that neither the workload nor any other program we
    // start keeps the channel open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    read_fd_.reset(fds[0]);
    write_fd_.reset(fds[1]);
}

void WorkloadEvent::set() {
    // Setting twice does nothing the second time, and after abandon there is no write end left to
    // use.
    if (set_ || !write_fd_) return;
    const char byte = 1;
    ssize_t n;
    do {
        // The parent keeps its own read end open, so this write raises no SIGPIPE even if the
        // child is already gone.
        n = ::write(write_fd_.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) throw_errno("write");
    set_ = true;
    write_fd_.reset();
}

// Closing without a byte gives the waiting child end of file, which wait_in_child returns as
// false.
void WorkloadEvent::abandon() { write_fd_.reset(); }

bool WorkloadEvent::wait_in_child() {
    // The child must drop its inherited write end first; while it holds one, read would not see
    // end of file when the parent closes its end or dies.
    write_fd_.reset();
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(read_fd_.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    read_fd_.reset();
    return n == 1;
}

SharedFlag::SharedFlag(bool initial) {
    // A shared mapping stays the same memory after fork, so a value the child stores is seen by
    // the parent. An ordinary member would be copied.
    void* memory = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw_errno("mmap");
    byte_ = new (memory) std::atomic<bool>(initial);
}

SharedFlag::~SharedFlag() {
    if (byte_ != nullptr) ::munmap(byte_, sizeof(std::atomic<bool>));
}

// ---------------------------------------------------------------------------
// Workload status and child

WorkloadStatus WorkloadStatus::for_workload() {
    WorkloadStatus status;
    status.workload_event_ = std::make_unique<WorkloadEvent>();
    // Starts as true; the child turns it false when it cannot execute the program.
    status.launch_work_load_success_ = std::make_unique<SharedFlag>(true);
    return status;
}

WorkloadStatus::~WorkloadStatus() {
    try {
        stop();
    } catch (...) {
        // stop() reports its own failures; a destructor must not throw.
    }
}

WorkloadStatus::WorkloadStatus(WorkloadStatus&& other) noexcept
    : workload_event_(std::move(other.workload_event_)),
      launch_work_load_success_(std::move(other.launch_work_load_success_)),
      child_pid_(other.child_pid_),
      workload_(std::move(other.workload_)),
      reaped_(other.reaped_) {
    // Without this the moved-from object's destructor would stop the child that now belongs to
    // this one.
    other.child_pid_.reset();
}

WorkloadStatus& WorkloadStatus::operator=(WorkloadStatus&& other) noexcept {
    if (this != &other) {
        try {
            // The child held so far is ended first, as overwriting its pid would leave it running
            // with nobody to reap it.
            stop();
        } catch (...) {
        }
        workload_event_ = std::move(other.workload_event_);
        launch_work_load_success_ = std::move(other.launch_work_load_success_);
        child_pid_ = other.child_pid_;
        workload_ = std::move(other.workload_);
        reaped_ = other.reaped_;
        other.child_pid_.reset();
    }
    return *this;
}

namespace {

// Executes the program like a path search would, but without the C
// library's fallback of handing a file the kernel cannot execute to
// /bin/sh: such a file is a launch failure, not a shell script.
void exec_program(std::vector<char*>& argv) {
    // Returns only on failure, with the reason in errno.
    const char* name = argv[0];
    if (std::strchr(name, '/') != nullptr) {
        ::execv(name, argv.data());
        return;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    int first_error = ENOENT;
    size_t start = 0;
    // The bound is inclusive so that an empty last entry counts too: "/bin:" tries /bin and then
    // the current directory.
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        ::execv(candidate.c_str(), argv.data());
        if (errno != ENOENT && errno != ENOTDIR) {
            if (errno != EACCES) return;  // a real failure of the program found
            // Remembered over a plain "not found": a file that exists but may not be executed is
            // reported as such if no later directory has a usable one.
            first_error = EACCES;
        }
        start = colon + 1;
    }
    errno = first_error;
}

// Runs in the forked child and never returns.
[[noreturn]] void run_child(const Logger& log, pid_t profiler, WorkloadEvent& event, SharedFlag& flag,
                            std::vector<char*>& argv, const std::string& joined) {
    // The child must not outlive the profiler, waiting or running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come.
    // _exit skips the exit handlers and stream buffers inherited from the parent.
    if (::getppid() != profiler) ::_exit(1);
    log.debug("Child process started, waiting for notification from the main process.");
    if (!event.wait_in_child()) ::_exit(0);
    // The death signal stays set through exec: a workload never outlives
    // the profiler, even one killed with SIGKILL.

    ::setsid();
    // Only standard output is silenced. The copy made by dup2 does not inherit close-on-exec, so
    // it stays open in the program.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    log.debug("The child process received the notification and started the application.");
    exec_program(argv);
    // Copied before logging, which may change errno.
    int err = errno;
    log.error("Failed to launch the application {}. The error message is {}.", joined, os_error_text(err));
    // Tells the parent that the launch itself failed, which exit status 1 alone could not, since a
    // program may end with 1 too.
    flag.set(false);
    ::_exit(1);
}

// killpg with the outcome logged; returns the errno of a failure, 0 on success.
int signal_group(pid_t pid, int signum) {
    if (::killpg(pid, signum) == 0) return 0;
    return errno;
}

}  // namespace

pid_t WorkloadStatus::launch(const std::vector<std::string>& workload) {
    if (!has_workload()) throw std::logic_error("launch without a start event");
    if (workload.empty()) throw std::logic_error("launch without a workload");
    // child_pid_ stays set after the child has ended, so one status launches one workload.
    if (child_pid_) throw std::logic_error("workload already launched");

    // Everything the child needs is prepared before the fork.
    std::vector<std::string> words = workload;
    std::vector<char*> argv;
    std::string joined;
    for (auto& w : words) {
        argv.push_back(w.data());
        joined += w;
    }
    argv.push_back(nullptr);
    const Logger& log = workload_logger();
    pid_t profiler = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) throw_errno("fork");
    // The child does not come back from this call; what follows runs in the parent only.
    if (pid == 0) run_child(log, profiler, *workload_event_, *launch_work_load_success_, argv, joined);

    child_pid_ = pid;
    workload_ = workload;
    reaped_ = false;
    watch_child(pid);
    return pid;
}

void WorkloadStatus::release() {
    if (!workload_event_) return;
    // Taken before the byte is sent, so that even a very short run starts before it ends.
    released_ns_ = monotonic_ns();
    workload_event_->set();
}

std::optional<WorkloadExit> WorkloadStatus::exit_status() const {
    if (!child_pid_ || reaped_ || !released()) return std::nullopt;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves the ended child as a zombie, so its pid cannot be reused and reap can still
    // collect it.
    if (::waitid(P_PID, static_cast<id_t>(*child_pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
    // With WNOHANG a child that is still running also gives success, but si_pid stays 0.
    if (info.si_pid != *child_pid_) return std::nullopt;
    WorkloadExit exit;
    exit.signaled = info.si_code != CLD_EXITED;
    // The exit code after a normal end, otherwise the signal number.
    exit.code = info.si_status;
    // The handler's time counts only if it watched this child; without one, the current time
    // stands in and may be somewhat late.
    int64_t end = g_watched_child.load() == *child_pid_ ? g_child_end_ns.load() : 0;
    if (end == 0) end = monotonic_ns();
    // Released at 2000000000 ns and ended at 5500000000 ns gives 3.5 seconds.
    exit.seconds = static_cast<double>(std::max<int64_t>(end - released_ns_, 0)) / 1e9;
    return exit;
}

std::string WorkloadExit::outcome() const {
    if (!signaled) return fmt::format("exited with status {}", code);
    const char* name = ::strsignal(code);
    return fmt::format("was ended by signal {} ({})", code, name != nullptr ? name : "unknown");
}

bool WorkloadStatus::reap(bool block) {
    if (!child_pid_ || reaped_) return true;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(*child_pid_, &status, block ? 0 : WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as reaped; otherwise
        // stop would wait for it in vain.
        if (r == *child_pid_ || (r < 0 && errno == ECHILD)) {
            reaped_ = true;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

void WorkloadStatus::stop(std::chrono::milliseconds grace) {
    if (!child_pid_ || reaped_) return;
    const pid_t pid = *child_pid_;
    if (!released()) {
        // The child is still waiting: it has not started its own group, and
        // it must never run the workload.
        workload_event_->abandon();
        ::kill(pid, SIGKILL);
        reap(true);
        return;
    }

    // Reaches the workload's whole process group, whose id equals the child's pid because the
    // child called setsid.
    stop_launch_application(pid, workload_);
    // Released so recently that the child has not started its own session
    // yet: the group does not exist, so signal the child itself.
    if (::getpgid(pid) != pid && !reap(false)) ::kill(pid, SIGTERM);

    // The child gets the grace period to end by itself, checked every 10 ms, before SIGKILL.
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            workload_logger().warning("The application {} did not end within {} seconds after SIGTERM and is killed.",
                             workload_.empty() ? std::string() : workload_.front(),
                             std::chrono::duration<double>(grace).count());
            // The group signal also reaches processes the workload started; the direct one covers
            // a child that has no group of its own yet.
            signal_group(pid, SIGKILL);
            ::kill(pid, SIGKILL);
            reap(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------------------
// Liveness

std::optional<char> stat_state_letter(const std::string& stat_line) {
    // The process name stands in parentheses and may contain some itself, so the last one is
    // sought: "42 (a) b) S 1" gives S.
    auto close = stat_line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    auto state = stat_line.find_first_not_of(" \t", close + 1);
    if (state == std::string::npos) return std::nullopt;
    return stat_line[state];
}

bool PidChecker::check_pid(std::optional<int64_t> pid, bool error_print) const {
    // Having no pid is an answer, not an error, so this does not throw even when error_print is
    // set.
    if (!pid) return false;
    auto report = [&](const std::string& message) {
        // Turns each failed check either into an exception or into a debug message and false.
        if (error_print) throw ParamsCheckException(ParamsCheckErrorInfo::PID_ERROR, message);
        workload_logger().debug("{}", message);
        return false;
    };
    fs::path dir = root_ / "proc" / std::to_string(*pid);
    std::error_code ec;
    if (!fs::exists(dir, ec)) return report(fmt::format("This PID {} does not exist.", *pid));

    fs::path stat_path = dir / "stat";
    std::ifstream in(stat_path);
    std::string line;
    if (!in) {
        return report(fmt::format("Unable to determine process status: {}", os_error_text(errno, stat_path.string())));
    }
    std::getline(in, line);
    auto state = stat_state_letter(line);
    if (!state) {
        return report(fmt::format("Unable to determine process status: malformed line in {}", stat_path.string()));
    }
    // A zombie still has its proc entry, so finding the directory is not enough.
    if (*state == 'Z') return report(fmt::format("Process with PID {} is a zombie.", *pid));
    return true;
}

int64_t PidChecker::check_thread_count(std::optional<int64_t> pid) const {
    if (!pid || !check_pid(pid, false)) return 0;
    fs::path task = root_ / "proc" / std::to_string(*pid) / "task";
    std::error_code ec;
    int64_t count = 0;
    // Each entry under task is one thread. An error on the way, such as the process ending, stops
    // the loop and gives 0 below rather than a partial count.
    for (fs::directory_iterator it(task, ec), end; !ec && it != end; it.increment(ec)) ++count;
    if (ec) {
        workload_logger().debug("Failed to obtain the number of threads with PID due to: {}",
                       os_error_text(ec.value(), task.string()));
        return 0;
    }
    return count;
}

bool check_pid(std::optional<int64_t> pid, bool error_print) { return PidChecker("/").check_pid(pid, error_print); }

int64_t check_thread_count(std::optional<int64_t> pid) { return PidChecker("/").check_thread_count(pid); }

// ---------------------------------------------------------------------------
// Launch and stop

std::optional<int64_t> check_relative_workload_and_pid(const std::vector<std::string>& workload,
                                                       std::optional<int64_t> pid, WorkloadStatus& workload_status,
                                                       const std::string& machine_root) {
    if (!workload.empty()) {
        if (pid) {
            workload_logger().warning("Both -p and workload parameters exist, the workload parameter is preferentially used.");
        }
        pid_t child = -1;
        try {
            // On return the child is still waiting for the start event; the program runs only
            // after release.
            child = workload_status.launch(workload);
        } catch (const std::system_error& e) {
            // Only system errors, such as a failed fork, are translated; the logic errors thrown
            // by launch pass through.
            throw ParamsCheckException(
                ParamsCheckErrorInfo::WORKLOAD_RUN_ERROR,
                fmt::format("Failed to start workload. The error message is {}.\n", os_error_text(e.code().value())));
        }
        workload_logger().debug("The workload has started successfully, and the corresponding PID is {}.", child);
        return child;
    }
    if (pid) {
        PidChecker(machine_root).check_pid(pid);
        return pid;
    }
    return std::nullopt;
}

void stop_launch_application(std::optional<int64_t> pid, const std::vector<std::string>& workload) {
    if (!pid || workload.empty()) return;
    workload_logger().debug("Stop launching the application, its process is {}", *pid);
    // Group 0 would be the profiler's own, and on Linux killpg with 1 amounts to kill with -1,
    // which signals every process it may reach.
    if (*pid == 1 || *pid == 0 || *pid == -1) return;
    int err = signal_group(static_cast<pid_t>(*pid), SIGTERM);
    if (err == 0) {
        workload_logger().debug("The application {} is stopped successfully!", workload.front());
    } else if (err == ESRCH) {
        // Also the result when the child has not yet started its own session; stop then signals
        // the child directly.
        workload_logger().debug("The pid {} does not exist.", *pid);
    } else if (err == EPERM) {
        workload_logger().debug("Permission denied when trying to stop the application {}.", workload.front());
    } else {
        workload_logger().debug("Unexpected error: {}", os_error_text(err));
    }
}

}  // namespace ostprof
