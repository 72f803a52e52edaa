#include "sampling_task.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common.h"
#include "data_block.h"
#include "events.h"
#include "kernel_handles.h"
#include "off_cpu.h"
#include "perf_open.h"
#include "perf_ring.h"
#include "symbol_state.h"
#include "sysinfo.h"

namespace corvo_lib {

namespace {

// Calls `open_one(tid, cpu)` for every CPU system-wide (tid -1) or, with
// followed processes, for every thread of each on every CPU; a thread that
// ended since it was listed is passed over. False as soon as a call fails.
template <typename OpenOne>
bool open_on_targets(const std::string& root, const std::vector<int>& cpus, const std::vector<int>& pids,
                     OpenOne&& open_one) {
    if (pids.empty()) {
        for (int cpu : cpus) {
            if (!open_one(-1, cpu)) return false;
        }
        return true;
    }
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
    return true;
}

class SamplingTask : public Task {
public:
    struct Pending {
        size_t event;
        int pid, tid, cpu;
        uint64_t time, period;
        uint32_t chain_offset, chain_length;
        int raw = -1;  // index into raw_
        bool off_cpu = false;
    };

    // The drain thread stops before the rings and descriptors go.
    ~SamplingTask() override {
        stop_thread_ = true;
        if (thread_.joinable()) thread_.join();
        if (kernel_loader_.joinable()) kernel_loader_.join();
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
        bool samples_kernel = false;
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
            if (!pe.exclude_kernel) samples_kernel = true;
            pe.enable_on_exec = attr.enableOnExec;
            pe.watermark = 1;
            pe.wakeup_watermark = static_cast<uint32_t>(data_pages * page_ / 2);
            if (off_cpu_[i]) {
                // Every switch of a followed thread, whether or not a slice
                // is running: a thread that blocks between two slices and
                // stays blocked is off-CPU in the slices its block spans.
                // The switch records say whether it blocked or was
                // preempted, and when it ran again.
                pe.sample_period = 1;
                pe.context_switch = 1;
                pe.disabled = attr.enableOnExec ? 1 : 0;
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
                    native_common::UniqueFd owned(
                        static_cast<int>(perf_event_open(&pe, pid, cpu, -1, PERF_FLAG_FD_CLOEXEC)));
                    if (!owned && resolved.is_cycles && !fallback_tried &&
                        (errno == ENOENT || errno == EOPNOTSUPP || errno == ENODEV)) {
                        // No hardware cycle counter: a CPU-clock timer stands in.
                        fallback_tried = true;
                        cycles_is_timer_ = true;
                        pe.type = PERF_TYPE_SOFTWARE;
                        pe.config = PERF_COUNT_SW_CPU_CLOCK;
                        continue;
                    }
                    if (!owned) {
                        fail_open(errno, resolved.name, pid, cpu);
                        return false;
                    }
                    const int fd = owned.get();
                    if (resolved.is_cycles && cycles_is_timer_) (*names_)[i] = "cpu-clock";
                    (off_cpu_[i] ? always_fds_ : fds_).push_back(std::move(owned));
                    uint64_t id = 0;
                    if (ioctl(fd, PERF_EVENT_IOC_ID, &id) != 0) {
                        fail(LIBCORVO_ERR_DEVICE_INVAL, "Failed to read the event id");
                        return false;
                    }
                    event_of_id_[id] = i;
                    auto it = buffer_of_cpu.find(cpu);
                    if (it == buffer_of_cpu.end()) {
                        PerfRing ring;
                        if (!ring.map(fd, page_, data_pages * page_)) {
                            fail(LIBCORVO_ERR_FAIL_MMAP,
                                 std::string("Failed to map the sample buffer: ") + strerror(errno));
                            return false;
                        }
                        buffer_of_cpu[cpu] = rings_.size();
                        rings_.push_back(std::move(ring));
                    } else if (ioctl(fd, PERF_EVENT_IOC_SET_OUTPUT, rings_[it->second].fd()) != 0) {
                        fail(LIBCORVO_ERR_FAIL_MMAP,
                             std::string("Failed to share the sample buffer: ") + strerror(errno));
                        return false;
                    }
                    return true;
                }
            };
            if (!open_on_targets(root, cpus, pids, open_one)) return false;
        }
        if (!open_records(attr, root, cpus, pids, buffer_of_cpu)) return false;
        // Off-CPU periods use the unit of the on-CPU samples: nanoseconds
        // under the CPU-clock timer, cycles at the core's top frequency under
        // a hardware cycle counter.
        cycles_per_ns_ = 1.0;
        if (!cycles_is_timer_ && !resolved_events.empty() && resolved_events[0].kind == EventKind::Hardware) {
            int64_t hz = machine().cpu_max_freq(cpus.empty() ? 0 : static_cast<unsigned>(cpus[0]));
            if (hz > 0) cycles_per_ns_ = static_cast<double>(hz) / 1e9;
        }
        thread_ = std::thread([this] { drain_loop(); });
        // Samples with kernel addresses are resolved through the kernel's
        // symbol list, which the kernel formats anew, a page per read, every
        // time it is read: a few tenths of a second for a 5 MB list on a busy
        // machine. It is read once while the recording runs, so that the
        // resolution afterwards does not wait for it.
        if (mode_ != NO_SYMBOL_RESOLVE && samples_kernel) {
            // Nothing may escape this thread either: a read that fails here
            // (out of memory) leaves the list unread, and the first kernel
            // address resolved afterwards reads it again.
            kernel_loader_ = std::thread([state = state_] {
                try {
                    state->load_kernel_symbols();
                } catch (...) {
                }
            });
        }
        succeed();
        return true;
    }

