// The workload that `collect` launches itself: a copy of the profiler made
// before any thread exists, waiting on a start event until every PMU session
// is open, then executing the program in a session of its own. Also the
// liveness test of a profiled pid.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/unique_handles.h"

namespace ostprof {

// One-shot start signal between the profiler and the workload child, made of
// a pipe. The profiler releases the child by writing one byte; when the
// profiler's end is closed without that byte (the profiler gave up or died),
// the waiting child ends without running anything.
class WorkloadEvent {
public:
    WorkloadEvent();  // throws std::system_error
    WorkloadEvent(const WorkloadEvent&) = delete;
    WorkloadEvent& operator=(const WorkloadEvent&) = delete;

    // Profiler side. set() may be called more than once.
    void set();
    bool is_set() const { return set_; }
    // Closes the profiler's end without releasing the child.
    void abandon();

    // Child side: drops the profiler's end, then blocks (no time limit) until
    // released (true) or abandoned (false).
    bool wait_in_child();

private:
    UniqueFd read_fd_;
    UniqueFd write_fd_;
    bool set_ = false;
};

// One byte of memory shared by the profiler and the workload child; the
// child clears it when the workload program cannot be executed.
class SharedFlag {
public:
    explicit SharedFlag(bool initial = true);  // throws std::system_error
    ~SharedFlag();
    SharedFlag(const SharedFlag&) = delete;
    SharedFlag& operator=(const SharedFlag&) = delete;

    bool get() const { return byte_->load(); }
    void set(bool value) { byte_->store(value); }

private:
    std::atomic<bool>* byte_ = nullptr;
};

// How a launched workload ended: its exit status or the signal that ended
// it, and the seconds from its release to its end.
struct WorkloadExit {
    bool signaled = false;
    int code = 0;  // exit status, or signal number when `signaled`
    double seconds = 0;

    bool failed() const { return signaled || code != 0; }
    // "exited with status 3" or "was ended by signal 9 (Killed)".
    std::string outcome() const;
};

// The start event and the launch-success flag of one collect run (both absent
// without a workload), and the workload child once launched. The child is
// always ended and reaped when the status is stopped or destroyed.
class WorkloadStatus {
public:
    // Time a released workload gets to end after SIGTERM before its process
    // group is killed.
    static constexpr std::chrono::milliseconds STOP_GRACE{10000};

    WorkloadStatus() = default;  // no workload
    static WorkloadStatus for_workload();
    ~WorkloadStatus();
    WorkloadStatus(WorkloadStatus&& other) noexcept;
    WorkloadStatus& operator=(WorkloadStatus&& other) noexcept;
    WorkloadStatus(const WorkloadStatus&) = delete;
    WorkloadStatus& operator=(const WorkloadStatus&) = delete;

    WorkloadEvent* workload_event() const { return workload_event_.get(); }
    SharedFlag* launch_work_load_success() const { return launch_work_load_success_.get(); }
    bool has_workload() const { return workload_event_ != nullptr; }

    // Forks the waiting child. Must be called while the process has a single
    // thread. Throws std::system_error when the child cannot be created.
    pid_t launch(const std::vector<std::string>& workload);
    std::optional<pid_t> child_pid() const { return child_pid_; }

    // Sets the start event: the child starts its session and executes the
    // workload.
    void release();
    bool released() const { return workload_event_ && workload_event_->is_set(); }
    // False once the child reported that the workload could not be executed.
    bool launch_succeeded() const { return !launch_work_load_success_ || launch_work_load_success_->get(); }

    // How the released workload ended, once it has ended and before stop()
    // reaps it; absent while it runs. The child stays a zombie for the
    // liveness checks.
    std::optional<WorkloadExit> exit_status() const;

    // Ends the child. A child that was never released is killed before it can
    // run anything; a released one gets SIGTERM on its process group
    // (stop_launch_application) and, if it has not ended after `grace`,
    // SIGKILL. The child is reaped either way. Does nothing without a child
    // or when already stopped.
    void stop(std::chrono::milliseconds grace = STOP_GRACE);

private:
    bool reap(bool block);

    std::unique_ptr<WorkloadEvent> workload_event_;
    std::unique_ptr<SharedFlag> launch_work_load_success_;
    std::optional<pid_t> child_pid_;
    std::vector<std::string> workload_;
    bool reaped_ = false;
    int64_t released_ns_ = 0;  // CLOCK_MONOTONIC
};

// Reads process states under {root}/proc.
class PidChecker {
public:
    explicit PidChecker(std::filesystem::path root = "/") : root_(std::move(root)) {}

    // False for an absent pid; true for a live process. A missing process, a
    // zombie or an unreadable stat file raise PID_ERROR when `error_print`,
    // otherwise they are logged at debug and give false.
    bool check_pid(std::optional<int64_t> pid, bool error_print = true) const;

    // Number of entries of /proc/{pid}/task; 0 when the pid is absent, not
    // alive or the directory cannot be listed.
    int64_t check_thread_count(std::optional<int64_t> pid) const;

private:
    std::filesystem::path root_;
};

// The same for the processes of the machine the program runs on.
bool check_pid(std::optional<int64_t> pid, bool error_print = true);
int64_t check_thread_count(std::optional<int64_t> pid);

// The state letter of a /proc/{pid}/stat line: the field after the last ")".
std::optional<char> stat_state_letter(const std::string& stat_line);

// The first thing collect does after parsing: launches the workload (its pid
// is then the profiled pid), or checks the -p pid, or returns absent for a
// system-wide collection. The -p pid is looked up under {machine_root}/proc.
std::optional<int64_t> check_relative_workload_and_pid(const std::vector<std::string>& workload,
                                                       std::optional<int64_t> pid, WorkloadStatus& workload_status,
                                                       const std::string& machine_root = "/");

// Sends SIGTERM to the process group of a launched workload. Does nothing
// without both a workload and a pid, and never signals 1, 0 or -1. Never
// throws; failures are logged at debug.
void stop_launch_application(std::optional<int64_t> pid, const std::vector<std::string>& workload);

}  // namespace ostprof
