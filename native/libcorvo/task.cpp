#include "task.h"

#include <errno.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common.h"

namespace corvo_lib {

namespace {

const char* const EMPTY_TEXT = "";

long perf_event_open(perf_event_attr* attr, pid_t pid, int cpu, int group_fd, unsigned long flags) {
    return syscall(SYS_perf_event_open, attr, pid, cpu, group_fd, flags);
}

// Sets the last error for a failed perf_event_open of `event`.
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

// Cores of the task: the listed ones (each must be online) or all online.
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
        if (!std::binary_search(online.begin(), online.end(), c)) {
            fail(LIBCORVO_ERR_INVALID_CPULIST, "Invalid cpu list: core " + std::to_string(c) + " is not online");
            return false;
        }
        cpus.push_back(c);
    }
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return true;
}

bool target_pids(const PmuAttr& attr, const std::string& root, std::vector<int>& pids) {
    for (unsigned i = 0; i < attr.numPid; ++i) {
        int pid = attr.pidList[i];
        if (pid <= 0 || !is_dir(under_root(root, "/proc/" + std::to_string(pid)))) {
            fail(LIBCORVO_ERR_INVALID_PID, "Invalid pid " + std::to_string(pid) + ": no such process");
            return false;
        }
        pids.push_back(pid);
    }
    return true;
}

void fill_common(perf_event_attr& pe, const ResolvedEvent& resolved) {
    std::memset(&pe, 0, sizeof pe);
    pe.size = sizeof pe;
    pe.type = resolved.type;
    pe.config = resolved.config;
    pe.config1 = resolved.config1;
    pe.config2 = resolved.config2;
    pe.disabled = 1;
}

struct ReadValue {
    uint64_t value = 0;
    uint64_t enabled = 0;
    uint64_t running = 0;
};

bool read_counter(int fd, ReadValue& v) {
    uint64_t buf[3];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n != static_cast<ssize_t>(sizeof buf)) return false;
    v.value = buf[0];
    v.enabled = buf[1];
    v.running = buf[2];
    return true;
}

}  // namespace

// ------------------------------------------------------------ data blocks

namespace {
std::mutex& block_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<PmuData*, std::unique_ptr<DataBlock>>& blocks() {
    static auto* b = new std::unordered_map<PmuData*, std::unique_ptr<DataBlock>>();
    return *b;
}
}  // namespace

PmuData* publish_block(std::unique_ptr<DataBlock> block) {
    if (block->records.capacity() == 0) block->records.reserve(1);
    PmuData* p = block->records.data();
    std::lock_guard<std::mutex> lock(block_mutex());
    blocks()[p] = std::move(block);
    return p;
}

DataBlock* find_block(PmuData* data) {
    std::lock_guard<std::mutex> lock(block_mutex());
    auto it = blocks().find(data);
    return it == blocks().end() ? nullptr : it->second.get();
}

std::unique_ptr<DataBlock> take_block(PmuData* data) {
    std::lock_guard<std::mutex> lock(block_mutex());
    auto it = blocks().find(data);
    if (it == blocks().end()) return nullptr;
    auto b = std::move(it->second);
    blocks().erase(it);
    return b;
}

void rebind_block(PmuData* old_ptr, PmuData* new_ptr) {
    if (old_ptr == new_ptr) return;
    std::lock_guard<std::mutex> lock(block_mutex());
    auto it = blocks().find(old_ptr);
    if (it == blocks().end()) return;
    auto b = std::move(it->second);
    blocks().erase(it);
    blocks()[new_ptr] = std::move(b);
}

int resolve_block(DataBlock& block) {
    for (size_t i = 0; i < block.records.size(); ++i) {
        auto& [batch, index] = block.sources[i];
        if (!batch || block.records[i].stack != nullptr) continue;
        uint32_t len = batch->chain_length[index];
        if (len == 0) continue;
        std::lock_guard<std::mutex> lock(batch->state->mutex);
        if (batch->state->stop.load()) {
            return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "Symbol resolution was stopped");
        }
        block.records[i].stack = batch->state->stack_for(block.records[i].pid,
                                                         batch->chains.data() + batch->chain_offset[index],
                                                         static_cast<int>(len), batch->dwarf);
    }
    succeed();
    return 0;
}

// ------------------------------------------------------------ counting

