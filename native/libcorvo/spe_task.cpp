/*
 * Runs SPE sampling as a Task: opens one event per core, or per thread and core, and lets the
 * events of a core share one ring with an AUX area. A background thread waits on the rings and
 * moves decoded, filtered records into a pending list before the buffers fill. read() drains once
 * more, sorts the list by time and publishes it as a block, with a warning for what was lost. One
 * mutex covers the pending list, the counters and the ring tails, since the thread and the caller
 * both drain. The descriptors and rings are set up in open() before the thread starts and keep
 * their number afterwards.
 */
#include "spe_task.h"

#include <errno.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "common.h"
#include "data_block.h"
#include "kernel_handles.h"
#include "perf_open.h"
#include "spe_aux.h"
#include "spe_decoder.h"
#include "spe_pmu.h"
#include "sysinfo.h"

namespace corvo_lib {

namespace {

// Buffer sizes per core, in bytes; rounded to a power of two of pages.
constexpr size_t SIDE_BAND_BYTES = 32 * 1024;
// Gives 128 pages of 4 KiB or 8 pages of 64 KiB.
constexpr size_t AUX_BYTES = 512 * 1024;

// Doubles from `at_least` until the bytes fit, so the result is a power of two only if `at_least`
// is one; it must not be 0, which doubling never raises. 32 KiB gives 8 pages of 4 KiB, but a
// single page of 64 KiB.
size_t pages_for(size_t bytes, size_t page, size_t at_least) {
    size_t pages = at_least;
    while (pages * page < bytes) pages *= 2;
    return pages;
}

// Generic timer ticks to perf clock nanoseconds with the conversion the
// kernel publishes in the metadata page; 0 when it publishes none.
uint64_t ticks_to_ns(const perf_event_mmap_page* m, uint64_t ticks) {
    // The 0 returned here makes SpeTask::add fall back to the time of the batch.
    if (!m->cap_user_time_zero) return 0;
    const unsigned shift = m->time_shift;
    // Splits the ticks so that the product with time_mult does not overflow for large tick counts.
    // With shift 2, mult 10 and 7 ticks: quot 1, rem 3, so 1 * 10 + (30 >> 2) = 17, the same as 70
    // >> 2.
    const uint64_t quot = shift >= 64 ? 0 : ticks >> shift;
    const uint64_t rem = shift >= 64 ? ticks : ticks & ((1ULL << shift) - 1);
    return m->time_zero + quot * m->time_mult + ((rem * m->time_mult) >> shift);
}

// One core's buffers: metadata page and side-band ring, then the AUX area.
class SpeRing {
public:
    // False, with errno set, when the kernel refuses a mapping.
    bool map(int fd, size_t page, size_t data_pages, size_t aux_pages) {
        // The kernel expects one metadata page followed by a power of two of data pages in this
        // first mapping.
        base_ = native_common::MappedRegion::map_shared(fd, (1 + data_pages) * page);
        if (!base_) return false;
        auto* meta = static_cast<perf_event_mmap_page*>(base_.get());
        const size_t aux_offset = (1 + data_pages) * page;
        // The kernel checks the AUX mapping against aux_offset and aux_size, so both must be in
        // the metadata page before the second mapping is made. The area starts right behind the
        // ring: with 8 data pages of 4 KiB, at 9 * 4096 = 36864.
        meta->aux_offset = aux_offset;
        meta->aux_size = aux_pages * page;
        // Writable: the kernel never writes past the tail we hand back.
        aux_ = native_common::MappedRegion::map_shared_at(fd, aux_pages * page, static_cast<off_t>(aux_offset),
                                                          PROT_READ | PROT_WRITE);
        if (!aux_) return false;
        fd_ = fd;
        // The reader gets plain pointers into both mappings, so they must outlive it. Members are
        // destroyed in reverse order, which is why reader_ is declared after the two regions.
        reader_ = std::make_unique<SpeAuxReader>(meta, static_cast<const uint8_t*>(base_.get()) + page,
                                                 data_pages * page, static_cast<const uint8_t*>(aux_.get()),
                                                 aux_pages * page);
        return true;
    }
    // The descriptor the ring was mapped through; further events of the core are redirected to it.
    // It is not owned here, SpeTask::fds_ holds it.
    int fd() const { return fd_; }
    const perf_event_mmap_page* meta() const { return static_cast<const perf_event_mmap_page*>(base_.get()); }
    SpeAuxReader& reader() { return *reader_; }

