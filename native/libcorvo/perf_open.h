// What counting and sampling tasks share when they open kernel events: the
// perf_event_open system call, its failures as library errors, the cores and
// threads a task targets, and the raw counter read. Owns nothing: the
// descriptors it opens belong to the caller.
#pragma once

#include <linux/perf_event.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "events.h"
#include "libcorvo/pmu.h"

namespace corvo_lib {

// Text of the records' empty string fields (comm, cgroupName).
inline constexpr const char* EMPTY_TEXT = "";

long perf_event_open(perf_event_attr* attr, pid_t pid, int cpu, int group_fd, unsigned long flags);

// Sets the last error for a failed perf_event_open of `event` (errno `err`).
void fail_open(int err, const std::string& event, int pid, int cpu);

// Thread ids of a process from /proc/<pid>/task under `root`.
std::vector<int> threads_of(const std::string& root, int pid);

// Cores of the task: the listed ones (each must be online) or all online.
// False with the last error set.
bool target_cpus(const PmuAttr& attr, std::vector<int>& cpus);
// Processes of the task; each must exist under `root`. False with the last
// error set.
bool target_pids(const PmuAttr& attr, const std::string& root, std::vector<int>& pids);

// A disabled event of the resolved kind and configuration, all else zero.
void fill_common(perf_event_attr& pe, const ResolvedEvent& resolved);

// One read(2) of a counter opened with the enabled and running times.
struct ReadValue {
    uint64_t value = 0;
    uint64_t enabled = 0;
    uint64_t running = 0;
};
bool read_counter(int fd, ReadValue& v);

}  // namespace corvo_lib
