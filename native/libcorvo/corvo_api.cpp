// Exported C interface of the PMU library. Every exported call runs its body
// through guarded_call (c_boundary.h), so that no C++ exception reaches the
// caller: it becomes the last error and the call's failure result.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "c_boundary.h"
#include "common.h"
#include "data_block.h"
#include "devices.h"
#include "events.h"
#include "libcorvo/pmu.h"
#include "sysinfo.h"
#include "task.h"

// Gives the function an unmangled C name and keeps it visible even when the library is built with
// hidden symbols by default.
#define CORVO_EXPORT extern "C" __attribute__((visibility("default")))

using namespace corvo_lib;
using native_common::guarded_call;
using native_common::guarded_errno_call;

namespace {

// Maps descriptors to open tasks; the mutex guards both other members. Tasks are held by
// shared_ptr so that a call still at work on one keeps it alive while PmuClose removes it from the
// map.
struct Registry {
    std::mutex mutex;
    // Counts up and is not reset, so a closed descriptor stays invalid instead of reaching a task
    // opened later.
    int next = 0;
    std::map<int, std::shared_ptr<Task>> tasks;
};

Registry& registry() {
    // Allocated once and not deleted, so calls made while the process is shutting down still find
    // a live registry, whatever the order of static destruction.
    static auto* r = new Registry();
    return *r;
}

// Looks up a descriptor and returns a share in its task. The lock ends with this function, so slow
// work on one task does not hold up calls on others. An unknown descriptor sets the last error
// here; callers just return their failure value.
std::shared_ptr<Task> task_of(int pd) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.tasks.find(pd);
    if (it == r.tasks.end()) {
        fail(LIBCORVO_ERR_INVALID_PD, "Invalid task descriptor " + std::to_string(pd));
        return nullptr;
    }
    return it->second;
}

// Takes ownership of the task and returns its new descriptor, from 0 up. PmuOpen and PmuDeviceOpen
// both register here, so their descriptors share one number range and work with the same calls.
int add_task(std::unique_ptr<Task> task) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    int pd = r.next++;
    r.tasks[pd] = std::move(task);
    return pd;
}

// A C caller may pass any number where the interface names an enum: read
// it as a number, without loading an out-of-range value as the enum type.
template <typename Enum>
int enum_number(const Enum& value) {
    int number = 0;
    // Limits this helper to enums as wide as int; a 64-bit one such as SpeFilter would not compile
    // here.
    static_assert(sizeof number == sizeof value);
    std::memcpy(&number, &value, sizeof number);
    return number;
}

// Text lists handed out until their free call.
struct TextList {
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    // Replaces the previous list, so an array handed out earlier from the same TextList becomes
    // invalid. The strings must be in their final place before the pointers are taken, since a
    // short string keeps its characters inside the string object itself.
    const char** publish(std::vector<std::string> t, unsigned* count) {
        texts = std::move(t);
        pointers.clear();
        for (const auto& s : texts) pointers.push_back(s.c_str());
        // Counted before the closing null goes in: two texts give a count of 2 and an array of
        // three pointers.
        if (count != nullptr) *count = static_cast<unsigned>(pointers.size());
        pointers.push_back(nullptr);
        return pointers.data();
    }
    void clear() {
        texts.clear();
        pointers.clear();
    }
};

// One mutex for the three lists below. It covers publishing and clearing, not the time a caller
// spends reading an array it was given, so callers must not free or refetch a list that another
// thread still reads.
std::mutex& list_mutex() {
    static std::mutex m;
    return m;
}
TextList& event_list() {
    static auto* l = new TextList();
    return *l;
}
TextList& bdf_list() {
    static auto* l = new TextList();
    return *l;
}
TextList& syscall_list() {
    static auto* l = new TextList();
    return *l;
}

}  // namespace