    int cpu = -1;
    // Indexes the units as found in open(), and so names_ as well.
    size_t pmu = 0;         // index of the unit
    // Borrowed descriptors, the mapped one first; drain() re-enables all of them after the buffer
    // was full.
    std::vector<int> fds;   // every event writing into this ring
    // Set by the drain thread on POLLHUP or POLLERR. The ring is then left out of poll, which
    // would otherwise return at once each time, but drain() still reads it.
    bool hung_up = false;

private:
    int fd_ = -1;
    native_common::MappedRegion base_;
    native_common::MappedRegion aux_;
    std::unique_ptr<SpeAuxReader> reader_;
};

// A record that passed the filter and waits for the next read(), with time and thread already
// resolved.
struct Pending {
    int64_t ts;
    int pid, tid, cpu;
    size_t pmu;
    SpeDataExt ext;
};

class SpeTask : public Task {
public:
    ~SpeTask() override {
        // The thread uses the rings and descriptors, so it is joined before the members go. It
        // looks at the flag at least after each wait of 100 ms, which bounds the idle part of this
        // join. After a failed open() there is no thread to join.
        stop_thread_ = true;
        if (thread_.joinable()) thread_.join();
    }

    bool open(const PmuAttr& attr, const std::string& root) {
        root_ = root;
        std::vector<SpePmu> pmus = find_spe_pmus(root);
        if (pmus.empty()) {
            return fail(LIBCORVO_ERR_SPE_UNAVAIL, "SPE is unavailable: the kernel offers no SPE PMU (arm_spe) on this "
                                                  "machine"),
                   false;
        }
        if (attr.numEvt > 0) {
            return fail(LIBCORVO_ERR_INVALID_EVTLIST, "SPE sampling takes no event list"), false;
        }
        if (attr.useFreq || attr.sampleRate.period == 0) {
            return fail(LIBCORVO_ERR_INVALID_SAMPLE_RATE, "SPE sampling needs a sample period above 0"), false;
        }
        if (attr.branchSampleFilter != 0) {
            return fail(LIBCORVO_ERR_INVALID_BRANCH_SAMPLE_FILTER, "SPE sampling records no branch stacks"), false;
        }
        period_ = attr.sampleRate.period;
        filter_ = SpeRecordFilter::of(attr);
        std::vector<int> cpus, pids;
        if (!target_cpus(attr, cpus) || !target_pids(attr, root, pids)) return false;
        follows_processes_ = !pids.empty();
        // With enableOnExec the kernel starts the events without a call to enable(), and drain()
        // needs this flag to restart them after a full buffer.
        enabled_ = attr.enableOnExec;

        std::vector<SpeConfigWords> words(pmus.size());
        for (size_t u = 0; u < pmus.size(); ++u) {
            if (!spe_config_words(pmus[u], attr, words[u])) return false;
        }
        // Each core samples on the unit that covers it.
        std::vector<std::pair<int, size_t>> cores;  // core, unit
        // The first unit whose cpumask holds the core wins, so a core has one unit and one ring.
        // The binary search needs the ascending order of SpePmu::cpus. Cores that no unit covers
        // are passed over; the task fails only when none is left.
        for (int c : cpus) {
            for (size_t u = 0; u < pmus.size(); ++u) {
                if (std::binary_search(pmus[u].cpus.begin(), pmus[u].cpus.end(), c)) {
                    cores.emplace_back(c, u);
                    break;
                }
            }
        }
        if (cores.empty()) {
            return fail(LIBCORVO_ERR_SPE_UNAVAIL, "SPE is unavailable on the cores of this task: " + pmus[0].name +
                                                      " and its like cover none of them"),
                   false;
        }
        // Adds every unit, used or not, so that a unit's index is also its index here. The list
        // must not change later, because published records point into its strings.
        for (const auto& p : pmus) names_->push_back(p.name);

        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t data_pages = pages_for(SIDE_BAND_BYTES, page, 1);
        const size_t aux_pages = pages_for(AUX_BYTES, page, 2);
        std::map<int, size_t> ring_of_cpu;
        // Opens one event for a thread (-1 for all threads) on a core and connects it to the
        // core's ring, which the first event of that core creates. The error is set when it
        // returns false.
        auto open_one = [&](int tid, int cpu, size_t unit) -> bool {
            perf_event_attr pe;
            std::memset(&pe, 0, sizeof pe);
            pe.size = sizeof pe;
            pe.type = pmus[unit].type;
            pe.config = words[unit].word[0];
            pe.config1 = words[unit].word[1];
            pe.config2 = words[unit].word[2];
            pe.sample_period = period_;
            // With sample_id_all the side-band records in the ring carry thread, time and core as
            // well, not just samples.
            pe.sample_type = PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_CPU | PERF_SAMPLE_IDENTIFIER;
            pe.sample_id_all = 1;
            // ran_anywhere() compares these two times to tell whether the kernel really ran the
            // events.
            pe.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
            // Nothing is sampled until enable(), or until the exec when enable_on_exec is set.
            pe.disabled = 1;
            pe.exclude_user = attr.excludeUser;
            pe.exclude_kernel = attr.excludeKernel;
            pe.enable_on_exec = attr.enableOnExec;
            // Per-thread events also follow the threads and children created later. The kernel
            // refuses to map an inherited event that is not bound to a core, so threads are opened
            // once per core rather than once for all cores.
            pe.inherit = tid >= 0 ? 1 : 0;
            // Asks for a wake-up at half of the AUX area, 256 KiB of 512 KiB, so that the other
            // half can take data while the drain thread reads.
            pe.aux_watermark = static_cast<uint32_t>(aux_pages * page / 2);
            native_common::UniqueFd owned(static_cast<int>(perf_event_open(&pe, tid, cpu, -1, PERF_FLAG_FD_CLOEXEC)));
            if (!owned) {
                fail_spe_open(errno, pmus[unit].name, tid, cpu, attr);
                return false;
            }
            const int fd = owned.get();
            fds_.push_back(std::move(owned));
            // Grows together with fds_; ran_anywhere() uses the same index for both.
            last_times_.emplace_back();
            auto it = ring_of_cpu.find(cpu);
            if (it == ring_of_cpu.end()) {
                auto ring = std::make_unique<SpeRing>();
                if (!ring->map(fd, page, data_pages, aux_pages)) {
                    // Saved before the strings are built, since those calls may change errno.
                    const int err = errno;
                    fail(LIBCORVO_ERR_FAIL_MMAP,
                         "Failed to map the SPE buffers of core " + std::to_string(cpu) + ": " + std::strerror(err) +
                             (err == EPERM ? " (locked memory beyond /proc/sys/kernel/perf_event_mlock_kb needs "
                                             "CAP_IPC_LOCK)"
                                           : ""));
                    return false;
                }
                ring->cpu = cpu;
                ring->pmu = unit;
                ring->fds.push_back(fd);
                ring_of_cpu[cpu] = rings_.size();
                rings_.push_back(std::move(ring));
            } else {
                // The kernel allows redirection only between events of the same core, and for AUX
                // data of the same unit. Both hold here because rings are kept per core and a core
                // has one unit.
                if (ioctl(fd, PERF_EVENT_IOC_SET_OUTPUT, rings_[it->second]->fd()) != 0) {
                    fail(LIBCORVO_ERR_FAIL_MMAP, std::string("Failed to share the SPE buffers of core ") +
                                                     std::to_string(cpu) + ": " + std::strerror(errno));
                    return false;
                }
                rings_[it->second]->fds.push_back(fd);
            }
            return true;
        };
        if (pids.empty()) {
            for (const auto& [cpu, unit] : cores) {
                if (!open_one(-1, cpu, unit)) return false;
            }
        } else {
            for (int pid : pids) {
                for (int tid : threads_of(root, pid)) {
                    for (const auto& [cpu, unit] : cores) {
                        if (!open_one(tid, cpu, unit)) {
                            // A thread that ended meanwhile is no failure.
                            if (Perrorno() == LIBCORVO_ERR_INVALID_PID && tid != pid) break;
                            return false;
                        }
                    }
                }
            }
        }
        // Started last: from here on fds_ and rings_ are no longer added to, so drain_loop() may
        // walk the rings without the mutex while it builds its poll list.
        thread_ = std::thread([this] { drain_loop(); });
        succeed();
        return true;
    }

