// The x86 event vocabulary: the core events shared by Intel and AMD (and the
// Intel-only raw codes), the AMD raw codes, and the metrics built on them.
// Texts starting with "r" and hex digits are raw event codes in the form the
// PMU library accepts; the others are its named events.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ostprof::x86 {

// One event: the member name it is known by and the text opened in the PMU
// library.
struct PmuEvent {
    // Matched against metric_name() when a metric is computed, so it has to be spelled exactly
    // like the PMUMetric enumerator of the same event. With a different spelling the lookup finds
    // nothing and the metric falls through to its formula, or to 0 when it has none.
    std::string_view member;
    std::string_view text;
    // Both fields count: two entries that open the same text under different member names are
    // different events.
    bool operator==(const PmuEvent& other) const { return member == other.member && text == other.text; }
};

// Both views point at string literals, so copies of these constants stay valid in formulas that
// outlive the code that built them.
struct PMUEvents {
    static constexpr PmuEvent INSTRUCTIONS{"INSTRUCTIONS", "instructions"};
    static constexpr PmuEvent CPU_CYCLES{"CPU_CYCLES", "cpu-cycles"};
    static constexpr PmuEvent CACHE_MISSES{"CACHE_MISSES", "cache-misses"};
    static constexpr PmuEvent BRANCH_MISSES{"BRANCH_MISSES", "branch-misses"};
    static constexpr PmuEvent L1_DCACHE_MISSES{"L1_DCACHE_MISSES", "L1-dcache-load-misses"};
    static constexpr PmuEvent L1_ICACHE_MISSES{"L1_ICACHE_MISSES", "L1-icache-load-misses"};
    static constexpr PmuEvent L2_MISSES{"L2_MISSES", "r3f24"};
    static constexpr PmuEvent DTLB_MISSES{"DTLB_MISSES", "dTLB-load-misses"};
    static constexpr PmuEvent ITLB_MISSES{"ITLB_MISSES", "iTLB-load-misses"};
    // Uncore event ids of the memory controllers; opened as
    // "{device}/{id}/" per device.
    static constexpr PmuEvent DDRC_READ{"DDRC_READ", "cas_count_read"};
    // The Intel manager registers the per-device names with an empty member, so neither DDRC_READ
    // nor DDRC_WRITE is found as a raw event by name; both are computed by the device formula
    // instead.
    static constexpr PmuEvent DDRC_WRITE{"DDRC_WRITE", "cas_count_write"};
    static constexpr PmuEvent UOPS_ISSUED_ANY{"UOPS_ISSUED_ANY", "r10e"};
    static constexpr PmuEvent UOPS_RETIRED_RETIRE_SLOTS{"UOPS_RETIRED_RETIRE_SLOTS", "r2c2"};
    // One of a pair with the _ANY event below: the Intel manager uses this one without
    // hyper-threading and the other with it, and picks the matching clock event by the same test.
    static constexpr PmuEvent INT_MISC_RECOVERY_CYCLES{"INT_MISC_RECOVERY_CYCLES", "r100030d"};
    static constexpr PmuEvent INT_MISC_RECOVERY_CYCLES_ANY{"INT_MISC_RECOVERY_CYCLES_ANY", "r120030d"};
    static constexpr PmuEvent IDQ_UOPS_NOT_DELIVERED_CORE{"IDQ_UOPS_NOT_DELIVERED_CORE", "r19c"};
    static constexpr PmuEvent CPU_CLK_UNHALTED_THREAD{"CPU_CLK_UNHALTED_THREAD", "r3c"};
    static constexpr PmuEvent CPU_CLK_UNHALTED_THREAD_ANY{"CPU_CLK_UNHALTED_THREAD_ANY", "r20003c"};
    static constexpr PmuEvent CONTEXT_SWITCHES{"CONTEXT_SWITCHES", "context-switches"};
    static constexpr PmuEvent MIGRATIONS{"MIGRATIONS", "migrations"};
    static constexpr PmuEvent PAGE_FAULTS{"PAGE_FAULTS", "page-faults"};
};

// The manager for AMD takes instructions, cycles and the cache, branch and TLB misses from
// PMUEvents and uses these for L2 misses and the top-down shares.
struct AMDPMUEvents {
    static constexpr PmuEvent L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2{"L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2", "r964"};
    static constexpr PmuEvent L2_PF_MISS_L2_L3_ALL{"L2_PF_MISS_L2_L3_ALL", "rff72"};
    static constexpr PmuEvent L2_PF_MISS_L2_HIT_L3_ALL{"L2_PF_MISS_L2_HIT_L3_ALL", "rff71"};
    static constexpr PmuEvent DE_SRC_OP_DISP_ALL{"DE_SRC_OP_DISP_ALL", "r7aa"};
    // Multiplied by six, this is the denominator of every AMD top-down share, so without its count
    // none of them can be worked out.
    static constexpr PmuEvent LS_NOT_HALTED_CYC{"LS_NOT_HALTED_CYC", "r76"};
    static constexpr PmuEvent EX_RET_OPS{"EX_RET_OPS", "rc1"};
    static constexpr PmuEvent DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION{"DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION",
                                                                     "r1000060a0"};
    static constexpr PmuEvent DE_NO_DISPATCH_PER_SLOT_NO_OPS_FROM_FRONTEND{
        "DE_NO_DISPATCH_PER_SLOT_NO_OPS_FROM_FRONTEND", "r1000001a0"};
    static constexpr PmuEvent DE_NO_DISPATCH_PER_SLOT_BACKEND_STALLS{"DE_NO_DISPATCH_PER_SLOT_BACKEND_STALLS",
                                                                     "r100001ea0"};
};