namespace {

class CountingTask : public Task {
public:
    struct Counter {
        int fd = -1;
        ReadValue prev;
    };
    // One record of a read: the counters that are summed into it.
    struct Slot {
        size_t event = 0;
        int cpu = -1;
        int pid = -1;
        std::vector<Counter> counters;
    };

    ~CountingTask() override {
        for (auto& s : slots_) {
            for (auto& c : s.counters) {
                if (c.fd >= 0) close(c.fd);
            }
        }
    }

    bool open(const PmuAttr& attr, const std::string& root) {
        names_ = std::make_shared<std::vector<std::string>>();
        if (attr.numEvt == 0 || attr.evtList == nullptr) {
            return fail(LIBCORVO_ERR_INVALID_EVTLIST, "A counting task needs at least one event"), false;
        }
        if (attr.evtAttr != nullptr && attr.numEvtAttr != attr.numEvt) {
            return fail(LIBCORVO_ERR_INVALID_EVTATTR, "The per-event attributes do not match the event list"),
                   false;
        }
        std::vector<int> cpus, pids;
        if (!target_cpus(attr, cpus) || !target_pids(attr, root, pids)) return false;
        EventResolver resolver(root);
        std::vector<ResolvedEvent> resolved_events(attr.numEvt);
        for (unsigned i = 0; i < attr.numEvt; ++i) {
            if (attr.evtList[i] == nullptr) return fail(LIBCORVO_ERR_INVALID_EVTLIST, "Null event name"), false;
            if (!resolver.resolve(attr.evtList[i], resolved_events[i])) return false;
            names_->push_back(attr.evtList[i]);
        }
        // group leaders by (group id, target)
        std::map<std::pair<int, long>, int> leaders;
        for (unsigned i = 0; i < attr.numEvt; ++i) {
            const ResolvedEvent& resolved = resolved_events[i];
            int group = attr.evtAttr != nullptr ? attr.evtAttr[i].groupId : -1;
            bool excl_user = attr.excludeUser || (attr.evtAttr != nullptr && attr.evtAttr[i].excludeUser);
            bool excl_kernel = attr.excludeKernel || (attr.evtAttr != nullptr && attr.evtAttr[i].excludeKernel);
            perf_event_attr pe;
            fill_common(pe, resolved);
            pe.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
            pe.exclude_user = excl_user;
            pe.exclude_kernel = excl_kernel;
            pe.enable_on_exec = attr.enableOnExec;
            groups_.push_back(group);
            auto open_one = [&](Slot& slot, int pid, int cpu, long target) -> bool {
                int group_fd = -1;
                if (group >= 0 && resolved.kind != EventKind::Uncore) {
                    auto it = leaders.find({group, target});
                    if (it != leaders.end()) group_fd = it->second;
                }
                int fd = static_cast<int>(perf_event_open(&pe, pid, cpu, group_fd, PERF_FLAG_FD_CLOEXEC));
                if (fd < 0) {
                    fail_open(errno, resolved.name, pid, cpu);
                    return false;
                }
                if (group >= 0 && group_fd < 0 && resolved.kind != EventKind::Uncore) leaders[{group, target}] = fd;
                slot.counters.push_back({fd, {}});
                return true;
            };
            if (resolved.kind == EventKind::Uncore) {
                if (group >= 0) warn(LIBCORVO_WARN_INVALID_GROUP_HAS_UNCORE, "Uncore event " + resolved.name +
                                                                                   " cannot join an event group");
                for (int cpu : resolved.cpus) {
                    slots_.push_back({i, cpu, -1, {}});
                    if (!open_one(slots_.back(), -1, cpu, -1000 - cpu)) return false;
                }
            } else if (pids.empty()) {
                for (int cpu : cpus) {
                    slots_.push_back({i, cpu, -1, {}});
                    if (!open_one(slots_.back(), -1, cpu, -1000 - cpu)) return false;
                }
            } else {
                pe.inherit = 1;
                for (int pid : pids) {
                    slots_.push_back({i, -1, pid, {}});
                    auto tids = threads_of(root, pid);
                    if (tids.empty()) {
                        return fail(LIBCORVO_ERR_INVALID_PID, "Process " + std::to_string(pid) + " has exited"),
                               false;
                    }
                    for (int tid : tids) {
                        if (!open_one(slots_.back(), tid, -1, tid)) {
                            // A thread may end between listing and opening.
                            if (Perrorno() == LIBCORVO_ERR_INVALID_PID && tid != pid) continue;
                            return false;
                        }
                    }
                }
            }
        }
        succeed();
        return true;
    }

