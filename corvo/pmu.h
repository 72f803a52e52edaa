// PMU binding for the task path: enumerations, task and per-event
// attributes, views of the returned records, the collection that owns a
// returned array, and one operation per library call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvo/owned_array.h"
#include "varnel/varnel.h"

// These global names are the library's records, while namespace corvo below reuses several of them
// for wrapper classes, so a leading :: decides which one is meant. A forward declaration gives no
// layout, so the destructors that free a unique_ptr to such a record are declared in this header
// and defined where the record is complete.
struct PmuAttr;
struct EvtAttr;
struct PmuData;
struct PmuDataExt;
struct CpuTopology;
struct SampleRawData;
struct BranchSampleRecord;

namespace corvo {

// Binding version.
struct BindingVersion {
    // TEXT is a literal of its own and is not built from the numbers, so a version change has to
    // touch both. It leaves out the patch part: 1, 0, 0 reads "1.0".
    static constexpr int MAJOR = 1;
    static constexpr int MINOR = 0;
    static constexpr int PATCH = 0;
    static constexpr const char* SUFFIX = "";
    static constexpr const char* TEXT = "1.0";
};

// MAX_TASK_TYPE is one past the last kind, a bound for range checks and not a kind to open.
enum PmuTaskType : int { COUNTING = 0, SAMPLING = 1, SPE_SAMPLING = 2, MAX_TASK_TYPE = 3 };
// These are consecutive numbers, not flags: UNCORE_EVENT | TRACE_EVENT gives 3, which is ALL_EVENT
// and not the pair.
enum PmuEventType : int { CORE_EVENT = 0, UNCORE_EVENT = 1, TRACE_EVENT = 2, ALL_EVENT = 3 };
// The modes exclude one another and must not be ORed: RESOLVE_ELF | RESOLVE_ELF_DWARF is 1 | 2 =
// 3, which selects RESOLVE_DELAY_ELF.
enum SymbolMode : int {
    NO_SYMBOL_RESOLVE = 0,
    RESOLVE_ELF = 1,
    RESOLVE_ELF_DWARF = 2,
    RESOLVE_DELAY_ELF = 3,
    RESOLVE_DELAY_DWARF = 4
};

// Bits to be ORed into a 64-bit mask. The ULL suffix matters because the upper flags lie beyond 32
// bits: LOAD_FILTER | STORE_FILTER is 0x600000000, which an unsigned int would cut to 0.
struct SpeFilter {
    static constexpr uint64_t SPE_FILTER_NONE = 0;
    static constexpr uint64_t TS_ENABLE = 1ULL << 0;
    static constexpr uint64_t PA_ENABLE = 1ULL << 1;
    static constexpr uint64_t PCT_ENABLE = 1ULL << 2;
    static constexpr uint64_t JITTER = 1ULL << 16;
    static constexpr uint64_t BRANCH_FILTER = 1ULL << 32;
    static constexpr uint64_t LOAD_FILTER = 1ULL << 33;
    static constexpr uint64_t STORE_FILTER = 1ULL << 34;
    // The union is written out by hand and comes to 0x700010007; a flag added above joins it when
    // it is listed here too.
    static constexpr uint64_t SPE_DATA_ALL =
        TS_ENABLE | PA_ENABLE | PCT_ENABLE | JITTER | BRANCH_FILTER | LOAD_FILTER | STORE_FILTER;
};

// The non-zero values are single bits at the same positions as in SpeEvent: 0x2 is SPE_EV_RETIRED,
// 0x8 SPE_EV_L1D_REFILL, 0x20 SPE_EV_TLB_WALK and 0x80 SPE_EV_MISPRED. Keep the two tables in
// step.
struct SpeEventFilter {
    static constexpr unsigned SPE_EVENT_NONE = 0;
    static constexpr unsigned SPE_EVENT_RETIRED = 0x2;
    static constexpr unsigned SPE_EVENT_L1DMISS = 0x8;
    static constexpr unsigned SPE_EVENT_TLB_WALK = 0x20;
    static constexpr unsigned SPE_EVENT_MISPREDICTED = 0x80;
};

// Several bits can be set in one value, so test with & and not with ==: 0x22 is SPE_EV_RETIRED
// together with SPE_EV_TLB_WALK. Bits 12 to 16 have no name here.
struct SpeEvent {
    static constexpr unsigned long SPE_EV_EXCEPT = 1UL << 0;
    static constexpr unsigned long SPE_EV_RETIRED = 1UL << 1;
    static constexpr unsigned long SPE_EV_L1D_ACCESS = 1UL << 2;
    static constexpr unsigned long SPE_EV_L1D_REFILL = 1UL << 3;
    static constexpr unsigned long SPE_EV_TLB_ACCESS = 1UL << 4;
    static constexpr unsigned long SPE_EV_TLB_WALK = 1UL << 5;
    static constexpr unsigned long SPE_EV_NOT_TAKEN = 1UL << 6;
    static constexpr unsigned long SPE_EV_MISPRED = 1UL << 7;
    static constexpr unsigned long SPE_EV_LLC_ACCESS = 1UL << 8;
    static constexpr unsigned long SPE_EV_LLC_MISS = 1UL << 9;
    static constexpr unsigned long SPE_EV_REMOTE_ACCESS = 1UL << 10;
    static constexpr unsigned long SPE_EV_ALIGNMENT = 1UL << 11;
    static constexpr unsigned long SPE_EV_PARTIAL_PRED = 1UL << 17;
    static constexpr unsigned long SPE_EV_EMPTY_PRED = 1UL << 18;
};

// These are codes, not bits, and they have gaps (10 to 12, 14 and 15), so a table indexed by them
// needs 19 slots and a case for unnamed values. Where a source has a HITM form, that form is the
// plain code plus one, as in HIP_L3 = 2 and HIP_L3_HITM = 3.
enum HitDataSource : int {
    HIP_PEER_CPU = 0,
    HIP_PEER_CPU_HITM = 1,
    HIP_L3 = 2,
    HIP_L3_HITM = 3,
    HIP_PEER_CLUSTER = 4,
    HIP_PEER_CLUSTER_HITM = 5,
    HIP_REMOTE_SOCKET = 6,
    HIP_REMOTE_SOCKET_HITM = 7,
    HIP_LOCAL_MEM = 8,
    HIP_REMOTE_MEM = 9,
    HIP_NC_DEV = 13,
    HIP_L2 = 16,
    HIP_L2_HITM = 17,
    HIP_L1 = 18
};

// The positions are those of Linux perf's branch sample bits, so they must not be renumbered. The
// lowest three pick the privilege level and the others the kind of branch or the record's content,
// so a request combines both: USER | ANY is 0x1 | 0x8 = 0x9.
struct BranchSampleFilter {
    static constexpr unsigned long CORVO_NO_BRANCH_SAMPLE = 0;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_USER = 1UL << 0;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_KERNEL = 1UL << 1;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_HV = 1UL << 2;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_ANY = 1UL << 3;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_ANY_CALL = 1UL << 4;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_ANY_RETURN = 1UL << 5;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_IND_CALL = 1UL << 6;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_ABORT_TX = 1UL << 7;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_IN_TX = 1UL << 8;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_NO_TX = 1UL << 9;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_COND = 1UL << 10;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_CALL_STACK = 1UL << 11;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_IND_JUMP = 1UL << 12;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_CALL = 1UL << 13;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_NO_FLAGES = 1UL << 14;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_NO_CYCLES = 1UL << 15;
    static constexpr unsigned long CORVO_SAMPLE_BRANCH_TYPE_SAVE = 1UL << 16;
};

// Per-event attributes.
class EvtAttr {
public:
    // With a default for each argument and no explicit, this is also the default constructor and a
    // conversion from int: an element written as 2 in a list of EvtAttr becomes group 2 with
    // period 0 and nothing excluded.
    EvtAttr(int groupId = 0, unsigned period = 0, bool excludeUser = false, bool excludeKernel = false);
    // The unique_ptr member rules out an implicit copy, yet the vectors of EvtAttr in PmuAttr have
    // to copy their elements. As no move is declared, moving an EvtAttr also copies it and leaves
    // the source with its record.
    EvtAttr(const EvtAttr& other);
    EvtAttr& operator=(const EvtAttr& other);
    ~EvtAttr();

