// Helpers of the tests that run the libraries against the kernel.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "libcorvo/pmu.h"

namespace native_test {

// A forked child that waits until released, then runs `body` and exits.
class Child {
public:
    explicit Child(std::function<void()> body) {
        if (pipe(go_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(go_[1]);
            char c;
            if (::read(go_[0], &c, 1) != 1) _exit(3);
            body();
            _exit(0);
        }
        ::close(go_[0]);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (go_[1] >= 0) ::close(go_[1]);
    }
    int pid() const { return pid_; }
    void release() {
        char c = 1;
        if (::write(go_[1], &c, 1) != 1) return;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    void kill_now() {
        kill(pid_, SIGKILL);
        wait();
    }

private:
    int go_[2] = {-1, -1};
    int pid_ = -1;
    bool reaped_ = false;
};

inline int open_fd_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

// Under ThreadSanitizer every instrumented process runs the sanitizer's
// start-up code and calls into its runtime at each memory access, so
// instruction counts, the leaf functions of samples and timings no longer
// describe the test program alone.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool UNDER_THREAD_SANITIZER = true;
#else
inline constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

// Memory growth is only meaningful without a sanitizer runtime, which keeps
// freed memory in quarantine (and checks for leaks itself).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool MEASURE_RSS = false;
#else
inline constexpr bool MEASURE_RSS = true;
#endif

inline long rss_kb() {
    FILE* f = fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (f != nullptr) {
        if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A task attribute record over caller-owned arrays.
struct Attr {
    std::vector<std::string> names;
    std::vector<char*> ptrs;
    std::vector<int> pids;
    std::vector<EvtAttr> evt_attrs;
    PmuAttr attr{};
    explicit Attr(std::vector<std::string> events, std::vector<int> pid_list = {}) : names(std::move(events)),
                                                                                    pids(std::move(pid_list)) {
        for (auto& n : names) ptrs.push_back(n.data());
        attr.evtList = ptrs.empty() ? nullptr : ptrs.data();
        attr.numEvt = static_cast<unsigned>(ptrs.size());
        attr.pidList = pids.empty() ? nullptr : pids.data();
        attr.numPid = static_cast<unsigned>(pids.size());
    }
    void groups(std::vector<int> ids) {
        evt_attrs.clear();
        for (int id : ids) {
            EvtAttr e{};
            e.groupId = id;
            evt_attrs.push_back(e);
        }
        attr.evtAttr = evt_attrs.data();
        attr.numEvtAttr = static_cast<unsigned>(evt_attrs.size());
    }
};

}  // namespace native_test
