/*
 * Holds two guards that act for as long as their objects live. UlimitManager reads the kernel's
 * ceiling, saves the current open-file limit, tries to raise it and puts the saved one back on
 * destruction. OOMGuard runs a thread that compares available memory with a threshold and sends
 * SIGINT to its own process; an event shared with stop wakes that thread and ends it. Failures to
 * read or change a limit are logged rather than thrown, so a run goes on with the limit it has.
 */
#include "utils/resource_guards.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/logger.h"
#include "utils/meminfo.h"

namespace ostprof {

namespace {

const Logger& resource_guards_logger() {
    static const Logger& l = get_logger("utils.resource_guards");
    return l;
}

// An unlimited value is shown as -1 instead of the huge number that stands for it.
std::string rlim_text(rlim_t v) { return v == RLIM_INFINITY ? "-1" : std::to_string(v); }

}  // namespace

// ---- UlimitManager ----

rlim_t UlimitManager::descriptors_needed(long cpus) {
    // Counts at least one CPU, since sysconf returns -1 when it cannot tell. 4 CPUs need 256 + 128
    // * 4 = 768 descriptors.
    return BASE_DESCRIPTORS + DESCRIPTORS_PER_CPU * static_cast<rlim_t>(std::max(cpus, 1L));
}

UlimitManager::UlimitManager(std::string root, std::optional<bool> superuser, bool enter, std::optional<rlim_t> needed)
    : superuser_(superuser.value_or(::geteuid() == 0)),
      needed_(needed.value_or(descriptors_needed(::sysconf(_SC_NPROCESSORS_ONLN)))) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Root "/" becomes an empty prefix because NR_OPEN_PATH already starts with a slash; "/tmp/x/"
    // leads to "/tmp/x/proc/sys/fs/nr_open".
    std::string path = (root == "/" ? std::string() : root) + NR_OPEN_PATH;
    std::ifstream in(path);
    if (!in) {
        int err = errno;
        if (err == ENOENT)
            resource_guards_logger().debug("System file {} not found (unsupported system?)", NR_OPEN_PATH);
        else
            resource_guards_logger().debug("Failed to read {}: {}", NR_OPEN_PATH, std::system_category().message(err));
    } else {
        long long value = 0;
        // One below the ceiling: 1048576 gives a target of 1048575. Requiring more than 1 keeps
        // the target above 0; when the value is unusable, DEFAULT_ROOT_TARGET stays.
        if (in >> value && value > 1)
            root_target_ = static_cast<rlim_t>(value - 1);
        else
            resource_guards_logger().debug("Failed to read {}: {}", NR_OPEN_PATH, "not a number");
    }
    if (enter) increase_limit();
}

UlimitManager::~UlimitManager() { restore_limit(); }

void UlimitManager::increase_limit() {
    struct rlimit current;
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0) {
        resource_guards_logger().warning("Setup ulimit failure: {}", std::system_category().message(errno));
        return;
    }
    // Saved only once, so that a second increase_limit does not replace the true original with an
    // already raised limit.
    if (!original_) original_ = current;
    resource_guards_logger().debug("Origin ulimit: soft={}, hard={}", rlim_text(current.rlim_cur), rlim_text(current.rlim_max));
    // The superuser's ceiling first (never lowering the hard limit, which
    // could not be raised back); then, and for any other user, the soft
    // limit up to the hard one, which needs no privilege. The kernel refuses
    // a soft limit above nr_open, so an unlimited hard limit is not copied.
    std::vector<struct rlimit> attempts;
    // With a hard limit of 4096 and a target of 1048575, the superuser first asks for 1048575 for
    // both limits; if that is refused, the second attempt asks for soft 4096 under hard 4096.
    if (superuser_) attempts.push_back({root_target_, std::max(current.rlim_max, root_target_)});
    attempts.push_back({std::min(current.rlim_max, root_target_), current.rlim_max});
    int error = 0;
    for (const struct rlimit& wanted : attempts) {
        if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) {
            error = 0;
            break;
        }
        error = errno;
        resource_guards_logger().debug("Setting ulimit soft={}, hard={} failed: {}", rlim_text(wanted.rlim_cur),
                       rlim_text(wanted.rlim_max), std::system_category().message(error));
    }
    // A later success clears the error, so this warns only when the last attempt failed too.
    if (error != 0) resource_guards_logger().warning("Setup ulimit failure: {}", std::system_category().message(error));
    struct rlimit after = current;
    if (::getrlimit(RLIMIT_NOFILE, &after) == 0)
        resource_guards_logger().debug("After modification: soft={}, hard={}", rlim_text(after.rlim_cur), rlim_text(after.rlim_max));
    // Judges the limit now in force, not whether raising it worked: a refused increase still
    // passes if the old limit was high enough.
    if (after.rlim_cur < needed_) {
        resource_guards_logger().warning("The open-file limit of this run is {}, below the {} descriptors it may need; some events "
                         "may fail to open. Raise the hard limit (ulimit -Hn) before the run.",
                         rlim_text(after.rlim_cur), needed_);
    }
}

// Does nothing when no limit was saved. After a failure the saved limit is kept, so a later call
// or the destructor tries again; after a success it is dropped, and the destructor has nothing
// left to do.
void UlimitManager::restore_limit() {
    if (!original_) return;
    if (::setrlimit(RLIMIT_NOFILE, &*original_) != 0) {
        resource_guards_logger().error("Recover ulimit failure: {}", std::system_category().message(errno));
        return;
    }
    resource_guards_logger().debug("Restored to original ulimit successfully: soft={}, hard={}", rlim_text(original_->rlim_cur),
                   rlim_text(original_->rlim_max));
    original_.reset();
}

// ---- OOMGuard ----

OOMGuard::OOMGuard(double config_threshold, double interval, std::string root, bool enter)
    : interval_(interval), root_(std::move(root)) {
    if (config_threshold != 0) {
        threshold_ = config_threshold;
    } else {
        // meminfo counts in kB, so dividing by 1048576 gives GB. 64 GB gives a threshold of 6.4,
        // 256 GB gives 10, and a total that is not above 0 falls back to 1 GB.
        double total_gb = static_cast<double>(read_meminfo(root_).total) / 1048576.0;
        threshold_ = total_gb > 0 ? std::min(10.0, total_gb * 0.1) : 1.0;
    }
    if (enter) start();
}

OOMGuard::~OOMGuard() { stop(); }

void OOMGuard::start() {
    // A monitor that has not been joined is kept, so there is at most one thread per guard.
    if (thread_.joinable()) return;
    // Cleared before the thread starts; a request left from an earlier stop would end the new
    // monitor after its first check.
    stop_requested_.clear();
    thread_ = std::jthread([this] {
        // The first check runs at once, before any waiting. A negative reading means no usable
        // value and is skipped rather than taken for low memory.
        do {
            int64_t avail_kb = read_meminfo(root_).avail;
            if (avail_kb >= 0) {
                double avail_gb = static_cast<double>(avail_kb) / 1048576.0;
                if (avail_gb < threshold_) {
                    resource_guards_logger().error("Low memory detected ({:.2f} GB left). Stopping process with Ctrl+C singal.",
                                   avail_gb);
                    ::kill(::getpid(), SIGINT);
                }
            }
        } while (!stop_requested_.wait_for(interval_));
    });
}

void OOMGuard::stop() {
    // Set before the join: the loop watches only this event, not the jthread's own stop token, so
    // joining first would wait forever. Calling stop again, or without a running thread, is
    // harmless.
    stop_requested_.set();
    if (thread_.joinable()) thread_.join();
}

}  // namespace ostprof