    int enable() override {
        // Counts of the next read start here.
        for (auto& s : slots_) {
            for (auto& c : s.counters) read_counter(c.fd, c.prev);
        }
        for (auto& s : slots_) {
            for (auto& c : s.counters) {
                if (ioctl(c.fd, PERF_EVENT_IOC_ENABLE, 0) != 0) {
                    return fail(LIBCORVO_ERR_FAILED_PMU_ENABLE, std::string("Failed to enable: ") + strerror(errno));
                }
            }
        }
        succeed();
        return 0;
    }

    int disable() override {
        for (auto& s : slots_) {
            for (auto& c : s.counters) {
                if (ioctl(c.fd, PERF_EVENT_IOC_DISABLE, 0) != 0) {
                    return fail(LIBCORVO_ERR_FAILED_PMU_DISABLE,
                                std::string("Failed to disable: ") + strerror(errno));
                }
            }
        }
        succeed();
        return 0;
    }

    int read(PmuData** out) override {
        auto block = std::make_unique<DataBlock>();
        block->keep.push_back(names_);
        block->records.reserve(slots_.size());
        const int64_t ts = now_ns();
        for (auto& s : slots_) {
            double count = 0;
            uint64_t d_enabled = 0, d_running = 0, window = 0;
            for (auto& c : s.counters) {
                ReadValue v;
                if (!read_counter(c.fd, v)) continue;  // a thread that ended
                uint64_t dv = v.value - c.prev.value;
                uint64_t de = v.enabled - c.prev.enabled;
                uint64_t dr = v.running - c.prev.running;
                c.prev = v;
                // Scale for multiplexing: the counter ran dr of de nanoseconds.
                if (dr > 0 && de > dr) count += static_cast<double>(dv) * static_cast<double>(de) / dr;
                else count += static_cast<double>(dv);
                d_enabled += de;
                d_running += dr;
                window = std::max(window, de);
            }
            PmuData d{};
            d.evt = (*names_)[s.event].c_str();
            d.ts = ts;
            d.pid = s.pid;
            d.tid = s.pid;
            d.cpu = s.cpu;
            d.groupId = groups_[s.event];
            d.cpuTopo = machine_topology(s.cpu);
            d.comm = EMPTY_TEXT;
            d.count = static_cast<uint64_t>(count + 0.5);
            // Counting records carry the nanoseconds the event was enabled in
            // this window, so that counts can be turned into rates.
            d.period = window;
            d.countPercent = d.count == 0 ? -1.0
                             : d_enabled == 0 ? 100.0
                                              : 100.0 * static_cast<double>(d_running) / d_enabled;
            d.cgroupName = EMPTY_TEXT;
            block->records.push_back(d);
            block->sources.emplace_back(nullptr, 0);
        }
        int n = static_cast<int>(block->records.size());
        *out = publish_block(std::move(block));
        succeed();
        return n;
    }

private:
    std::shared_ptr<std::vector<std::string>> names_;
    std::vector<int> groups_;
    std::vector<Slot> slots_;
};

// ------------------------------------------------------------ sampling

class SamplingTask : public Task {
public:
    struct Buffer {
        int fd = -1;
        void* base = nullptr;
        size_t size = 0;  // data area
        bool hung_up = false;
    };
    struct Pending {
        size_t event;
        int pid, tid, cpu;
        uint64_t time, period;
        uint32_t chain_offset, chain_length;
        int raw = -1;  // index into raw_
        bool off_cpu = false;
    };

    ~SamplingTask() override {
        stop_thread_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto& b : buffers_) {
            if (b.base != nullptr) munmap(b.base, b.size + page_);
        }
        for (int fd : fds_) close(fd);
    }

