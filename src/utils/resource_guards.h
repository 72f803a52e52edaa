// Guards that keep a long collection safe for the machine it measures: the
// open-file limit is raised for the run (every PMU event costs a descriptor)
// and restored afterwards, and a monitor interrupts the run itself while
// available memory is low.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <thread>

#include "utils/wake_event.h"

namespace ostprof {

// Raises the open-file limit for its lifetime and restores it afterwards.
// The superuser asks for the system's ceiling; where it may not raise its
// hard limit (a container without the capability to) it settles, like any
// other user, for a soft limit equal to the hard one. Only a limit below
// what the run may need is warned about.
class UlimitManager {
public:
    inline static const std::string NR_OPEN_PATH = "/proc/sys/fs/nr_open";
    static constexpr rlim_t DEFAULT_ROOT_TARGET = 10000000;
    // The PMU collectors open one descriptor per event and CPU: a few dozen
    // core events, the sampling and SPE sessions, and the uncore devices.
    static constexpr rlim_t DESCRIPTORS_PER_CPU = 128;
    static constexpr rlim_t BASE_DESCRIPTORS = 256;

    // Descriptors a collection may need on a machine with `cpus` CPUs.
    static rlim_t descriptors_needed(long cpus);

    // `superuser` defaults to whether the effective user is root, `needed`
    // to descriptors_needed of this machine's online CPUs. With `enter`, the
    // limit is raised at once.
    explicit UlimitManager(std::string root = "/", std::optional<bool> superuser = std::nullopt, bool enter = true,
                           std::optional<rlim_t> needed = std::nullopt);
    ~UlimitManager();
    UlimitManager(const UlimitManager&) = delete;
    UlimitManager& operator=(const UlimitManager&) = delete;

    void increase_limit();
    void restore_limit();

    rlim_t root_target() const { return root_target_; }

private:
    bool superuser_;
    rlim_t needed_;
    rlim_t root_target_ = DEFAULT_ROOT_TARGET;
    std::optional<struct rlimit> original_;
};

// Sends SIGINT to its own process once per interval while available memory
// stays below the threshold. Monitoring runs from construction to stop() or
// destruction.
class OOMGuard {
public:
    // `config_threshold` in GB; 0 chooses the smaller of 10 GB and 10 % of
    // the total memory.
    explicit OOMGuard(double config_threshold = 0, double interval = 1, std::string root = "/", bool enter = true);
    ~OOMGuard();
    OOMGuard(const OOMGuard&) = delete;
    OOMGuard& operator=(const OOMGuard&) = delete;

    void start();
    // Ends monitoring; the monitor wakes at once and is joined.
    void stop();

    double threshold_gb() const { return threshold_; }

private:
    double threshold_;
    double interval_;
    std::string root_;
    WakeEvent stop_requested_;
    std::jthread thread_;
};

}  // namespace ostprof