    int groupId() const;
    void set_groupId(int v);
    unsigned period() const;
    void set_period(unsigned v);
    bool excludeUser() const;
    void set_excludeUser(bool v);
    bool excludeKernel() const;
    void set_excludeKernel(bool v);

    // The reference points into this object's own record, so it must not be kept beyond the
    // object's life.
    const ::EvtAttr& native() const { return *rec_; }

private:
    std::unique_ptr<::EvtAttr> rec_;
};

// Settings of one task. It owns the arrays its native record points to;
// replacing a list rebuilds the array and its count.
class PmuAttr {
public:
    // Plain values with defaults, so a caller sets just the fields that matter. Nothing in it
    // points to the caller's memory.
    struct Params {
        std::vector<std::string> evtList{};
        std::vector<int> pidList{};
        std::vector<int> cpuList{};
        std::vector<EvtAttr> evtAttr{};
        unsigned sampleRate = 0;
        bool useFreq = false;
        bool excludeUser = false;
        bool excludeKernel = false;
        SymbolMode symbolMode = NO_SYMBOL_RESOLVE;
        bool callStack = false;
        bool blockedSample = false;
        uint64_t dataFilter = 0;
        unsigned evFilter = 0;
        unsigned long minLatency = 0;
        bool includeNewFork = false;
        unsigned long branchSampleFilter = 0;
        std::vector<std::string> cgroupNameList{};
        bool enableUserAccess = false;
        bool enableBpf = false;
        bool enableOnExec = false;
    };

