/*
 * Chooses the cores and processes a task opens events on, prepares the event attributes, makes the
 * system call and turns a failed call's errno into a library error. The two target checks run
 * before any open, because their lists drive the opens. The checks and fail_open set the last
 * error, while the system call wrapper, threads_of and read_counter leave reporting to their
 * caller.
 */
#include "perf_open.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common.h"
#include "sysinfo.h"

namespace corvo_lib {

long perf_event_open(perf_event_attr* attr, pid_t pid, int cpu, int group_fd, unsigned long flags) {
    return syscall(SYS_perf_event_open, attr, pid, cpu, group_fd, flags);
}

// A pid of -1 means a system-wide open, so the text names the core instead. ESRCH must stay
// LIBCORVO_ERR_INVALID_PID: the sampling task looks for that code to pass over a thread that ended
// after it was listed.
void fail_open(int err, const std::string& event, int pid, int cpu) {
    std::string where = pid >= 0 ? " for thread " + std::to_string(pid) : " on core " + std::to_string(cpu);
    std::string text = "Failed to open event " + event + where + ": " + std::strerror(err);
    switch (err) {
        case EMFILE:
        case ENFILE: fail(LIBCORVO_ERR_TOO_MANY_FD, text); break;
        case EACCES:
        case EPERM: fail(LIBCORVO_ERR_NO_PERMISSION, text); break;
        case ESRCH: fail(LIBCORVO_ERR_INVALID_PID, text); break;
        case EBUSY: fail(LIBCORVO_ERR_DEVICE_BUSY, text); break;
        case ENODEV: fail(LIBCORVO_ERR_DEVICE_INVAL, text); break;
        case ENOENT:
        case EOPNOTSUPP:
        case EINVAL: fail(LIBCORVO_ERR_INVALID_EVENT, text); break;
        default: fail(UNKNOWN_ERROR, text); break;
    }
}

std::vector<int> threads_of(const std::string& root, int pid) {
    std::vector<int> tids;
    for (const auto& name : list_dir(under_root(root, "/proc/" + std::to_string(pid) + "/task"))) {
        if (name.find_first_not_of("0123456789") == std::string::npos) tids.push_back(std::stoi(name));
    }
    return tids;
}

bool target_cpus(const PmuAttr& attr, std::vector<int>& cpus) {
    std::vector<int> online = machine().online_cpus();
    if (online.empty()) {
        fail(LIBCORVO_ERR_FAIL_GET_CPU, "Failed to read the online cores");
        return false;
    }
    if (attr.cpuList == nullptr || attr.numCpu == 0) {
        cpus = online;
        return true;
    }
    for (unsigned i = 0; i < attr.numCpu; ++i) {
        int c = attr.cpuList[i];
        // The binary search relies on the online list being in ascending order.
        if (!std::binary_search(online.begin(), online.end(), c)) {
            fail(LIBCORVO_ERR_INVALID_CPULIST, "Invalid cpu list: core " + std::to_string(c) + " is not online");
            return false;
        }
        cpus.push_back(c);
    }
    // unique drops only neighbouring repeats, hence the sort first: 2,0,2 becomes 0,2 and each
    // core is opened once.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return true;
}

bool target_pids(const PmuAttr& attr, const std::string& root, std::vector<int>& pids) {
    for (unsigned i = 0; i < attr.numPid; ++i) {
        int pid = attr.pidList[i];
        // Zero and negative pids are refused because perf_event_open reads 0 as the calling
        // process and -1 as every process.
        if (pid <= 0 || !is_dir(under_root(root, "/proc/" + std::to_string(pid)))) {
            fail(LIBCORVO_ERR_INVALID_PID, "Invalid pid " + std::to_string(pid) + ": no such process");
            return false;
        }
        pids.push_back(pid);
    }
    return true;
}

void fill_common(perf_event_attr& pe, const ResolvedEvent& resolved) {
    // Wipes the whole structure, so callers set their own fields after this call.
    std::memset(&pe, 0, sizeof pe);
    pe.size = sizeof pe;
    pe.type = resolved.type;
    pe.config = resolved.config;
    pe.config1 = resolved.config1;
    pe.config2 = resolved.config2;
    pe.disabled = 1;
}

bool read_counter(int fd, ReadValue& v) {
    // The kernel writes value, enabled and running in this order only when the event's read_format
    // asks for both times and no group or id. On a short or failed read, v keeps its old contents.
    uint64_t buf[3];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n != static_cast<ssize_t>(sizeof buf)) return false;
    v.value = buf[0];
    v.enabled = buf[1];
    v.running = buf[2];
    return true;
}

}  // namespace corvo_lib