    // The sampled events count in the slices only; the switch and the
    // process records stay on from the first enable (or the exec) to the
    // close.
    int enable() override {
        if (!always_enabled_) {
            for (const auto& fd : always_fds_) {
                if (ioctl(fd.get(), PERF_EVENT_IOC_ENABLE, 0) != 0) {
                    return fail(LIBCORVO_ERR_FAILED_PMU_ENABLE, std::string("Failed to enable: ") + strerror(errno));
                }
            }
            always_enabled_ = true;
        }
        for (const auto& fd : fds_) {
            if (ioctl(fd.get(), PERF_EVENT_IOC_ENABLE, 0) != 0) {
                return fail(LIBCORVO_ERR_FAILED_PMU_ENABLE, std::string("Failed to enable: ") + strerror(errno));
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        blocked_.window_open(static_cast<uint64_t>(now_ns()));
        succeed();
        return 0;
    }

    int disable() override {
        for (const auto& fd : fds_) {
            if (ioctl(fd.get(), PERF_EVENT_IOC_DISABLE, 0) != 0) {
                return fail(LIBCORVO_ERR_FAILED_PMU_DISABLE, std::string("Failed to disable: ") + strerror(errno));
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        blocked_.window_close(static_cast<uint64_t>(now_ns()));
        succeed();
        return 0;
    }

    void exit_resolution() override { state_->stop = true; }

    int read(PmuData** out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Processes that ended before the last read are forgotten once every
        // array of records made so far is freed (the task alone holds the
        // state): their records were resolved by then, and a caller that
        // reads and frees each interval in turn keeps a day of short-lived
        // processes from growing the library's memory. A caller that keeps
        // its arrays keeps every process, as delayed resolution needs.
        if (state_.use_count() == 1) {
            std::lock_guard<std::mutex> state_lock(state_->mutex);
            state_->forget_exited();
        }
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
            for (const auto& ring : rings_) {
                if (!ring.hung_up) pfds.push_back({ring.fd(), POLLIN, 0});
            }
            int r = pfds.empty() ? 0 : poll(pfds.data(), pfds.size(), 100);
            if (pfds.empty()) usleep(100000);
            if (stop_thread_) break;
            if (r > 0) {
                // Nothing may escape this thread: a drain that fails here
                // (out of memory) is left to the next read, which reports it.
                try {
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (const auto& p : pfds) {
                        if (p.revents & (POLLHUP | POLLERR)) {
                            for (auto& ring : rings_) {
                                if (ring.fd() == p.fd) ring.hung_up = true;
                            }
                        }
                    }
                    drain();
                } catch (...) {
                    usleep(100000);
                }
            }
        }
    }

    // When a record was written: samples carry the time after their id,
    // instruction pointer and thread; other records in their trailer (thread,
    // time, core, id), 24 bytes before the end.
    static uint64_t record_time(const char* rec, const perf_event_header& hdr) {
        uint64_t time = 0;
        if (hdr.type == PERF_RECORD_SAMPLE) {
            if (hdr.size >= sizeof hdr + 32) std::memcpy(&time, rec + sizeof hdr + 24, sizeof time);
        } else if (hdr.size >= sizeof hdr + 32) {
            std::memcpy(&time, rec + hdr.size - 24, sizeof time);
        }
        return time;
    }

    // Moves every record of every ring into the pending lists, all rings'
    // records in time order: a process that execs on one core after it was
    // started on another must see its first exec (and mappings) before its
    // second, or the second program's maps are wiped by the first exec.
    void drain() {
        std::lock_guard<std::mutex> state_lock(state_->mutex);
        held_bytes_.clear();
        held_.clear();
        for (auto& ring : rings_) {
            ring.drain([this](const char* record, const perf_event_header& hdr) {
                held_.push_back({record_time(record, hdr), held_bytes_.size()});
                held_bytes_.insert(held_bytes_.end(), record, record + hdr.size);
            });
        }
        std::stable_sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.time < b.time; });
        for (const Held& h : held_) {
            perf_event_header hdr;
            std::memcpy(&hdr, held_bytes_.data() + h.offset, sizeof hdr);
            handle(held_bytes_.data() + h.offset, hdr);
        }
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
                if (s.off_cpu) {
                    // Its time is known once the thread runs again (off_cpu.h).
                    std::vector<uint64_t> chain(chains_.begin() + s.chain_offset, chains_.end());
                    chains_.resize(s.chain_offset);
                    if (s.pid > 0) state_->ensure_process(s.pid);
                    blocked_.sample(s.pid, s.tid, s.cpu, s.event, s.time, std::move(chain));
                    break;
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
                pending_.push_back(s);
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
                // sample_id: pid, tid, time, cpu, res, identifier
                if (end - p < 32) return;
                take<uint32_t>(p);
                int tid = static_cast<int>(take<uint32_t>(p));
                uint64_t time = take<uint64_t>(p);
                if (hdr.misc & PERF_RECORD_MISC_SWITCH_OUT) {
                    // Preempted: the thread was still runnable (it waits
                    // for a core); otherwise it went to sleep.
                    blocked_.switch_out(tid, time, (hdr.misc & PERF_RECORD_MISC_SWITCH_OUT_PREEMPT) != 0);
                } else {
                    blocked_.switch_in(tid, time);
                }
                break;
            }
            case PERF_RECORD_EXIT: {
                // pid, ppid, tid, ptid, time
                if (end - p < 24) return;
                int pid = static_cast<int>(take<uint32_t>(p));
                take<uint32_t>(p);
                int tid = static_cast<int>(take<uint32_t>(p));
                take<uint32_t>(p);
                blocked_.exit(tid, take<uint64_t>(p));
                // The whole process ended with its main thread.
                if (pid == tid && pid > 0) state_->exit_process(pid);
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

    // One off-CPU record per blocked stretch for its time in the slices
    // since the previous read.
    void pair_off_cpu() {
        for (auto& piece : blocked_.take(static_cast<uint64_t>(now_ns()))) {
            Pending s{};
            s.event = piece.event;
            s.pid = piece.pid;
            s.tid = piece.tid;
            s.cpu = piece.cpu;
            s.time = piece.time;
            s.period = static_cast<uint64_t>(static_cast<double>(piece.ns) * cycles_per_ns_ + 0.5);
            s.off_cpu = true;
            s.chain_offset = static_cast<uint32_t>(chains_.size());
            chains_.insert(chains_.end(), piece.chain.begin(), piece.chain.end());
            s.chain_length = static_cast<uint32_t>(piece.chain.size());
            pending_.push_back(s);
        }
    }

    // Process records (mappings, command names, execs, forks, exits) for
    // the whole run, whatever the slices: the kernel reports them only to
    // events enabled at that moment, so a dummy event stays enabled from the
    // open to the close. A program started through a wrapper that execs it
    // (taskset, numactl, nice, env, sh -c 'exec ...'), or a library loaded
    // between two slices, is mapped all the same.
    bool open_records(const PmuAttr& attr, const std::string& root, const std::vector<int>& cpus,
                      const std::vector<int>& pids, const std::map<int, size_t>& buffer_of_cpu) {
        perf_event_attr pe;
        std::memset(&pe, 0, sizeof pe);
        pe.size = sizeof pe;
        pe.type = PERF_TYPE_SOFTWARE;
        pe.config = PERF_COUNT_SW_DUMMY;
        pe.sample_type = PERF_SAMPLE_IDENTIFIER | PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME |
                         PERF_SAMPLE_CPU | PERF_SAMPLE_PERIOD;
        pe.sample_id_all = 1;
        pe.use_clockid = 1;
        pe.clockid = CLOCK_MONOTONIC;
        pe.exclude_kernel = attr.excludeKernel;
        pe.mmap = 1;
        pe.comm = 1;
        pe.comm_exec = 1;
        pe.task = 1;
        if (!pids.empty()) pe.inherit = 1;
        auto open_one = [&](int pid, int cpu) -> bool {
            native_common::UniqueFd owned(static_cast<int>(perf_event_open(&pe, pid, cpu, -1, PERF_FLAG_FD_CLOEXEC)));
            if (!owned) {
                fail_open(errno, "dummy", pid, cpu);
                return false;
            }
            auto it = buffer_of_cpu.find(cpu);
            if (it == buffer_of_cpu.end() || ioctl(owned.get(), PERF_EVENT_IOC_SET_OUTPUT, rings_[it->second].fd()) != 0) {
                fail(LIBCORVO_ERR_FAIL_MMAP, std::string("Failed to share the sample buffer: ") + strerror(errno));
                return false;
            }
            always_fds_.push_back(std::move(owned));
            return true;
        };
        return open_on_targets(root, cpus, pids, open_one);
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
    std::vector<native_common::UniqueFd> fds_;         // sampled events, enabled in the slices
    std::vector<native_common::UniqueFd> always_fds_;  // records and switches, enabled once
    bool always_enabled_ = false;
    std::vector<PerfRing> rings_;  // one per core, mapped from one of fds_
    std::unordered_map<uint64_t, size_t> event_of_id_;

    std::mutex mutex_;  // guards everything below and the buffers' tails
    std::vector<Pending> pending_;
    OffCpuTracker blocked_;
    struct Held {
        uint64_t time;
        size_t offset;  // in held_bytes_
    };
    std::vector<Held> held_;        // records of one drain, put in time order
    std::vector<char> held_bytes_;
    std::vector<uint64_t> chains_;
    std::vector<std::unique_ptr<char[]>> raw_;
    uint64_t lost_ = 0;

    std::atomic<bool> stop_thread_{false};
    std::thread thread_;
    std::thread kernel_loader_;
};

}  // namespace

std::unique_ptr<Task> open_sampling_task(const PmuAttr& attr, const std::string& root) {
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

}  // namespace corvo_lib