// Refuses unsupported modes and inconsistent lists first, so that open_task sees only attributes
// that passed. Returns a descriptor of 0 or more, or -1 with the reason in the last error.
CORVO_EXPORT int PmuOpen(enum PmuTaskType collectType, struct PmuAttr* attr) {
    const int type = enum_number(collectType);
    return guarded_call("PmuOpen", -1, [&]() -> int {
        if (attr == nullptr) return fail(LIBCORVO_ERR_NULL_POINTER, "PmuOpen needs task attributes");
        if (attr->enableHwMetric) {
            return fail(LIBCORVO_ERR_NOT_SUPPORT_HWMETRIC, "Hardware metric mode is not supported by this library");
        }
        if (attr->enableBpf) return fail(LIBCORVO_ERR_INVALID_BPF_PARAM, "Counting through BPF is not supported");
        if (attr->numCgroup > 0) {
            return fail(LIBCORVO_ERR_INVALID_CGROUP_LIST, "Following control groups is not supported by this library");
        }
        if (attr->numEvt > 0 && attr->evtList == nullptr) {
            return fail(LIBCORVO_ERR_INVALID_EVTLIST, "The event list is null but its length is not 0");
        }
        // A null list with length 0 passes: only the combination of a null pointer and a length
        // above 0 is an error.
        if ((attr->numPid > 0 && attr->pidList == nullptr) || (attr->numCpu > 0 && attr->cpuList == nullptr)) {
            return fail(LIBCORVO_ERR_NULL_POINTER, "A list is null but its length is not 0");
        }
        std::unique_ptr<Task> task = open_task(type, *attr);
        // No fail() here: the last error stays as open_task left it, which is more precise than
        // anything known at this point.
        if (!task) return -1;
        int pd = add_task(std::move(task));
        succeed();
        return pd;
    });
}

CORVO_EXPORT const char** PmuEventList(enum PmuEventType eventType, unsigned* numEvt) {
    const int type = enum_number(eventType);
    return guarded_call("PmuEventList", nullptr, [&]() -> const char** {
        // Cleared first, so that the error path below leaves a count of 0 to match the null
        // result.
        if (numEvt != nullptr) *numEvt = 0;
        // The check has to come before the cast to PmuEventType further down, which needs a number
        // within the enum's range.
        if (type < CORE_EVENT || type > ALL_EVENT) {
            fail(LIBCORVO_ERR_QUERY_EVENT_TYPE_INVALID, "Invalid event type " + std::to_string(type));
            return nullptr;
        }
        EventResolver resolver("/");
        std::lock_guard<std::mutex> lock(list_mutex());
        // Success is recorded before the list is built, so an error that happens while building it
        // is not overwritten.
        succeed();
        return event_list().publish(resolver.list(static_cast<PmuEventType>(type)), numEvt);
    });
}

// Invalidates the array from PmuEventList and the strings it points to. Calling it twice, or
// without a list, does nothing more.
CORVO_EXPORT void PmuEventListFree(void) {
    guarded_call("PmuEventListFree", [&] {
        std::lock_guard<std::mutex> lock(list_mutex());
        event_list().clear();
    });
}

CORVO_EXPORT int PmuEnable(int pd) {
    return guarded_call("PmuEnable", -1, [&]() -> int {
        auto t = task_of(pd);
        // For an unknown descriptor task_of has already set the last error, so -1 is enough.
        return t ? t->enable() : -1;
    });
}

CORVO_EXPORT int PmuDisable(int pd) {
    return guarded_call("PmuDisable", -1, [&]() -> int {
        auto t = task_of(pd);
        return t ? t->disable() : -1;
    });
}

// Enable, sleep, disable in one call. The thread is blocked meanwhile, but no registry lock is
// held, so other threads can use the library.
CORVO_EXPORT int PmuCollect(int pd, int milliseconds, unsigned interval) {
    return guarded_call("PmuCollect", -1, [&]() -> int {
        (void)interval;
        auto t = task_of(pd);
        if (!t) return -1;
        // Tested before enabling, so a refused call leaves the task's state untouched.
        if (milliseconds < 0) return fail(LIBCORVO_ERR_INVALID_TIME, "Invalid collection time");
        if (t->enable() != 0) return -1;
        // The local shared_ptr keeps the task alive through the sleep, even if another thread
        // closes the descriptor.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return t->disable();
    });
}

// Same step as PmuDisable, but without a result: a failure shows only in the last error.
CORVO_EXPORT void PmuStop(int pd) {
    guarded_call("PmuStop", [&] {
        auto t = task_of(pd);
        if (t) t->disable();
    });
}

// The descriptor stays registered afterwards, so PmuClose is still needed to release the task.
CORVO_EXPORT void PmuExit(int pd) {
    guarded_call("PmuExit", [&] {
        auto t = task_of(pd);
        if (t) t->exit_resolution();
    });
}