    bool open(const PmuAttr& attr, const std::string& root) {
        root_ = root;
        names_ = std::make_shared<std::vector<std::string>>();
        state_ = std::make_shared<SymbolState>(root);
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mode_ = attr.symbolMode;
        if (mode_ > RESOLVE_DELAY_DWARF) {
            return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "Invalid symbol mode " + std::to_string(mode_)), false;
        }
        call_stack_ = attr.callStack;
        if (attr.sampleRate.period == 0) {
            return fail(LIBCORVO_ERR_INVALID_SAMPLE_RATE, "The sample rate must be above 0"), false;
        }
        if (attr.evtAttr != nullptr && attr.numEvtAttr != attr.numEvt) {
            return fail(LIBCORVO_ERR_INVALID_EVTATTR, "The per-event attributes do not match the event list"),
                   false;
        }
        if (attr.branchSampleFilter != 0) {
            return fail(LIBCORVO_ERR_INVALID_BRANCH_SAMPLE_FILTER,
                        "Branch stacks are not offered by the PMU of this machine"),
                   false;
        }
        std::vector<int> cpus, pids;
        if (!target_cpus(attr, cpus) || !target_pids(attr, root, pids)) return false;
        if (attr.blockedSample && pids.empty()) {
            return fail(LIBCORVO_ERR_INVALID_BLOCKED_SAMPLE, "Blocked samples need a process to follow"), false;
        }
        std::vector<std::string> events;
        for (unsigned i = 0; i < attr.numEvt && attr.evtList != nullptr; ++i) {
            if (attr.evtList[i] == nullptr) return fail(LIBCORVO_ERR_INVALID_EVTLIST, "Null event name"), false;
            events.push_back(attr.evtList[i]);
        }
        if (events.empty()) events.push_back("cycles");  // the default event
        const size_t on_cpu_events = events.size();
        if (attr.blockedSample) events.push_back("context-switches");

        EventResolver resolver(root);
        std::vector<ResolvedEvent> resolved_events(events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            if (!resolver.resolve(events[i], resolved_events[i])) return false;
            if (resolved_events[i].kind == EventKind::Uncore) {
                return fail(LIBCORVO_ERR_NOT_SUPPORT_SYSTEM_SAMPLE, "Uncore event " + events[i] +
                                                                        " cannot be sampled"),
                       false;
            }
            names_->push_back(events[i]);
            groups_.push_back(i < attr.numEvtAttr && attr.evtAttr != nullptr ? attr.evtAttr[i].groupId : -1);
            off_cpu_.push_back(attr.blockedSample && i >= on_cpu_events);
        }
        for (int pid : pids) state_->ensure_process(pid);