    int enable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& fd : fds_) {
            if (ioctl(fd.get(), PERF_EVENT_IOC_ENABLE, 0) != 0) {
                return fail(LIBCORVO_ERR_FAILED_PMU_ENABLE, std::string("Failed to enable SPE: ") + strerror(errno));
            }
        }
        // Set only after every event was enabled; from then on drain() may restart events that a
        // full buffer stopped.
        enabled_ = true;
        succeed();
        return 0;
    }

    int disable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& fd : fds_) {
            if (ioctl(fd.get(), PERF_EVENT_IOC_DISABLE, 0) != 0) {
                return fail(LIBCORVO_ERR_FAILED_PMU_DISABLE, std::string("Failed to disable SPE: ") + strerror(errno));
            }
        }
        // Changed under the same mutex that drain() runs under, so a drain that follows does not
        // switch the events back on.
        enabled_ = false;
        succeed();
        return 0;
    }

    int read(PmuData** out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Clears the warning of an earlier read; report_losses() below sets a new one if something
        // was lost.
        warn(SUCCESS, "success");
        // Fetches what arrived since the thread last drained, which may be too little to have
        // woken it.
        drain();
        // Tells a kernel that never ran the events from a run that simply yielded no samples; the
        // latter goes on and returns 0 records.
        if (!ran_anywhere()) {
            pending_.clear();
            notes_ = SpeDrainNotes{};
            return fail(LIBCORVO_ERR_KERNEL_NOT_SUPPORT,
                        "The kernel did not run SPE sampling on any core while the task was enabled (it could not "
                        "start the SPE unit, or another user holds it)");
        }
        // Records arrive ring by ring, so the cores are merged by time here. The stable sort keeps
        // records with equal times in the order they were decoded.
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Pending& a, const Pending& b) { return a.ts < b.ts; });
        auto block = std::make_unique<DataBlock>();
        // Sized once up front, because each record keeps a pointer to its element and a
        // reallocation would leave those pointers dangling.
        auto exts = std::make_shared<std::vector<PmuDataExt>>(pending_.size());
        // The records hold bare pointers into the names, the comms and the extensions. Sharing
        // ownership with the block keeps them valid after the task is gone.
        block->keep.push_back(names_);
        block->keep.push_back(comms_);
        block->keep.push_back(exts);
        block->records.reserve(pending_.size());
        block->sources.resize(pending_.size());
        for (size_t i = 0; i < pending_.size(); ++i) {
            const Pending& p = pending_[i];
            (*exts)[i].spe = p.ext;
            PmuData d{};
            d.evt = (*names_)[p.pmu].c_str();
            d.ts = p.ts;
            d.pid = p.pid;
            d.tid = p.tid;
            d.cpu = p.cpu;
            d.groupId = -1;
            d.cpuTopo = machine_topology(p.cpu);
            d.comm = comm_of(p.pid);
            d.period = period_;
            d.ext = &(*exts)[i];
            d.cgroupName = EMPTY_TEXT;
            block->records.push_back(d);
        }
        pending_.clear();
        // Comes after the drain, whose losses it reports, and resets the counts for the next read.
        report_losses();
        const int n = static_cast<int>(block->records.size());
        *out = publish_block(std::move(block));
        succeed();
        return n;
    }