CORVO_EXPORT int PmuRead(int pd, struct PmuData** pmuData) {
    return guarded_call("PmuRead", -1, [&]() -> int {
        // Once this test has passed, the output is set to null before the lookup, so a bad
        // descriptor leaves the caller with null and not an old pointer.
        if (pmuData == nullptr) return fail(LIBCORVO_ERR_NULL_POINTER, "PmuRead needs an output pointer");
        *pmuData = nullptr;
        auto t = task_of(pd);
        return t ? t->read(pmuData) : -1;
    });
}

CORVO_EXPORT void PmuDataFree(struct PmuData* pmuData) {
    // Null is ignored. For other arrays the result of take_block is dropped, so this call keeps
    // nothing of the block.
    guarded_call("PmuDataFree", [&] { if (pmuData != nullptr) take_block(pmuData); });
}

CORVO_EXPORT int ResolvePmuDataSymbol(struct PmuData* pmuData) {
    return guarded_call("ResolvePmuDataSymbol", -1, [&]() -> int {
        // Works on arrays this library published; find_block must recognise the address, so a copy
        // of the records in the caller's own memory is refused.
        DataBlock* block = pmuData != nullptr ? find_block(pmuData) : nullptr;
        if (block == nullptr) return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "Unknown PMU data array");
        return resolve_block(*block);
    });
}

// Appends the records of one array to another, or makes a new array when *toData is null. The
// source stays as it was. Returns the target's total: 2 records appended to 3 give 5.
CORVO_EXPORT int PmuAppendData(struct PmuData* fromData, struct PmuData** toData) {
    return guarded_call("PmuAppendData", -1, [&]() -> int {
        if (toData == nullptr) return fail(LIBCORVO_ERR_NULL_POINTER, "PmuAppendData needs a target");
        DataBlock* from = fromData != nullptr ? find_block(fromData) : nullptr;
        if (from == nullptr) return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "Unknown PMU data array");
        if (*toData == nullptr) {
            // A separate block with its own record array, so it gets its own PmuDataFree. sources
            // and keep are copied along with the records, because the records hold only plain
            // pointers to their data.
            auto block = std::make_unique<DataBlock>();
            block->records = from->records;
            block->sources = from->sources;
            block->keep = from->keep;
            // Read now, because the block is moved away before the return.
            int n = static_cast<int>(block->records.size());
            *toData = publish_block(std::move(block));
            succeed();
            return n;
        }
        DataBlock* to = find_block(*toData);
        if (to == nullptr) return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "Unknown target PMU data array");
        // Remember the address first: the insert below may reallocate the vector, and blocks are
        // looked up by the address of their records.
        PmuData* old = to->records.data();
        to->records.insert(to->records.end(), from->records.begin(), from->records.end());
        to->sources.insert(to->sources.end(), from->sources.begin(), from->sources.end());
        to->keep.insert(to->keep.end(), from->keep.begin(), from->keep.end());
        // Moves the lookup entry from the old address to the new one. Without it, later calls
        // given the new pointer would not find the block.
        rebind_block(old, to->records.data());
        *toData = to->records.data();
        succeed();
        return static_cast<int>(to->records.size());
    });
}

// Takes the task out of the registry under the lock and lets go of it afterwards. If another call
// is still using the task, that call's share keeps it alive until it returns.
CORVO_EXPORT void PmuClose(int pd) {
    guarded_call("PmuClose", [&] {
        std::shared_ptr<Task> task;
        {
            auto& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            auto it = r.tasks.find(pd);
            if (it == r.tasks.end()) {
                fail(LIBCORVO_ERR_INVALID_PD, "Invalid task descriptor " + std::to_string(pd));
                return;
            }
            // Moved out before the erase, so that erasing the entry does not destroy the task
            // while the lock is held.
            task = std::move(it->second);
            r.tasks.erase(it);
        }
        // Outside the block above on purpose: tearing a task down may take time and must not block
        // other descriptors.
        task.reset();
        succeed();
    });
}