        // Buffer per core; every event of the core writes into it.
        std::map<int, size_t> buffer_of_cpu;
        const size_t data_pages = 128;
        for (size_t i = 0; i < resolved_events.size(); ++i) {
            ResolvedEvent resolved = resolved_events[i];
            perf_event_attr pe;
            fill_common(pe, resolved);
            pe.sample_type = PERF_SAMPLE_IDENTIFIER | PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME |
                             PERF_SAMPLE_CPU | PERF_SAMPLE_PERIOD;
            if (call_stack_ || off_cpu_[i]) pe.sample_type |= PERF_SAMPLE_CALLCHAIN;
            if (resolved.kind == EventKind::Tracepoint) pe.sample_type |= PERF_SAMPLE_RAW;
            pe.sample_id_all = 1;
            pe.use_clockid = 1;
            pe.clockid = CLOCK_MONOTONIC;
            pe.exclude_user = attr.excludeUser || (i < attr.numEvtAttr && attr.evtAttr && attr.evtAttr[i].excludeUser);
            pe.exclude_kernel =
                attr.excludeKernel || (i < attr.numEvtAttr && attr.evtAttr && attr.evtAttr[i].excludeKernel);
            pe.exclude_callchain_kernel = pe.exclude_kernel;
            pe.enable_on_exec = attr.enableOnExec;
            pe.watermark = 1;
            pe.wakeup_watermark = static_cast<uint32_t>(data_pages * page_ / 2);
            if (i == 0) {
                pe.mmap = 1;
                pe.comm = 1;
                pe.comm_exec = 1;
                pe.task = 1;
            }
            if (off_cpu_[i]) {
                pe.sample_period = 1;
                pe.context_switch = 1;
            } else {
                unsigned period = i < attr.numEvtAttr && attr.evtAttr ? attr.evtAttr[i].period : 0;
                if (period == 0 && !attr.useFreq) period = attr.sampleRate.period;
                if (period > 0) {
                    pe.sample_period = period;
                } else {
                    pe.freq = 1;
                    pe.sample_freq = attr.sampleRate.freq;
                }
            }
            if (!pids.empty()) pe.inherit = 1;
            bool fallback_tried = false;
            auto open_one = [&](int pid, int cpu) -> bool {
                for (;;) {
                    int fd = static_cast<int>(perf_event_open(&pe, pid, cpu, -1, PERF_FLAG_FD_CLOEXEC));
                    if (fd < 0 && resolved.is_cycles && !fallback_tried &&
                        (errno == ENOENT || errno == EOPNOTSUPP || errno == ENODEV)) {
                        // No hardware cycle counter: a CPU-clock timer stands in.
                        fallback_tried = true;
                        cycles_is_timer_ = true;
                        pe.type = PERF_TYPE_SOFTWARE;
                        pe.config = PERF_COUNT_SW_CPU_CLOCK;
                        continue;
                    }
                    if (fd < 0) {
                        fail_open(errno, resolved.name, pid, cpu);
                        return false;
                    }
                    fds_.push_back(fd);
                    uint64_t id = 0;
                    if (ioctl(fd, PERF_EVENT_IOC_ID, &id) != 0) {
                        fail(LIBCORVO_ERR_DEVICE_INVAL, "Failed to read the event id");
                        return false;
                    }
                    event_of_id_[id] = i;
                    auto it = buffer_of_cpu.find(cpu);
                    if (it == buffer_of_cpu.end()) {
                        Buffer b;
                        b.fd = fd;
                        b.size = data_pages * page_;
                        b.base = mmap(nullptr, b.size + page_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                        if (b.base == MAP_FAILED) {
                            fail(LIBCORVO_ERR_FAIL_MMAP,
                                 std::string("Failed to map the sample buffer: ") + strerror(errno));
                            return false;
                        }
                        buffer_of_cpu[cpu] = buffers_.size();
                        buffers_.push_back(b);
                    } else if (ioctl(fd, PERF_EVENT_IOC_SET_OUTPUT, buffers_[it->second].fd) != 0) {
                        fail(LIBCORVO_ERR_FAIL_MMAP,
                             std::string("Failed to share the sample buffer: ") + strerror(errno));
                        return false;
                    }
                    return true;
                }
            };
            if (pids.empty()) {
                for (int cpu : cpus) {
                    if (!open_one(-1, cpu)) return false;
                }
            } else {
                for (int pid : pids) {
                    for (int tid : threads_of(root, pid)) {
                        for (int cpu : cpus) {
                            if (!open_one(tid, cpu)) {
                                if (Perrorno() == LIBCORVO_ERR_INVALID_PID && tid != pid) break;
                                return false;
                            }
                        }
                    }
                }
            }
        }
        // Off-CPU periods use the unit of the on-CPU samples: nanoseconds
        // under the CPU-clock timer, cycles at the core's top frequency under
        // a hardware cycle counter.
        cycles_per_ns_ = 1.0;
        if (!cycles_is_timer_ && !resolved_events.empty() && resolved_events[0].kind == EventKind::Hardware) {
            int64_t hz = machine().cpu_max_freq(cpus.empty() ? 0 : static_cast<unsigned>(cpus[0]));
            if (hz > 0) cycles_per_ns_ = static_cast<double>(hz) / 1e9;
        }
        thread_ = std::thread([this] { drain_loop(); });
        succeed();
        return true;
    }