    PmuAttr();
    explicit PmuAttr(const Params& params);
    // Moving a vector hands over its heap buffer, so the elements keep their addresses and the
    // record's pointers to these arrays stay good in the new owner. A member-wise copy would leave
    // them pointing into the source, so copying is deleted.
    PmuAttr(PmuAttr&&) noexcept;
    PmuAttr& operator=(PmuAttr&&) noexcept;
    PmuAttr(const PmuAttr&) = delete;
    PmuAttr& operator=(const PmuAttr&) = delete;
    ~PmuAttr();

    // The list getters give const references, so that a change has to go through the setter, which
    // keeps the record's array and count in step with the list. The reference shows the new
    // content after a later set.
    const std::vector<std::string>& evtList() const { return evt_list_; }
    void set_evtList(const std::vector<std::string>& v);
    const std::vector<int>& pidList() const { return pid_list_; }
    void set_pidList(const std::vector<int>& v);
    const std::vector<int>& cpuList() const { return cpu_list_; }
    void set_cpuList(const std::vector<int>& v);
    const std::vector<EvtAttr>& evtAttr() const { return evt_attr_; }
    void set_evtAttr(const std::vector<EvtAttr>& v);
    const std::vector<std::string>& cgroupNameList() const { return cgroup_list_; }
    void set_cgroupNameList(const std::vector<std::string>& v);