// Writes one line per record and reads the records directly without a block lookup, so len may
// cover just the first part of an array.
CORVO_EXPORT int PmuDumpData(struct PmuData* pmuData, unsigned len, char* filepath, int dumpDwf) {
    return guarded_call("PmuDumpData", -1, [&]() -> int {
        if (filepath == nullptr || (pmuData == nullptr && len > 0)) {
            return fail(LIBCORVO_ERR_NULL_POINTER, "PmuDumpData needs data and a file path");
        }
        // Append mode: repeated dumps to one path add up, and an existing file is kept.
        std::ofstream out(filepath, std::ios::app);
        if (!out) return fail(LIBCORVO_ERR_OPEN_INVALID_FILE, std::string("Cannot open ") + filepath);
        for (unsigned i = 0; i < len; ++i) {
            const PmuData& d = pmuData[i];
            // Only the first frame, the sampled one, is written; its callers are left out.
            const Symbol* s = d.stack != nullptr ? d.stack->symbol : nullptr;
            char addr[32];
            // "0x", 16 hexadecimal digits and the final NUL take 19 bytes, so 32 are enough for a
            // 64-bit address.
            std::snprintf(addr, sizeof addr, "0x%lx", s != nullptr ? s->addr : 0UL);
            // 11 columns parted by tabs, or 13 with dumpDwf. A missing text becomes an empty
            // column and a missing symbol gives 0, so the number of columns stays the same on each
            // line.
            out << (d.comm ? d.comm : "") << '\t' << d.pid << '\t' << d.tid << '\t' << d.cpu << '\t' << d.period << '\t'
                << (d.evt ? d.evt : "") << '\t' << d.count << '\t' << addr << '\t'
                << (s != nullptr && s->symbolName ? s->symbolName : "") << '\t' << (s != nullptr ? s->offset : 0)
                << '\t' << (s != nullptr && s->module ? s->module : "");
            if (dumpDwf != 0) {
                out << '\t' << (s != nullptr && s->fileName ? s->fileName : "") << '\t'
                    << (s != nullptr ? s->lineNum : 0);
            }
            out << '\n';
        }
        if (!out) return fail(COMMON_ERR_WRITE, std::string("Failed to write ") + filepath);
        succeed();
        return 0;
    });
}

// ------------------------------------------------------------ devices

CORVO_EXPORT const char** PmuDeviceBdfList(enum PmuBdfType bdfType, unsigned* numBdf) {
    const int type = enum_number(bdfType);
    return guarded_call("PmuDeviceBdfList", nullptr, [&]() -> const char** {
        if (numBdf != nullptr) *numBdf = 0;
        if (type != PMU_BDF_TYPE_PCIE && type != PMU_BDF_TYPE_SMMU) {
            fail(LIBCORVO_ERR_INVALID_PMU_BDF_TYPE, "Invalid device kind " + std::to_string(type));
            return nullptr;
        }
        std::vector<std::string> list;
        machine_devices().bdf_list(static_cast<PmuBdfType>(type), list);  // sets the last error
        // Locked only after the device search, so that other list calls do not wait for it. An
        // empty result is still published: the caller gets a count of 0 and an array holding just
        // the closing null.
        std::lock_guard<std::mutex> lock(list_mutex());
        return bdf_list().publish(std::move(list), numBdf);
    });
}

CORVO_EXPORT void PmuDeviceBdfListFree(void) {
    guarded_call("PmuDeviceBdfListFree", [&] {
        std::lock_guard<std::mutex> lock(list_mutex());
        bdf_list().clear();
    });
}

// Works in two steps: plan turns the attributes into metric plans, then open makes a single task
// for all of them. Nothing is registered unless both succeed. Use the descriptor with PmuEnable,
// PmuRead and PmuClose like one from PmuOpen.
CORVO_EXPORT int PmuDeviceOpen(struct PmuDeviceAttr* attr, unsigned len) {
    return guarded_call("PmuDeviceOpen", -1, [&]() -> int {
        std::vector<DeviceMetricPlan> plans;
        if (!machine_devices().plan(attr, len, plans)) return -1;
        std::unique_ptr<Task> task = machine_devices().open(plans);
        if (!task) return -1;
        int pd = add_task(std::move(task));
        succeed();
        return pd;
    });
}

CORVO_EXPORT int PmuGetDevMetric(struct PmuData* pmuData, unsigned len, struct PmuDeviceAttr* attr,
                                 unsigned attrLen, struct PmuDeviceData** data) {
    return guarded_call("PmuGetDevMetric", -1, [&]() -> int {
        return device_metric(machine_devices(), pmuData, len, attr, attrLen, data);
    });
}

CORVO_EXPORT void DevDataFree(struct PmuDeviceData* data) {
    guarded_call("DevDataFree", [&] { free_device_data(data); });
}

// ------------------------------------------------------------ topology and frequency