// Derived metrics and the raw events that can be asked for as metrics.
enum class PMUMetric {
    // Order matters: metric_name() uses the enumerator's position as an index into
    // PMU_METRIC_NAMES. A new metric needs its name inserted at the same position there and the
    // array size raised, or every later metric gets the wrong name.
    IPC,
    // Defined as the plain instruction count, not as a ratio.
    Path_Length,
    MPKI,
    BPKI,
    L1D_MPKI,
    L1I_MPKI,
    // Defined by each vendor's manager from its own events: a single miss event on Intel, the sum
    // of three on AMD.
    L2_MPKI,
    DTLB_MPKI,
    ITLB_MPKI,
    // Intel derives this share as what the other three leave of 100, while AMD measures it with an
    // event of its own.
    Backend_Bound,
    Bad_Speculation,
    Frontend_Bound,
    RETIRING,
    CONTEXT_SWITCHES,
    MIGRATIONS,
    PAGE_FAULTS,
    // From here on, apart from the two DDRC entries and SMT_CONTENTION, the enumerators have no
    // definition in the managers. Asking for their events therefore opens nothing; their counts
    // can be read only because a derived metric needs the same event, as IPC does for
    // INSTRUCTIONS.
    INSTRUCTIONS,
    CPU_CYCLES,
    CACHE_MISSES,
    BRANCH_MISSES,
    L1_DCACHE_MISSES,
    L1_ICACHE_MISSES,
    L2_MISSES,
    DTLB_MISSES,
    ITLB_MISSES,
    DDRC_READ,
    DDRC_WRITE,
    UOPS_RETIRED_RETIRE_SLOTS,
    IDQ_UOPS_NOT_DELIVERED_CORE,
    UOPS_ISSUED_ANY,
    INT_MISC_RECOVERY_CYCLES,
    INT_MISC_RECOVERY_CYCLES_ANY,
    CPU_CLK_UNHALTED_THREAD,
    CPU_CLK_UNHALTED_THREAD_ANY,
    // Known only to the AMD manager, like the entries after it; on Intel they read 0.
    L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2,
    L2_PF_MISS_L2_L3_ALL,
    L2_PF_MISS_L2_HIT_L3_ALL,
    DE_SRC_OP_DISP_ALL,
    LS_NOT_HALTED_CYC,
    EX_RET_OPS,
    DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION,
    DE_NO_DISPATCH_PER_SLOT_NO_OPS_FROM_FRONTEND,
    DE_NO_DISPATCH_PER_SLOT_BACKEND_STALLS,
    // A share of the dispatch slots in percent, unlike DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION,
    // which is the raw count it is computed from.
    SMT_CONTENTION,
};

// Indexed by PMUMetric without a range check. Too many names do not compile, but too few leave
// empty names at the end.
inline constexpr std::array<std::string_view, 44> PMU_METRIC_NAMES = {
    "IPC",
    "Path_Length",
    "MPKI",
    "BPKI",
    "L1D_MPKI",
    "L1I_MPKI",
    "L2_MPKI",
    "DTLB_MPKI",
    "ITLB_MPKI",
    "Backend_Bound",
    "Bad_Speculation",
    "Frontend_Bound",
    "RETIRING",
    "CONTEXT_SWITCHES",
    "MIGRATIONS",
    "PAGE_FAULTS",
    "INSTRUCTIONS",
    "CPU_CYCLES",
    "CACHE_MISSES",
    "BRANCH_MISSES",
    "L1_DCACHE_MISSES",
    "L1_ICACHE_MISSES",
    "L2_MISSES",
    "DTLB_MISSES",
    "ITLB_MISSES",
    "DDRC_READ",
    "DDRC_WRITE",
    "UOPS_RETIRED_RETIRE_SLOTS",
    "IDQ_UOPS_NOT_DELIVERED_CORE",
    "UOPS_ISSUED_ANY",
    "INT_MISC_RECOVERY_CYCLES",
    "INT_MISC_RECOVERY_CYCLES_ANY",
    "CPU_CLK_UNHALTED_THREAD",
    "CPU_CLK_UNHALTED_THREAD_ANY",
    "L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2",
    "L2_PF_MISS_L2_L3_ALL",
    "L2_PF_MISS_L2_HIT_L3_ALL",
    "DE_SRC_OP_DISP_ALL",
    "LS_NOT_HALTED_CYC",
    "EX_RET_OPS",
    "DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION",
    "DE_NO_DISPATCH_PER_SLOT_NO_OPS_FROM_FRONTEND",
    "DE_NO_DISPATCH_PER_SLOT_BACKEND_STALLS",
    "SMT_CONTENTION",
};

// The member name of a metric ("IPC", "LS_NOT_HALTED_CYC", ...).
inline std::string_view metric_name(PMUMetric metric) { return PMU_METRIC_NAMES[static_cast<size_t>(metric)]; }

}  // namespace ostprof::x86