    // Period, or frequency when useFreq is set.
    unsigned sampleRate() const;
    // What the number means hangs on useFreq, so change the two together: 1000 is one sample per
    // 1000 events as a period, but about 1000 samples a second as a frequency.
    void set_sampleRate(unsigned v);
    bool useFreq() const;
    void set_useFreq(bool v);
    bool excludeUser() const;
    void set_excludeUser(bool v);
    bool excludeKernel() const;
    void set_excludeKernel(bool v);
    SymbolMode symbolMode() const;
    void set_symbolMode(SymbolMode v);
    bool callStack() const;
    void set_callStack(bool v);
    bool blockedSample() const;
    void set_blockedSample(bool v);
    uint64_t dataFilter() const;
    void set_dataFilter(uint64_t v);
    unsigned evFilter() const;
    void set_evFilter(unsigned v);
    unsigned long minLatency() const;
    void set_minLatency(unsigned long v);
    bool includeNewFork() const;
    void set_includeNewFork(bool v);
    unsigned long branchSampleFilter() const;
    void set_branchSampleFilter(unsigned long v);
    bool enableUserAccess() const;
    void set_enableUserAccess(bool v);
    bool enableBpf() const;
    void set_enableBpf(bool v);
    bool enableOnExec() const;
    void set_enableOnExec(bool v);

    // The native record handed to the library.
    ::PmuAttr* native() const { return rec_.get(); }

private:
    std::unique_ptr<::PmuAttr> rec_;
    std::vector<std::string> evt_list_;
    // C-style pointers that go with the strings in evt_list_. Changing the list can move or free
    // the characters, so the pointers have to be rebuilt after it.
    std::vector<char*> evt_ptrs_;
    std::vector<int> pid_list_;
    std::vector<int> cpu_list_;
    std::vector<EvtAttr> evt_attr_;
    // The wrappers in evt_attr_ hold separately allocated records, so a contiguous array of plain
    // records is kept beside them.
    std::vector<::EvtAttr> evt_attr_native_;
    std::vector<std::string> cgroup_list_;
    std::vector<char*> cgroup_ptrs_;
};

// A view without ownership: copies share the same record and destroying one frees nothing, so it
// must not be used after the record is gone.
class CpuTopology {
public:
    explicit CpuTopology(::CpuTopology* native) : rec_(native) {}
    int coreId() const;
    int numaId() const;
    int socketId() const;
    ::CpuTopology* native() const { return rec_; }

private:
    ::CpuTopology* rec_;
};

// Opaque handle of a trace point payload, for get_field and get_field_exp.
class SampleRawData {
public:
    explicit SampleRawData(::SampleRawData* native) : rec_(native) {}
    ::SampleRawData* native() const { return rec_; }

private:
    ::SampleRawData* rec_;
};

class ImplBranchRecords {
public:
    explicit ImplBranchRecords(::BranchSampleRecord* native) : rec_(native) {}
    unsigned long fromAddr() const;
    unsigned long toAddr() const;
    unsigned long cycles() const;
    uint8_t misPred() const;
    uint8_t predicted() const;

private:
    ::BranchSampleRecord* rec_;
};

// Branch records of one sample; freed with their PmuData array.
class BranchRecords {
public:
    // The pointer and the length must belong together; nothing in the constructor checks them.
    BranchRecords(::BranchSampleRecord* records, size_t len) : recs_(records), len_(len) {}
    size_t len() const { return len_; }
    std::vector<ImplBranchRecords> iter() const;

private:
    ::BranchSampleRecord* recs_;
    size_t len_;
};

class PmuDataExt {
public:
    explicit PmuDataExt(::PmuDataExt* native) : rec_(native) {}
    unsigned long pa() const;
    unsigned long va() const;
    unsigned long event() const;
    uint16_t lat() const;
    uint16_t source() const;
    // Test the optional before use. The view inside still points to library memory and ends with
    // the sample's array.
    std::optional<BranchRecords> branchRecords() const;
    ::PmuDataExt* native() const { return rec_; }

private:
    ::PmuDataExt* rec_;
};

// View of one count or sample record.
class ImplPmuData {
public:
    explicit ImplPmuData(::PmuData* native);
    // A record of the caller's own, all fields zero and texts null.
    ImplPmuData();