CORVO_EXPORT int64_t PmuGetCpuFreq(unsigned core) {
    return guarded_call("PmuGetCpuFreq", -1, [&]() -> int64_t {
        int64_t hz = machine().cpu_freq(core);
        // A negative frequency is the sign for "not available"; the core number goes into the
        // message.
        if (hz < 0) {
            fail(LIBCORVO_ERR_CPUFREQ_NOT_CONFIG, "No cpufreq information for core " + std::to_string(core));
            return -1;
        }
        succeed();
        return hz;
    });
}

namespace {
// Shared ending of the two core lookups below: turns the lookup's outcome into an error or into
// pointer and count. store must outlive the call, because the caller receives its data pointer and
// no copy.
int core_list(bool ok, std::vector<unsigned>& store, unsigned** coreList, int err, const std::string& what) {
    if (coreList == nullptr) return fail(LIBCORVO_ERR_NULL_POINTER, "Null output pointer");
    *coreList = nullptr;
    if (!ok) return fail(err, what);
    *coreList = store.data();
    succeed();
    return static_cast<int>(store.size());
}
}  // namespace

CORVO_EXPORT int PmuGetClusterCore(unsigned clusterId, unsigned** coreList) {
    return guarded_call("PmuGetClusterCore", -1, [&]() -> int {
        // One list per thread, so threads do not overwrite each other's result. It stays valid
        // until this function runs again on the same thread or the thread ends.
        thread_local std::vector<unsigned> store;
        store.clear();
        bool ok = machine().cluster_cores(clusterId, store);
        return core_list(ok, store, coreList, LIBCORVO_ERR_CLUSTER_ID_OVERSIZE,
                         "No cluster " + std::to_string(clusterId) + " on this machine");
    });
}

CORVO_EXPORT int PmuGetNumaCore(unsigned numaId, unsigned** coreList) {
    return guarded_call("PmuGetNumaCore", -1, [&]() -> int {
        // Separate from the store in PmuGetClusterCore, so a cluster list and a NUMA list can be
        // held side by side.
        thread_local std::vector<unsigned> store;
        store.clear();
        bool ok = machine().numa_cores(numaId, store);
        return core_list(ok, store, coreList, LIBCORVO_ERR_INVALID_MTRIC_PARAM,
                         "No NUMA node " + std::to_string(numaId) + " on this machine");
    });
}

namespace {
// State of the single background frequency sampler, guarded by mutex. cpus, detail, sums and
// counts run in parallel: index i means the same CPU in each, so they must be resized together.
struct FreqSampler {
    std::mutex mutex;
    std::condition_variable cv;
    // Marks the sampler as open and is also the stop signal: the thread leaves its loop once this
    // is false.
    bool running = false;
    std::thread thread;
    std::vector<int> cpus;
    std::vector<PmuCpuFreqDetail> detail;
    std::vector<uint64_t> sums, counts;
    // The copy handed to the caller, kept apart from detail so that the thread's updates do not
    // change an array that is being read.
    std::vector<PmuCpuFreqDetail> published;
};
FreqSampler& sampler() {
    static auto* s = new FreqSampler();
    return *s;
}
}  // namespace