    int enable() override {
        for (int fd : fds_) {
            if (ioctl(fd, PERF_EVENT_IOC_ENABLE, 0) != 0) {
                return fail(LIBCORVO_ERR_FAILED_PMU_ENABLE, std::string("Failed to enable: ") + strerror(errno));
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        disabled_at_ = 0;
        succeed();
        return 0;
    }

    int disable() override {
        for (int fd : fds_) {
            if (ioctl(fd, PERF_EVENT_IOC_DISABLE, 0) != 0) {
                return fail(LIBCORVO_ERR_FAILED_PMU_DISABLE, std::string("Failed to disable: ") + strerror(errno));
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        disabled_at_ = now_ns();
        succeed();
        return 0;
    }

    void exit_resolution() override { state_->stop = true; }

    int read(PmuData** out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        drain();
        pair_off_cpu();
        auto batch = std::make_shared<SampleBatch>();
        batch->state = state_;
        batch->dwarf = mode_ == RESOLVE_ELF_DWARF || mode_ == RESOLVE_DELAY_DWARF;
        batch->chains.swap(chains_);
        auto block = std::make_unique<DataBlock>();
        block->keep.push_back(names_);
        block->keep.push_back(state_);
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Pending& a, const Pending& b) { return a.time < b.time; });
        batch->raw.swap(raw_);
        batch->raw_records.reserve(pending_.size());
        std::vector<std::unique_ptr<RawHolder>> holders;
        block->records.reserve(pending_.size());
        {
            std::lock_guard<std::mutex> state_lock(state_->mutex);
            for (const auto& p : pending_) {
                PmuData d{};
                d.evt = (*names_)[p.event].c_str();
                d.ts = static_cast<int64_t>(p.time);
                d.pid = p.pid;
                d.tid = p.tid;
                d.cpu = p.cpu;
                d.groupId = groups_[p.event];
                d.cpuTopo = machine_topology(p.cpu);
                d.comm = state_->comm(p.pid);
                d.period = p.period;
                d.countPercent = 0;
                d.cgroupName = EMPTY_TEXT;
                if (p.raw >= 0) {
                    auto h = std::make_unique<RawHolder>();
                    h->pub.data = batch->raw[p.raw].get() + sizeof(uint32_t);
                    h->format = formats_[p.event];
                    std::memcpy(&h->size, batch->raw[p.raw].get(), sizeof(uint32_t));
                    d.rawData = &h->pub;
                    holders.push_back(std::move(h));
                }
                batch->chain_offset.push_back(p.chain_offset);
                batch->chain_length.push_back(p.chain_length);
                block->sources.emplace_back(batch, static_cast<uint32_t>(block->records.size()));
                block->records.push_back(d);
            }
        }
        auto holder_store = std::make_shared<std::vector<std::unique_ptr<RawHolder>>>(std::move(holders));
        block->keep.push_back(holder_store);
        pending_.clear();
        if (lost_ > 0) {
            warn(LIBCORVO_WARN_CTXID_LOST, std::to_string(lost_) + " samples were lost");
            lost_ = 0;
        }
        if (mode_ == RESOLVE_ELF || mode_ == RESOLVE_ELF_DWARF) resolve_block(*block);
        int n = static_cast<int>(block->records.size());
        *out = publish_block(std::move(block));
        succeed();
        return n;
    }

    void set_formats(std::vector<const TraceFormat*> f) { formats_ = std::move(f); }

private:
    void drain_loop() {
        while (!stop_thread_) {
            std::vector<pollfd> pfds;
            for (const auto& b : buffers_) {
                if (!b.hung_up) pfds.push_back({b.fd, POLLIN, 0});
            }
            int r = pfds.empty() ? 0 : poll(pfds.data(), pfds.size(), 100);
            if (pfds.empty()) usleep(100000);
            if (stop_thread_) break;
            if (r > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& p : pfds) {
                    if (p.revents & (POLLHUP | POLLERR)) {
                        for (auto& b : buffers_) {
                            if (b.fd == p.fd) b.hung_up = true;
                        }
                    }
                }
                drain();
            }
        }
    }

    // Moves every record of every buffer into the pending lists.
    void drain() {
        std::lock_guard<std::mutex> state_lock(state_->mutex);
        std::vector<char> record;
        for (auto& b : buffers_) {
            auto* meta = static_cast<perf_event_mmap_page*>(b.base);
            const char* data = static_cast<const char*>(b.base) + page_;
            uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
            uint64_t tail = meta->data_tail;
            while (tail + sizeof(perf_event_header) <= head) {
                perf_event_header hdr;
                copy_out(data, b.size, tail, &hdr, sizeof hdr);
                if (hdr.size < sizeof hdr || tail + hdr.size > head) break;
                record.resize(hdr.size);
                copy_out(data, b.size, tail, record.data(), hdr.size);
                handle(record.data(), hdr);
                tail += hdr.size;
            }
            __atomic_store_n(&meta->data_tail, tail, __ATOMIC_RELEASE);
        }
    }

    static void copy_out(const char* data, size_t size, uint64_t pos, void* dst, size_t n) {
        size_t off = pos % size;
        size_t first = std::min(n, size - off);
        std::memcpy(dst, data + off, first);
        if (first < n) std::memcpy(static_cast<char*>(dst) + first, data, n - first);
    }

    template <typename T>
    static T take(const char*& p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }

    void handle(const char* rec, const perf_event_header& hdr) {
        const char* p = rec + sizeof hdr;
        const char* end = rec + hdr.size;
        switch (hdr.type) {
            case PERF_RECORD_SAMPLE: {
                uint64_t id = take<uint64_t>(p);
                auto ev = event_of_id_.find(id);
                if (ev == event_of_id_.end()) return;
                Pending s{};
                s.event = ev->second;
                uint64_t ip = take<uint64_t>(p);
                s.pid = static_cast<int>(take<uint32_t>(p));
                s.tid = static_cast<int>(take<uint32_t>(p));
                s.time = take<uint64_t>(p);
                s.cpu = static_cast<int>(take<uint32_t>(p));
                take<uint32_t>(p);
                s.period = take<uint64_t>(p);
                s.off_cpu = off_cpu_[s.event];
                s.chain_offset = static_cast<uint32_t>(chains_.size());
                if (call_stack_ || s.off_cpu) {
                    uint64_t nr = take<uint64_t>(p);
                    if (p + nr * sizeof(uint64_t) > end) return;
                    bool in_kernel = false;
                    bool any_user = false;
                    for (uint64_t k = 0; k < nr; ++k) {
                        uint64_t a = take<uint64_t>(p);
                        if (a >= static_cast<uint64_t>(PERF_CONTEXT_MAX)) {
                            in_kernel = a == static_cast<uint64_t>(PERF_CONTEXT_KERNEL);
                            if (a == static_cast<uint64_t>(PERF_CONTEXT_USER)) any_user = true;
                            continue;
                        }
                        // Off-CPU stacks show where the thread waits in its
                        // own code, not the scheduler's frames.
                        if (s.off_cpu && in_kernel) continue;
                        chains_.push_back(a);
                    }
                    if (s.off_cpu && !any_user) {
                        chains_.resize(s.chain_offset);
                        chains_.push_back(ip);
                    }
                    if (!call_stack_ && chains_.size() > s.chain_offset + 1) chains_.resize(s.chain_offset + 1);
                } else {
                    chains_.push_back(ip);
                }
                s.chain_length = static_cast<uint32_t>(chains_.size() - s.chain_offset);
                if (formats_.size() > s.event && formats_[s.event] != nullptr && p + 4 <= end) {
                    uint32_t size = 0;
                    std::memcpy(&size, p, 4);
                    if (p + 4 + size <= end) {
                        std::unique_ptr<char[]> raw(new char[size + 4]);
                        std::memcpy(raw.get(), p, size + 4);
                        s.raw = static_cast<int>(raw_.size());
                        raw_.push_back(std::move(raw));
                    }
                }
                if (s.pid > 0) state_->ensure_process(s.pid);
                if (s.off_cpu) off_cpu_pending_.push_back(s);
                else pending_.push_back(s);
                break;
            }
            case PERF_RECORD_MMAP: {
                int pid = static_cast<int>(take<uint32_t>(p));
                take<uint32_t>(p);
                uint64_t addr = take<uint64_t>(p), len = take<uint64_t>(p), pgoff = take<uint64_t>(p);
                std::string path(p, strnlen(p, static_cast<size_t>(end - p)));
                if (pid <= 0 || (hdr.misc & PERF_RECORD_MISC_MMAP_DATA)) return;
                state_->ensure_process(pid);
                state_->add_map(pid, addr, len, pgoff, path);
                break;
            }
            case PERF_RECORD_COMM: {
                int pid = static_cast<int>(take<uint32_t>(p));
                int tid = static_cast<int>(take<uint32_t>(p));
                std::string comm(p, strnlen(p, static_cast<size_t>(end - p)));
                if (hdr.misc & PERF_RECORD_MISC_COMM_EXEC) {
                    state_->ensure_process(pid);
                    state_->exec_process(pid);
                }
                if (pid == tid) state_->set_comm(pid, comm);
                break;
            }
            case PERF_RECORD_FORK: {
                int pid = static_cast<int>(take<uint32_t>(p));
                int ppid = static_cast<int>(take<uint32_t>(p));
                if (pid != ppid) state_->fork_process(ppid, pid);
                break;
            }
            case PERF_RECORD_SWITCH: {
                if (hdr.misc & PERF_RECORD_MISC_SWITCH_OUT) return;
                // sample_id: pid, tid, time, cpu, res, identifier
                if (end - p < 32) return;
                take<uint32_t>(p);
                int tid = static_cast<int>(take<uint32_t>(p));
                uint64_t time = take<uint64_t>(p);
                switch_in_[tid].push_back(time);
                break;
            }
            case PERF_RECORD_LOST: {
                take<uint64_t>(p);
                lost_ += take<uint64_t>(p);
                break;
            }
            default: break;
        }
    }

    // Gives each off-CPU sample the time its thread stayed off the core.
    void pair_off_cpu() {
        const uint64_t limit = disabled_at_ != 0 ? static_cast<uint64_t>(disabled_at_) : static_cast<uint64_t>(now_ns());
        for (auto& [tid, times] : switch_in_) std::sort(times.begin(), times.end());
        for (auto& s : off_cpu_pending_) {
            uint64_t back = limit;
            auto it = switch_in_.find(s.tid);
            if (it != switch_in_.end()) {
                auto t = std::upper_bound(it->second.begin(), it->second.end(), s.time);
                if (t != it->second.end()) back = *t;
            }
            uint64_t ns = back > s.time ? back - s.time : 0;
            s.period = static_cast<uint64_t>(static_cast<double>(ns) * cycles_per_ns_ + 0.5);
            pending_.push_back(s);
        }
        off_cpu_pending_.clear();
        switch_in_.clear();
    }

    std::string root_;
    size_t page_ = 4096;
    unsigned mode_ = NO_SYMBOL_RESOLVE;
    bool call_stack_ = false;
    bool cycles_is_timer_ = false;
    double cycles_per_ns_ = 1.0;
    std::shared_ptr<std::vector<std::string>> names_;
    std::vector<int> groups_;
    std::vector<bool> off_cpu_;
    std::vector<const TraceFormat*> formats_;
    std::shared_ptr<SymbolState> state_;
    std::vector<int> fds_;
    std::vector<Buffer> buffers_;
    std::unordered_map<uint64_t, size_t> event_of_id_;

    std::mutex mutex_;  // guards everything below and the buffers' tails
    std::vector<Pending> pending_;
    std::vector<Pending> off_cpu_pending_;
    std::unordered_map<int, std::vector<uint64_t>> switch_in_;
    std::vector<uint64_t> chains_;
    std::vector<std::unique_ptr<char[]>> raw_;
    uint64_t lost_ = 0;
    int64_t disabled_at_ = 0;

    std::atomic<bool> stop_thread_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Task> open_task(PmuTaskType type, const PmuAttr& attr, const std::string& root) {
    switch (type) {
        case COUNTING: {
            auto t = std::make_unique<CountingTask>();
            if (!t->open(attr, root)) return nullptr;
            return t;
        }
        case SAMPLING: {
            auto t = std::make_unique<SamplingTask>();
            // Trace point layouts, so that raw payloads can be read by field.
            std::vector<const TraceFormat*> formats;
            EventResolver resolver(root);
            for (unsigned i = 0; i < attr.numEvt && attr.evtList != nullptr; ++i) {
                formats.push_back(attr.evtList[i] != nullptr ? resolver.trace_format(attr.evtList[i]) : nullptr);
            }
            t->set_formats(std::move(formats));
            if (!t->open(attr, root)) return nullptr;
            return t;
        }
        case SPE_SAMPLING: {
            EventResolver resolver(root);
            for (const auto& pmu : list_dir(resolver.pmu_dir())) {
                if (pmu.rfind("arm_spe", 0) == 0) {
                    fail(LIBCORVO_ERR_SPE_UNAVAIL,
                         "SPE PMU " + pmu + " exists, but SPE sampling is not supported by this library yet");
                    return nullptr;
                }
            }
            fail(LIBCORVO_ERR_SPE_UNAVAIL, "SPE is unavailable: the kernel offers no SPE PMU (arm_spe) on this machine");
            return nullptr;
        }
        default:
            fail(LIBCORVO_ERR_INVALID_TASK_TYPE, "Invalid task type " + std::to_string(static_cast<int>(type)));
            return nullptr;
    }
}

}  // namespace corvo_lib
