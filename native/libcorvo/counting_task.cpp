/*
 * Counts perf events with kernel counters and reports them as records, one per slot: an event on
 * one core, or an event summed over the threads of one process. open() resolves the names, then
 * opens descriptors and fills the slots. enable() stores a baseline in each counter, and read()
 * reports the growth since that baseline and moves it forward. names_ and groups_ are indexed by
 * the event number a slot holds, so they must stay in event order. Finished records go to the
 * block registry, which shares ownership of the names.
 */
#include "counting_task.h"

#include <errno.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common.h"
#include "data_block.h"
#include "kernel_handles.h"
#include "perf_open.h"
#include "sysinfo.h"

namespace corvo_lib {

namespace {

class CountingTask : public Task {
public:
    struct Counter {
        native_common::UniqueFd fd;
        // Raw totals at the last enable() or read(). The kernel totals are not reset here, so each
        // window is found by subtraction.
        ReadValue prev;
    };
    // One record of a read: the counters that are summed into it.
    struct Slot {
        size_t event = 0;
        // In a slot, -1 marks the side that does not apply: per-core slots have no pid,
        // per-process slots no cpu.
        int cpu = -1;
        int pid = -1;
        std::vector<Counter> counters;
    };

    bool open(const PmuAttr& attr, const std::string& root) {
        names_ = std::make_shared<std::vector<std::string>>();
        if (attr.numEvt == 0 || attr.evtList == nullptr) {
            // The comma discards the int that fail() returns and yields false; returned directly,
            // a nonzero error code would convert to true.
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
        // Every name is resolved before the first counter is opened, so an invalid event ends the
        // call with no descriptors created.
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
            // Opens one counter and joins it to its group's leader on the same target. With events
            // A and B in group 2 on core 3, A finds no leader, opens with group_fd -1 and is
            // stored under {2, -1003}; B finds that entry and opens with A's descriptor.
            auto open_one = [&](Slot& slot, int pid, int cpu, long target) -> bool {
                int group_fd = -1;
                if (group >= 0 && resolved.kind != EventKind::Uncore) {
                    auto it = leaders.find({group, target});
                    if (it != leaders.end()) group_fd = it->second;
                }
                native_common::UniqueFd fd(
                    static_cast<int>(perf_event_open(&pe, pid, cpu, group_fd, PERF_FLAG_FD_CLOEXEC)));
                if (!fd) {
                    fail_open(errno, resolved.name, pid, cpu);
                    return false;
                }
                if (group >= 0 && group_fd < 0 && resolved.kind != EventKind::Uncore) {
                    // The map holds just the number; the slot's counter owns the descriptor, and
                    // moving it there does not change its value.
                    leaders[{group, target}] = fd.get();
                }
                slot.counters.push_back({std::move(fd), {}});
                return true;
            };
            if (resolved.kind == EventKind::Uncore) {
                if (group >= 0) warn(LIBCORVO_WARN_INVALID_GROUP_HAS_UNCORE, "Uncore event " + resolved.name +
                                                                                   " cannot join an event group");
                for (int cpu : resolved.cpus) {
                    slots_.push_back({i, cpu, -1, {}});
                    // Cores are mapped to -1000 and below (core 0 is -1000, core 3 is -1003), so
                    // their leader keys cannot collide with thread ids, which are positive.
                    if (!open_one(slots_.back(), -1, cpu, -1000 - cpu)) return false;
                }
            } else if (pids.empty()) {
                for (int cpu : cpus) {
                    slots_.push_back({i, cpu, -1, {}});
                    if (!open_one(slots_.back(), -1, cpu, -1000 - cpu)) return false;
                }
            } else {
                // Lets threads and children created later be counted too. open_one captures pe by
                // reference, so this has to be set before the calls below.
                pe.inherit = 1;
                for (int pid : pids) {
                    slots_.push_back({i, -1, pid, {}});
                    auto tids = threads_of(root, pid);
                    if (tids.empty()) {
                        return fail(LIBCORVO_ERR_INVALID_PID, "Process " + std::to_string(pid) + " has exited"),
                               false;
                    }
                    for (int tid : tids) {
                        // The main thread's tid equals pid, so losing it fails the whole open,
                        // while losing another thread just leaves it out of the sum.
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
            // All baselines are taken before any counter starts, so events counted while later
            // counters are still being enabled belong to the next window.
            for (auto& c : s.counters) read_counter(c.fd.get(), c.prev);
        }
        for (auto& s : slots_) {
            for (auto& c : s.counters) {
                if (ioctl(c.fd.get(), PERF_EVENT_IOC_ENABLE, 0) != 0) {
                    return fail(LIBCORVO_ERR_FAILED_PMU_ENABLE, std::string("Failed to enable: ") + strerror(errno));
                }
            }
        }
        succeed();
        return 0;
    }

    int disable() override {
        // Baselines stay untouched, so a read() after this still returns what was counted up to
        // the stop.
        for (auto& s : slots_) {
            for (auto& c : s.counters) {
                if (ioctl(c.fd.get(), PERF_EVENT_IOC_DISABLE, 0) != 0) {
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
        // The records' evt pointers point into these strings, so the block must share them in case
        // it outlives the task.
        block->keep.push_back(names_);
        block->records.reserve(slots_.size());
        const int64_t ts = now_ns();
        for (auto& s : slots_) {
            double count = 0;
            uint64_t d_enabled = 0, d_running = 0, window = 0;
            for (auto& c : s.counters) {
                ReadValue v;
                if (!read_counter(c.fd.get(), v)) continue;  // a thread that ended
                // Example for the scaling below: dv 600 with de 100 and dr 50 adds 600 * 100 / 50
                // = 1200.
                uint64_t dv = v.value - c.prev.value;
                uint64_t de = v.enabled - c.prev.enabled;
                uint64_t dr = v.running - c.prev.running;
                c.prev = v;
                // Scale for multiplexing: the counter ran dr of de nanoseconds.
                if (dr > 0 && de > dr) count += static_cast<double>(dv) * static_cast<double>(de) / dr;
                else count += static_cast<double>(dv);
                d_enabled += de;
                d_running += dr;
                // Threads run side by side, so the window is the longest enabled time, not the
                // sum: two threads enabled for 1000 ns each give window 1000 but d_enabled 2000.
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
            // Adding 0.5 rounds the scaled sum to the nearest integer instead of cutting it off.
            d.count = static_cast<uint64_t>(count + 0.5);
            // Counting records carry the nanoseconds the event was enabled in
            // this window, so that counts can be turned into rates.
            d.period = window;
            // -1 means nothing was counted; otherwise this is the share of enabled time the
            // counters really ran, so 50 of 100 ns gives 50.
            d.countPercent = d.count == 0 ? -1.0
                             : d_enabled == 0 ? 100.0
                                              : 100.0 * static_cast<double>(d_running) / d_enabled;
            d.cgroupName = EMPTY_TEXT;
            block->records.push_back(d);
            // resolve_block() indexes sources by record number, so each record needs an entry; the
            // null batch makes it skip these.
            block->sources.emplace_back(nullptr, 0);
        }
        // Taken before the block is moved away on the next line.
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

}  // namespace

std::unique_ptr<Task> open_counting_task(const PmuAttr& attr, const std::string& root) {
    auto t = std::make_unique<CountingTask>();
    // On failure the task is destroyed here, and its UniqueFd members close whatever was already
    // opened.
    if (!t->open(attr, root)) return nullptr;
    return t;
}

}  // namespace corvo_lib