CORVO_EXPORT int PmuOpenCpuFreqSampling(unsigned period) {
    return guarded_call("PmuOpenCpuFreqSampling", -1, [&]() -> int {
        if (period == 0) return fail(LIBCORVO_ERR_INVALID_CPU_FREQ_PERIOD, "The sampling period must be above 0 ms");
        auto& s = sampler();
        std::unique_lock<std::mutex> lock(s.mutex);
        // There is one sampler per process, so a second open is refused until
        // PmuCloseCpuFreqSampling has run.
        if (s.running) return fail(LIBCORVO_ERR_DEVICE_BUSY, "CPU frequency sampling is already running");
        s.cpus = machine().online_cpus();
        // The first online CPU stands in for the rest in this test. A CPU that turns out to have
        // no reading later is skipped in the thread, and its entry keeps zeros.
        if (s.cpus.empty() || machine().cpu_freq(static_cast<unsigned>(s.cpus[0])) < 0) {
            return fail(LIBCORVO_ERR_CPUFREQ_NOT_CONFIG, "This machine offers no cpufreq information");
        }
        // Starts from zero, so readings of an earlier run do not leak into this one.
        s.detail.assign(s.cpus.size(), PmuCpuFreqDetail{});
        s.sums.assign(s.cpus.size(), 0);
        s.counts.assign(s.cpus.size(), 0);
        for (size_t i = 0; i < s.cpus.size(); ++i) s.detail[i].cpuId = s.cpus[i];
        // The thread waits for the lock held here, so it sees `running` set;
        // a thread that cannot be started leaves the sampler stopped.
        s.thread = std::thread([period] {
            // Fetched anew because the lambda captures only period, by value; a reference to the
            // locals of the opening call could outlive them.
            auto& st = sampler();
            // Held during a whole pass, so a reader sees complete passes; wait_for gives it up
            // between passes.
            std::unique_lock<std::mutex> l(st.mutex);
            while (st.running) {
                // Nothing may escape this thread: a pass that fails (out of
                // memory) is skipped.
                try {
                    for (size_t i = 0; i < st.cpus.size(); ++i) {
                        int64_t hz = machine().cpu_freq(static_cast<unsigned>(st.cpus[i]));
                        if (hz < 0) continue;
                        auto& d = st.detail[i];
                        uint64_t v = static_cast<uint64_t>(hz);
                        // minFreq starts at 0, which no real reading would undercut, so the first
                        // reading of a window is taken as it is. Readings of 2000, 1000 and 3000
                        // give minimum 1000, maximum 3000 and average 2000.
                        if (st.counts[i] == 0 || v < d.minFreq) d.minFreq = v;
                        if (v > d.maxFreq) d.maxFreq = v;
                        st.sums[i] += v;
                        ++st.counts[i];
                        d.avgFreq = st.sums[i] / st.counts[i];
                    }
                } catch (...) {
                }
                // The first pass runs at once and the pause follows it, so the real interval is
                // period plus the time of a pass. The condition ends the wait early on close and
                // ignores wake-ups without cause.
                st.cv.wait_for(l, std::chrono::milliseconds(period), [&] { return !st.running; });
            }
        });
        s.running = true;
        succeed();
        return 0;
    });
}

// Returns the statistics since the last read and begins a new window. The pointer stays valid
// until the next read, which refills the same vector. After closing, the last window can still be
// read.
CORVO_EXPORT struct PmuCpuFreqDetail* PmuReadCpuFreqDetail(unsigned* cpuNum) {
    return guarded_call("PmuReadCpuFreqDetail", nullptr, [&]() -> PmuCpuFreqDetail* {
        auto& s = sampler();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.published = s.detail;
        if (cpuNum != nullptr) *cpuNum = static_cast<unsigned>(s.published.size());
        // Each read starts a new window.
        for (size_t i = 0; i < s.detail.size(); ++i) {
            // Keeps the CPU number and zeroes the rest. A second read before the next pass
            // therefore reports zeros.
            s.detail[i] = PmuCpuFreqDetail{s.cpus[i], 0, 0, 0};
            s.sums[i] = 0;
            s.counts[i] = 0;
        }
        succeed();
        // Without an earlier open the result is null with a count of 0, yet success is recorded.
        return s.published.empty() ? nullptr : s.published.data();
    });
}

// Returns only after the thread has ended. Calling it with no sampler running is harmless, since
// there is then no thread to join.
CORVO_EXPORT void PmuCloseCpuFreqSampling(void) {
    guarded_call("PmuCloseCpuFreqSampling", [&] {
        auto& s = sampler();
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.running = false;
            // Taken out under the lock, so that of two threads closing at once only one gets the
            // thread to join.
            t = std::move(s.thread);
        }
        s.cv.notify_all();
        // Must happen without the lock: the thread needs the mutex to wake from its wait and see
        // running as false, so joining under it would deadlock.
        if (t.joinable()) t.join();
    });
}

// ------------------------------------------------------------ tracing

CORVO_EXPORT int PmuTraceOpen(enum PmuTraceType traceType, struct PmuTraceAttr* traceAttr) {
    const int type = enum_number(traceType);
    return guarded_call("PmuTraceOpen", -1, [&]() -> int {
        (void)traceAttr;
        // Both paths fail; the test only picks the error, telling a wrong type from a valid one
        // that is not supported. No trace descriptor is ever handed out, which is why the trace
        // calls below treat every pd as invalid.
        if (type != TRACE_SYS_CALL) {
            return fail(LIBCORVO_ERR_INVALID_TRACE_TYPE, "Invalid trace type " + std::to_string(type));
        }
        return fail(LIBCORVO_ERR_KERNEL_NOT_SUPPORT, "System-call tracing is not supported by this library");
    });
}

