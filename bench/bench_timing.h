// Timing helpers of the benchmarks that time whole steps themselves: wall
// and CPU seconds of a step, the fastest of several runs.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace ostprof::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU seconds of this process so far.
inline double cpu_seconds() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds of one step.
struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
    void keep_fastest(const Timing& t) {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

template <typename F>
Timing timed(F&& step) {
    const auto start = Clock::now();
    const double cpu = cpu_seconds();
    step();
    return {seconds_since(start), cpu_seconds() - cpu};
}

}  // namespace ostprof::bench