private:
    // Turns the errno of a failed open into the library's error, with hints drawn from the task's
    // attributes. `err` is passed in because building the text may change errno.
    void fail_spe_open(int err, const std::string& unit, int tid, int cpu, const PmuAttr& attr) {
        const std::string where = tid >= 0 ? " for thread " + std::to_string(tid) : "";
        const std::string text =
            "Failed to open SPE unit " + unit + where + " on core " + std::to_string(cpu) + ": " + std::strerror(err);
        const auto data = static_cast<uint64_t>(attr.dataFilter);
        switch (err) {
            case ENOENT:
                // The unit does not cover the core, or the kernel has no
                // such event source any more.
                fail(LIBCORVO_ERR_SPE_UNAVAIL, text);
                break;
            // The errno does not say which setting the unit refused: the event filter is named
            // when one is set, otherwise the data filter.
            case EOPNOTSUPP:
                if (attr.evFilter != SPE_EVENT_NONE) {
                    fail(LIBCORVO_ERR_INVALID_EVT_FILTER, text + " (the unit cannot apply the event filter)");
                } else {
                    fail(LIBCORVO_ERR_INVALID_DATA_FILTER, text + " (the unit cannot apply the data filter)");
                }
                break;
            case EACCES:
            case EPERM:
                fail(LIBCORVO_ERR_NO_PERMISSION,
                     text + ((data & (PA_ENABLE | PCT_ENABLE)) != 0
                                 ? " (physical addresses and the physical counter need CAP_PERFMON or CAP_SYS_ADMIN)"
                                 : ""));
                break;
            default: fail_open(err, unit, tid, cpu); break;
        }
    }

    // Body of the background thread. Waits up to 100 ms at a time so that it notices stop_thread_,
    // and drains when a ring has data or has hung up.
    void drain_loop() {
        while (!stop_thread_) {
            std::vector<pollfd> pfds;
            for (const auto& ring : rings_) {
                if (!ring->hung_up) pfds.push_back({ring->fd(), POLLIN, 0});
            }
            const int r = pfds.empty() ? 0 : poll(pfds.data(), pfds.size(), 100);
            // With every ring hung up there is nothing to poll, so this sleep takes the place of
            // the poll timeout and keeps the loop from spinning.
            if (pfds.empty()) usleep(100000);
            if (stop_thread_) break;
            if (r <= 0) continue;
            // Nothing may escape this thread: a drain that fails here (out of
            // memory) is left to the next read.
            try {
                // Taken only after the wait, so that enable(), disable() and read() are not held
                // up while the thread is idle.
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& p : pfds) {
                    if ((p.revents & (POLLHUP | POLLERR)) == 0) continue;
                    for (auto& ring : rings_) {
                        if (ring->fd() == p.fd) ring->hung_up = true;
                    }
                }
                drain();
            } catch (...) {
                usleep(100000);
            }
        }
    }

    // Moves the records of every ring into the pending list.
    void drain() {
        // The caller holds mutex_. All rings are read, not just those that poll reported, and
        // hung-up ones too, as they may still hold data.
        for (auto& ring : rings_) {
            // records_ and batches_ are scratch lists kept as members so that their capacity is
            // reused from ring to ring.
            records_.clear();
            batches_.clear();
            // Local to the ring, since its truncated count decides whether this ring's events are
            // restarted; the sums go to notes_ for the next report.
            SpeDrainNotes notes;
            ring->reader().drain(records_, batches_, notes);
            for (const auto& b : batches_) {
                // A batch names a run of records_ by first index and count and supplies the thread
                // and time used where a record has none of its own.
                for (size_t i = b.first; i < b.first + b.count; ++i) add(*ring, b, records_[i]);
            }
            // Tested against enabled_ so that a task the caller has disabled stays disabled. The
            // restart has to follow the reader's drain, which makes the room.
            if (notes.truncated > 0 && enabled_) {
                // A full buffer stopped the events: the space is free again.
                for (int fd : ring->fds) ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
            }
            notes_.truncated += notes.truncated;
            notes_.partial += notes.partial;
            notes_.collisions += notes.collisions;
            notes_.lost_side_band += notes.lost_side_band;
            notes_.overrun_bytes += notes.overrun_bytes;
        }
    }

    void add(const SpeRing& ring, const SpeBatch& batch, const SpeRecord& r) {
        // Comes first, so without_context_ counts only records the caller would have seen.
        if (!filter_.keep(r)) return;
        Pending p{};
        p.cpu = ring.cpu;
        p.pmu = ring.pmu;
        p.pid = -1;
        p.tid = -1;
        // The record's own thread id takes precedence over that of the batch.
        if (r.has(SPE_HAS_CONTEXT)) {
            p.tid = static_cast<int>(r.context);
            p.pid = process_of(p.tid);
            // Covers a thread that ended before its /proc entry was read. If tid 812 is unknown
            // there but the batch says pid 800, tid 812, the record gets pid 800; a batch of a
            // different thread proves nothing and pid stays -1.
            if (p.pid < 0 && follows_processes_ && batch.tid == p.tid) p.pid = batch.pid;
        } else if (follows_processes_) {
            // A per-task event writes its chunk while its thread runs.
            p.pid = batch.pid;
            p.tid = batch.tid;
        } else {
            // A task on whole cores has no thread to fall back on, so pid and tid stay -1 and the
            // next read warns about it.
            ++without_context_;
        }
        // 0 stands for no usable time, either because the packet is absent or because the kernel
        // publishes no conversion; the record then takes the time of its batch, which is coarser.
        uint64_t ns = r.has(SPE_HAS_TIMESTAMP) ? ticks_to_ns(ring.meta(), r.timestamp) : 0;
        if (ns == 0) ns = batch.time;
        p.ts = static_cast<int64_t>(ns);
        p.ext = spe_data_ext(r);
        pending_.push_back(p);
    }

    // The process of a thread, from /proc/<tid>/status; -1 when unknown.
    int process_of(int tid) {
        // Thread 0 is the idle task and has no /proc entry; it and negative ids are passed through
        // as the process.
        if (tid <= 0) return tid;
        auto it = tgid_.find(tid);
        if (it != tgid_.end()) return it->second;
        int pid = -1;
        std::string text;
        if (read_text(under_root(root_, "/proc/" + std::to_string(tid) + "/status"), text)) {
            // The leading newline ties the match to the start of a line. The pattern is 6
            // characters long, and atoi skips the blank space before the number.
            const auto at = text.find("\nTgid:");
            if (at != std::string::npos) pid = std::atoi(text.c_str() + at + 6);
        }
        // A failed lookup is stored too, as -1, so that many records of one ended thread do not
        // each open a file.
        tgid_[tid] = pid;
        return pid;
    }

    // The returned pointer stays valid while comms_ lives: nodes of a std::map do not move when
    // others are inserted, and a stored name is not changed again. An unreadable name is stored as
    // empty.
    const char* comm_of(int pid) {
        if (pid < 0) return EMPTY_TEXT;
        auto it = comms_->find(pid);
        if (it == comms_->end()) {
            std::string comm;
            if (!read_line(under_root(root_, "/proc/" + std::to_string(pid) + "/comm"), comm)) comm.clear();
            it = comms_->emplace(pid, std::move(comm)).first;
        }
        return it->second.c_str();
    }

    // Whether the events ran at all since the last read: the kernel keeps an
    // enabled event that it cannot start at zero running time.
    bool ran_anywhere() {
        // The times only grow, so they are compared with those of the previous read. Enabled time
        // that went from 0 to 5 ms with running time still 0 yields false.
        bool enabled_some = false, ran = false;
        for (size_t i = 0; i < fds_.size(); ++i) {
            ReadValue v;
            // A descriptor that cannot be read counts neither way and keeps its old times.
            if (!read_counter(fds_[i].get(), v)) continue;
            if (v.enabled > last_times_[i].enabled) enabled_some = true;
            if (v.running > last_times_[i].running) ran = true;
            last_times_[i] = v;
        }
        // A task that was not enabled since the last read is no failure, so false needs enabled
        // time without any running time.
        return ran || !enabled_some;
    }

    // Sets the warning for what the reads since the last one lost.
    void report_losses() {
        // Decoder statistics add up over a ring's life, so the sums are compared with reported_.
        // With 5 damaged chunks in total and 3 already reported, the warning says 2. The drain
        // notes and without_context_ are counted afresh instead and set to zero below.
        SpeDecodeStats total;
        for (const auto& ring : rings_) {
            const SpeDecodeStats& s = ring->reader().stats();
            total.damaged_chunks += s.damaged_chunks;
            total.dropped_bytes += s.dropped_bytes;
            total.cut_records += s.cut_records;
            total.partial_dropped += s.partial_dropped;
        }
        std::vector<std::string> parts;
        auto count = [&](uint64_t n, const std::string& what) {
            if (n > 0) parts.push_back(std::to_string(n) + " " + what);
        };
        count(notes_.truncated, "times the buffer was full and sampling paused until it was read");
        count(notes_.partial, "chunks with lost data");
        count(notes_.collisions, "chunks with collided samples (raise the sample period)");
        count(notes_.lost_side_band, "lost side-band records");
        count(notes_.overrun_bytes, "bytes overwritten before they were read");
        count(total.damaged_chunks - reported_.damaged_chunks, "damaged chunks (" +
                                                                   std::to_string(total.dropped_bytes -
                                                                                  reported_.dropped_bytes) +
                                                                   " bytes skipped)");
        count(total.cut_records - reported_.cut_records, "cut records dropped");
        count(without_context_, "records without a thread id (the kernel keeps none in CONTEXTIDR)");
        reported_ = total;
        notes_ = SpeDrainNotes{};
        without_context_ = 0;
        // With nothing lost, the success set at the start of read() stands.
        if (parts.empty()) return;
        std::ostringstream text;
        text << "SPE data incomplete: ";
        for (size_t i = 0; i < parts.size(); ++i) text << (i ? ", " : "") << parts[i];
        warn(LIBCORVO_WARN_CTXID_LOST, text.str());
    }

    std::string root_;
    unsigned period_ = 0;
    SpeRecordFilter filter_;
    bool follows_processes_ = false;
    std::shared_ptr<std::vector<std::string>> names_ = std::make_shared<std::vector<std::string>>();
    // Process names by pid, filled by comm_of() and shared with the published blocks.
    std::shared_ptr<std::map<int, std::string>> comms_ = std::make_shared<std::map<int, std::string>>();
    std::vector<native_common::UniqueFd> fds_;
    std::vector<ReadValue> last_times_;  // per descriptor, at the last read
    std::vector<std::unique_ptr<SpeRing>> rings_;

    std::mutex mutex_;  // guards everything below and the rings' tails
    bool enabled_ = false;
    std::vector<SpeRecord> records_;
    std::vector<SpeBatch> batches_;
    std::vector<Pending> pending_;
    // Thread id to process id as found in /proc, -1 for unknown.
    std::unordered_map<int, int> tgid_;
    SpeDrainNotes notes_;
    // Sums of the decoder statistics at the last report.
    SpeDecodeStats reported_;
    uint64_t without_context_ = 0;

    // Atomic because the destructor sets it without taking the mutex.
    std::atomic<bool> stop_thread_{false};
    std::thread thread_;
};

}  // namespace

// Returns null with the last error set when open() fails. Whatever was opened until then is
// released with the task, and no thread is running yet, as open() starts it in its last step.
std::unique_ptr<Task> open_spe_task(const PmuAttr& attr, const std::string& root) {
    auto t = std::make_unique<SpeTask>();
    if (!t->open(attr, root)) return nullptr;
    return t;
}

}  // namespace corvo_lib