CORVO_EXPORT int PmuTraceEnable(int pd) {
    return guarded_call("PmuTraceEnable", -1, [&]() -> int {
        return fail(LIBCORVO_ERR_INVALID_PD, "Invalid trace descriptor " + std::to_string(pd));
    });
}

CORVO_EXPORT int PmuTraceDisable(int pd) {
    return guarded_call("PmuTraceDisable", -1, [&]() -> int {
        return fail(LIBCORVO_ERR_INVALID_PD, "Invalid trace descriptor " + std::to_string(pd));
    });
}

CORVO_EXPORT int PmuTraceRead(int pd, struct PmuTraceData** traceData) {
    return guarded_call("PmuTraceRead", -1, [&]() -> int {
        // Leaves null behind, which PmuTraceDataFree accepts, so a caller may free without testing
        // the result.
        if (traceData != nullptr) *traceData = nullptr;
        return fail(LIBCORVO_ERR_INVALID_PD, "Invalid trace descriptor " + std::to_string(pd));
    });
}

CORVO_EXPORT void PmuTraceClose(int pd) {
    guarded_call("PmuTraceClose", [&] {
        fail(LIBCORVO_ERR_INVALID_PD, "Invalid trace descriptor " + std::to_string(pd));
    });
}

CORVO_EXPORT void PmuTraceDataFree(struct PmuTraceData* traceData) {
    // Expects an array made with new[]; null is fine for delete[].
    guarded_call("PmuTraceDataFree", [&] { delete[] traceData; });
}

CORVO_EXPORT const char** PmuSysCallFuncList(unsigned* numFunc) {
    return guarded_call("PmuSysCallFuncList", nullptr, [&]() -> const char** {
        if (numFunc != nullptr) *numFunc = 0;
        EventResolver resolver("/");
        const std::string dir = resolver.tracefs_events_dir() + "/syscalls";
        if (!is_dir(dir)) {
            fail(LIBCORVO_ERR_QUERY_SYSCALL_LIST_FAILED, "The kernel offers no system-call trace points at " + dir);
            return nullptr;
        }
        std::vector<std::string> names;
        for (const auto& e : list_dir(dir)) {
            // rfind with position 0 tests the prefix only, and "sys_enter_" has 10 characters:
            // "sys_enter_read" becomes "read", while "sys_exit_read" is skipped, so each call is
            // listed once. list_dir has already sorted the names.
            if (e.rfind("sys_enter_", 0) == 0) names.push_back(e.substr(10));
        }
        std::lock_guard<std::mutex> lock(list_mutex());
        succeed();
        return syscall_list().publish(std::move(names), numFunc);
    });
}

CORVO_EXPORT void PmuSysCallFuncListFree(void) {
    guarded_call("PmuSysCallFuncListFree", [&] {
        std::lock_guard<std::mutex> lock(list_mutex());
        syscall_list().clear();
    });
}

// ------------------------------------------------------------ trace point fields

CORVO_EXPORT struct SampleRawField* PmuGetFieldExp(struct SampleRawData* rawData, const char* fieldName) {
    return guarded_call("PmuGetFieldExp", nullptr, [&]() -> SampleRawField* {
        if (rawData == nullptr || fieldName == nullptr) {
            fail(LIBCORVO_ERR_INVALID_FIELD_ARGS, "PmuGetFieldExp needs a payload and a field name");
            return nullptr;
        }
        // Relies on the public struct lying at the very start of RawHolder; moving that member
        // would break this cast and the one in PmuGetField.
        auto* holder = reinterpret_cast<RawHolder*>(rawData);
        const SampleRawField* f = holder->format != nullptr ? holder->format->find(fieldName) : nullptr;
        if (f == nullptr) {
            fail(LIBCORVO_ERR_FIND_FIELD_LOSS, std::string("No field ") + fieldName);
            return nullptr;
        }
        succeed();
        // The const is dropped just to fit the C signature. The field description belongs to the
        // format, so the caller must neither change nor free it.
        return const_cast<SampleRawField*>(f);
    });
}