    std::optional<varnel::Stack> stack() const;
    void set_stack(const std::optional<varnel::Stack>& v);
    // Texts come back as std::string copies, so they stay usable after the array is freed, unlike
    // the views from cpuTopo(), ext() and rawData().
    std::string evt() const;
    void set_evt(const std::string& v);
    int64_t ts() const;
    void set_ts(int64_t v);
    int pid() const;
    void set_pid(int v);
    int tid() const;
    void set_tid(int v);
    int cpu() const;
    void set_cpu(int v);
    int groupId() const;
    void set_groupId(int v);
    std::optional<CpuTopology> cpuTopo() const;
    void set_cpuTopo(const std::optional<CpuTopology>& v);
    std::string comm() const;
    void set_comm(const std::string& v);
    uint64_t period() const;
    void set_period(uint64_t v);
    uint64_t count() const;
    void set_count(uint64_t v);
    double countPercent() const;
    void set_countPercent(double v);
    std::optional<PmuDataExt> ext() const;
    void set_ext(const std::optional<PmuDataExt>& v);
    std::optional<SampleRawData> rawData() const;
    void set_rawData(const std::optional<SampleRawData>& v);
    std::string cgroupName() const;
    void set_cgroupName(const std::string& v);

    ::PmuData* native() const { return rec_; }

private:
    struct Owned;
    // The record takes plain char pointers, so text given to a setter needs storage that outlives
    // the call; the returned pointer is what the record can hold.
    const char* keep(const std::string& v);
    ::PmuData* rec_ = nullptr;
    // Copies of this object share one record, so a value set through one copy shows in the others.
    // The shared_ptr keeps the caller's own record alive until the last copy goes, and its stored
    // deleter lets Owned stay incomplete here.
    std::shared_ptr<Owned> owned_;
};

// Hands a record array back to the library.
void release_pmu_data(::PmuData* array);

// The records of one read. Owns the library's array until free() or
// destruction, whichever comes first; move-only.
class PmuData : public detail::OwnedArray<::PmuData, &release_pmu_data> {
public:
    using OwnedArray::OwnedArray;

    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    // Builds views for the whole array at once, whereas begin() and end() make one at a time.
    // Either way the views die with the array, so they must not be used after free().
    std::vector<ImplPmuData> iter() const;
    ImplPmuData operator[](size_t i) const;

    // Holds the owner's address and an index, so it is no longer valid once the PmuData is moved
    // or destroyed. Dereferencing makes a temporary view: loop with auto or const auto&, as auto&
    // does not bind to it.
    class iterator {
    public:
        iterator(const PmuData* owner, size_t index) : owner_(owner), index_(index) {}
        ImplPmuData operator*() const { return (*owner_)[index_]; }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        // Compares positions and not owners: index 0 of two different PmuData objects counts as
        // equal, so compare iterators of the same object.
        bool operator!=(const iterator& o) const { return index_ != o.index_; }
        bool operator==(const iterator& o) const { return index_ == o.index_; }

    private:
        const PmuData* owner_;
        size_t index_;
    };
    iterator begin() const { return iterator(this, 0); }
    // A range-for reads the end once, before the first step, so the array must not be freed inside
    // the loop.
    iterator end() const { return iterator(this, len_); }
};

// Operations of the task path.
int open(PmuTaskType collect_type, const PmuAttr& pmu_attr);
std::vector<std::string> event_list(PmuEventType event_type);
// Inside PmuTask the member of the same name hides this function, so the calls there are written
// corvo::enable and so on.
int enable(int pd);
int disable(int pd);
// Keep the result in a variable while its views are in use: in read(pd).iter() the owner is a
// temporary, so the array is released at the end of the statement and the views dangle.
PmuData read(int pd);
int resolvePmuDataSymbol(const PmuData& pmuData);
void stop(int pd);
// In namespace corvo an unqualified open, read, close or exit finds these functions before the
// system calls, which then need a leading ::.
void close(int pd);
void exit(int pd);
void dump(const PmuData& pmuData, const std::string& filepath, bool dump_dwf);
// Runs a collection inside the library for `milliseconds`.
int collect(int pd, int milliseconds, unsigned interval);

}  // namespace corvo