// Copies one field of a trace point payload into the caller's buffer. The lookup goes through
// PmuGetFieldExp; fields marked __data_loc are followed to their bytes, others are copied from
// their own offset. Returns SUCCESS or an error code, hence guarded_errno_call.
CORVO_EXPORT int PmuGetField(struct SampleRawData* rawData, const char* fieldName, void* value, uint32_t vSize) {
    return guarded_errno_call("PmuGetField", [&]() -> int {
        if (value == nullptr) return fail(LIBCORVO_ERR_INVALID_FIELD_ARGS, "PmuGetField needs a buffer");
        SampleRawField* f = PmuGetFieldExp(rawData, fieldName);
        // PmuGetFieldExp has already recorded the exact cause in the last error.
        if (f == nullptr) return LIBCORVO_ERR_FIND_FIELD_LOSS;
        auto* holder = reinterpret_cast<RawHolder*>(rawData);
        // Added in 64 bits: in 32 bits an offset of 0xfffffffc plus a size of 8 would wrap to 4
        // and pass the test.
        if (static_cast<uint64_t>(f->offset) + f->size > holder->size) {
            fail(LIBCORVO_ERR_INVALID_FIELD_ARGS, std::string("Field ") + fieldName + " lies outside the payload");
            return LIBCORVO_ERR_INVALID_FIELD_ARGS;
        }
        const char* base = holder->pub.data;
        // Compares the first 10 characters only, because the declared type and name follow the
        // marker in fieldStr.
        if (std::strncmp(f->fieldStr, "__data_loc", 10) == 0 && f->size == 4) {
            // Dynamic array: 16-bit offset and 16-bit length of the bytes.
            uint32_t loc = 0;
            std::memcpy(&loc, base + f->offset, 4);
            // The low half is the offset from the start of the payload, the high half the length:
            // 0x00050010 means 5 bytes at offset 16. The sum of two 16-bit values cannot overflow.
            uint32_t off = loc & 0xffff, len = loc >> 16;
            if (off + len > holder->size || len > vSize) {
                fail(LIBCORVO_ERR_INVALID_FIELD_ARGS, std::string("Buffer too small for field ") + fieldName);
                return LIBCORVO_ERR_INVALID_FIELD_ARGS;
            }
            std::memset(value, 0, vSize);
            std::memcpy(value, base + off, len);
            succeed();
            return SUCCESS;
        }
        if (vSize < f->size) {
            fail(LIBCORVO_ERR_INVALID_FIELD_ARGS, std::string("Buffer too small for field ") + fieldName);
            return LIBCORVO_ERR_INVALID_FIELD_ARGS;
        }
        // Clears the whole buffer, as it may be larger than the field. On a little-endian machine
        // a 4-byte unsigned value thus reads correctly from an 8-byte variable; a negative one is
        // not sign-extended, so -1 would read as 4294967295.
        std::memset(value, 0, vSize);
        std::memcpy(value, base + f->offset, f->size);
        succeed();
        return SUCCESS;
    });
}

// ------------------------------------------------------------ data files and hardware metrics

CORVO_EXPORT void* PmuBeginWrite(const char* path, struct PmuAttr* pattr, int addIdHdr) {
    return guarded_call("PmuBeginWrite", nullptr, [&]() -> void* {
        (void)path;
        (void)pattr;
        (void)addIdHdr;
        // Fails whatever the arguments are, so no file handle ever exists for PmuWriteData or
        // PmuEndWrite to work on.
        fail(LIBCORVO_ERR_NOT_SUPPORT_PMU_FILE, "PMU data files are not supported by this library");
        return nullptr;
    });
}

CORVO_EXPORT int PmuWriteData(void* file, struct PmuData* data, unsigned len) {
    return guarded_call("PmuWriteData", -1, [&]() -> int {
        (void)file;
        (void)data;
        (void)len;
        return fail(LIBCORVO_ERR_NOT_SUPPORT_PMU_FILE, "PMU data files are not supported by this library");
    });
}

CORVO_EXPORT void PmuEndWrite(void* file) {
    // Nothing to release, since PmuBeginWrite returns only null.
    guarded_call("PmuEndWrite", [&] { (void)file; });
}

CORVO_EXPORT int PmuOpenWithHWMetric(struct PmuHwMetricAttr* attr) {
    return guarded_call("PmuOpenWithHWMetric", -1, [&]() -> int {
        (void)attr;
        // The same error that PmuOpen gives for enableHwMetric, so a caller can test for one code
        // on both ways in.
        return fail(LIBCORVO_ERR_NOT_SUPPORT_HWMETRIC, "Hardware metric mode is not supported by this library");
    });
}
