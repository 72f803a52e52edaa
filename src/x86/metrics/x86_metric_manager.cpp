/*
 * Defines how each metric is computed: the events it needs and a formula over their counts. The
 * base constructor registers the metrics common to both vendors, then the Intel or AMD constructor
 * adds L2 misses and the top-down shares in its own events, and Intel also the memory-controller
 * bandwidth. Formulas read counts by event text through MetricData, which hides whether they come
 * split into entries or already summed. An event used in a formula must also be in that metric's
 * event list, because the list decides what gets opened.
 */
#include "x86/metrics/x86_metric_manager.h"

#include <algorithm>

#include "utils/safe_math.h"

namespace ostprof::x86 {

namespace {

constexpr int PLACES = 2;

// MetricEvent takes the text first and the member second, the reverse of PmuEvent.
MetricEvent ev(const PmuEvent& e) { return {std::string(e.text), std::string(e.member)}; }

using Formula = std::function<Value(const MetricData&)>;

// A formula that only has a value for the whole system.
std::function<MetricResult(const MetricData&, int)> per_system(Formula f) {
    // A ratio asked for a single CPU or device gives 0 instead of a figure made from system-wide
    // sums.
    return [f = std::move(f)](const MetricData& data, int idx) -> MetricResult {
        if (idx != X86MetricManager::PER_SYS_FLAG) return Value(0);
        return f(data);
    };
}

// An event without a count gives an empty Value, not 0, and is passed on like that to the
// arithmetic.
Value get(const MetricData& data, const PmuEvent& e) { return data.value(e.text); }

// count / instructions x 1000.
Value per_kilo(const Value& count, const MetricData& data) {
    // The scale is handed to the division so that rounding comes last: 50 misses in 20000
    // instructions give 2.5, while the bare quotient 0.0025 would already be 0 at two places.
    return SafeMath::safe_divide(count, get(data, PMUEvents::INSTRUCTIONS), PLACES, 1000.0);
}

MetricConfig per_kilo_metric(const PmuEvent& event) {
    // The event is captured by value because the formula outlives this call.
    return {{ev(event), ev(PMUEvents::INSTRUCTIONS)},
            per_system([event](const MetricData& d) { return per_kilo(get(d, event), d); })};
}

MetricConfig raw_metric(const PmuEvent& event) {
    return {{ev(event)}, per_system([event](const MetricData& d) {
                // Turns a missing count into 0, so that the result is always a number.
                Value v = get(d, event);
                return v.is_number() ? v : Value(0);
            })};
}

// part / whole x 100, rounded after scaling.
Value percent_of(const Value& part, const Value& whole) { return SafeMath::safe_divide(part, whole, PLACES, 100.0); }

}  // namespace

// Adds up all entries of a collection, or returns the stored sum. An event that is absent gives an
// empty Value, whereas one present with no entries gives 0.
Value MetricData::value(std::string_view event) const {
    if (collection_ != nullptr) {
        auto it = collection_->find(event);
        if (it == collection_->end()) return Value();
        int64_t total = 0;
        for (const auto& entry : it->second) total += entry.count;
        return Value(total);
    }
    auto it = summed_->find(std::string(event));
    if (it == summed_->end()) return Value();
    return it->second;
}

// Null both for summed data and for an event that was not collected. The pointer leads into the
// collection itself and is valid only as long as that is unchanged.
const std::vector<ProcessedPmuData>* MetricData::entries(std::string_view event) const {
    if (collection_ == nullptr) return nullptr;
    auto it = collection_->find(event);
    return it == collection_->end() ? nullptr : &it->second;
}

// Runs before the vendor constructors, so these metrics come first in get_available_metrics and a
// vendor can replace one by defining it again.
X86MetricManager::X86MetricManager() {
    using E = PMUEvents;
    define(PMUMetric::IPC, {{ev(E::INSTRUCTIONS), ev(E::CPU_CYCLES)}, per_system([](const MetricData& d) {
                                return SafeMath::safe_divide(get(d, E::INSTRUCTIONS), get(d, E::CPU_CYCLES), PLACES);
                            })});
    define(PMUMetric::Path_Length, raw_metric(E::INSTRUCTIONS));
    define(PMUMetric::BPKI, per_kilo_metric(E::BRANCH_MISSES));
    define(PMUMetric::MPKI, per_kilo_metric(E::CACHE_MISSES));
    define(PMUMetric::L1D_MPKI, per_kilo_metric(E::L1_DCACHE_MISSES));
    define(PMUMetric::L1I_MPKI, per_kilo_metric(E::L1_ICACHE_MISSES));
    define(PMUMetric::DTLB_MPKI, per_kilo_metric(E::DTLB_MISSES));
    define(PMUMetric::ITLB_MPKI, per_kilo_metric(E::ITLB_MISSES));
    define(PMUMetric::CONTEXT_SWITCHES, raw_metric(E::CONTEXT_SWITCHES));
    define(PMUMetric::MIGRATIONS, raw_metric(E::MIGRATIONS));
    define(PMUMetric::PAGE_FAULTS, raw_metric(E::PAGE_FAULTS));
}

// A second definition replaces the first in place and keeps its position. A new one is appended,
// which may move the others, so pointers from get_metric_config must not be kept across a call.
void X86MetricManager::define(PMUMetric metric, MetricConfig config) {
    for (auto& [m, c] : metrics_) {
        if (m == metric) {
            c = std::move(config);
            return;
        }
    }
    metrics_.emplace_back(metric, std::move(config));
}

std::vector<PMUMetric> X86MetricManager::get_available_metrics() const {
    std::vector<PMUMetric> out;
    out.reserve(metrics_.size());
    for (const auto& [m, c] : metrics_) out.push_back(m);
    return out;
}

const MetricConfig* X86MetricManager::get_metric_config(PMUMetric metric) const {
    for (const auto& [m, c] : metrics_) {
        if (m == metric) return &c;
    }
    // The normal answer for enumerators that only name a raw event, such as INSTRUCTIONS; callers
    // have to check for it.
    return nullptr;
}

IntelMetricManager::IntelMetricManager(bool hyper_thread_enabled, UncoreEventLookup uncore)
    : uncore_(std::move(uncore)) {
    using E = PMUEvents;
    // With hyper-threading the thread-any events count both threads of a
    // core, which share its four slots: two slots per thread and cycle.
    const PmuEvent clk = hyper_thread_enabled ? E::CPU_CLK_UNHALTED_THREAD_ANY : E::CPU_CLK_UNHALTED_THREAD;
    // Must follow the same test as clk: the recovery cycles are multiplied by the same slots per
    // cycle, so both have to count either one thread or the whole core.
    const PmuEvent recovery = hyper_thread_enabled ? E::INT_MISC_RECOVERY_CYCLES_ANY : E::INT_MISC_RECOVERY_CYCLES;
    const Value m(static_cast<int64_t>(hyper_thread_enabled ? 2 : 4));

    // The slots of the run, the denominator of all four shares: without hyper-threading, 2000
    // cycles make 8000 slots.
    auto slots = [m, clk](const MetricData& d) { return SafeMath::safe_multiply(m, get(d, clk), PLACES); };
    // Slots lost to work that was issued but never retired, plus those that passed during
    // recovery. With 8000 slots, 5000 issued, 4000 retired and 100 recovery cycles: (1000 + 4 x
    // 100) / 8000 gives 17.5 percent.
    auto bad_speculation = [m, recovery, slots](const MetricData& d) {
        Value issued_not_retired =
            SafeMath::safe_minus(get(d, E::UOPS_ISSUED_ANY), get(d, E::UOPS_RETIRED_RETIRE_SLOTS), PLACES);
        Value recovering = SafeMath::safe_multiply(m, get(d, recovery), PLACES);
        return percent_of(SafeMath::safe_plus(issued_not_retired, recovering, PLACES), slots(d));
    };
    auto retiring = [slots](const MetricData& d) { return percent_of(get(d, E::UOPS_RETIRED_RETIRE_SLOTS), slots(d)); };
    auto frontend = [slots](const MetricData& d) {
        return percent_of(get(d, E::IDQ_UOPS_NOT_DELIVERED_CORE), slots(d));
    };

    define(PMUMetric::L2_MPKI, per_kilo_metric(E::L2_MISSES));
    define(PMUMetric::Bad_Speculation,
           {{ev(E::UOPS_ISSUED_ANY), ev(E::UOPS_RETIRED_RETIRE_SLOTS), ev(recovery), ev(clk)},
            per_system(bad_speculation)});
    define(PMUMetric::RETIRING, {{ev(E::UOPS_RETIRED_RETIRE_SLOTS), ev(clk)}, per_system(retiring)});
    define(PMUMetric::Frontend_Bound, {{ev(E::IDQ_UOPS_NOT_DELIVERED_CORE), ev(clk)}, per_system(frontend)});
    // Needs the events of the other three shares, since it is computed from them.
    define(PMUMetric::Backend_Bound,
           {{ev(E::UOPS_ISSUED_ANY), ev(E::UOPS_RETIRED_RETIRE_SLOTS), ev(recovery), ev(clk),
             ev(E::IDQ_UOPS_NOT_DELIVERED_CORE)},
            per_system([=](const MetricData& d) {
                // What remains of 100 after the other shares, so the four add up to 100. With 17.5
                // bad speculation, 50 retiring (4000 of 8000 slots) and 15 frontend (1200 of
                // 8000), 17.5 is left.
                Value rest = SafeMath::safe_minus(Value(static_cast<int64_t>(100)), frontend(d), PLACES);
                rest = SafeMath::safe_minus(rest, bad_speculation(d), PLACES);
                return SafeMath::safe_minus(rest, retiring(d), PLACES);
            })});
    add_ddrc_metric(PMUMetric::DDRC_READ, E::DDRC_READ);
    add_ddrc_metric(PMUMetric::DDRC_WRITE, E::DDRC_WRITE);
}

void IntelMetricManager::add_ddrc_metric(PMUMetric metric, const PmuEvent& event) {
    const std::string event_id(event.text);
    MetricConfig config;
    if (uncore_) {
        // One event per memory-controller device. The empty member keeps it out of the
        // calculator's index of raw events.
        for (auto& name : uncore_(event_id)) config.events.push_back({std::move(name), ""});
    }
    // A local copy lets the formula capture the lookup itself instead of this manager.
    UncoreEventLookup uncore = uncore_;
    config.formula = [uncore, event_id](const MetricData& data, int idx) -> MetricResult {
        std::vector<DdrcDeviceValue> out;
        // Bandwidth exists only per device. Any other index, or a run without a lookup, gives an
        // empty list, which metric_value turns into 0.
        if (idx != X86MetricManager::PER_DEVICE_FLAG || !uncore) return out;
        std::vector<std::string> names = uncore(event_id);
        // Gives the rows a fixed order whatever order the lookup returns. The comparison is by
        // text, so a device ending in 10 comes before one ending in 2.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const auto* entries = data.entries(name);
            // A device whose event has no counts is left out rather than shown as 0.
            if (entries == nullptr) continue;
            // The event name has the form device/id/, so the part before the first slash is the
            // device. Its entry for NUMA node 1 is then labelled device_1 and Node 1.
            const std::string device = name.substr(0, name.find('/'));
            for (const auto& entry : *entries) {
                Value bytes = SafeMath::safe_multiply(Value(entry.count), Value(X86MetricManager::BYTE_32), PLACES);
                out.push_back({device + "_" + std::to_string(entry.numa_id), "Node " + std::to_string(entry.numa_id),
                               SafeMath::safe_divide(bytes, Value(X86MetricManager::MEGA_BYTE), PLACES)});
            }
        }
        return out;
    };
    define(metric, std::move(config));
}

// Adds no memory-controller metrics, so DDRC_READ and DDRC_WRITE stay undefined on AMD and compute
// to 0.
AmdMetricManager::AmdMetricManager() {
    using E = PMUEvents;
    using A = AMDPMUEvents;
    // Six dispatch slots per cycle.
    auto slots = [](const MetricData& d) {
        return SafeMath::safe_multiply(Value(static_cast<int64_t>(6)), get(d, A::LS_NOT_HALTED_CYC), PLACES);
    };
    // Builds a whole definition for shares that are one event over all slots: 1000 cycles make
    // 6000 slots, so a count of 1500 is 25 percent. Both captures are copies, as the formula is
    // kept after the constructor returns.
    auto share_of_slots = [slots](const PmuEvent& event) {
        return MetricConfig{{ev(event), ev(A::LS_NOT_HALTED_CYC)},
                            per_system([event, slots](const MetricData& d) { return percent_of(get(d, event), slots(d)); })};
    };

    define(PMUMetric::L2_MPKI, {{ev(A::L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2), ev(A::L2_PF_MISS_L2_HIT_L3_ALL),
                                 ev(A::L2_PF_MISS_L2_L3_ALL), ev(E::INSTRUCTIONS)},
                                per_system([](const MetricData& d) {
                                    // Three separate miss counts are summed before scaling: 100 +
                                    // 20 + 30 misses in 50000 instructions give 3.
                                    Value misses = SafeMath::safe_plus(get(d, A::L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2),
                                                                       get(d, A::L2_PF_MISS_L2_HIT_L3_ALL), PLACES);
                                    misses = SafeMath::safe_plus(misses, get(d, A::L2_PF_MISS_L2_L3_ALL), PLACES);
                                    return per_kilo(misses, d);
                                })});
    define(PMUMetric::Frontend_Bound, share_of_slots(A::DE_NO_DISPATCH_PER_SLOT_NO_OPS_FROM_FRONTEND));
    define(PMUMetric::Bad_Speculation,
           {{ev(A::DE_SRC_OP_DISP_ALL), ev(A::EX_RET_OPS), ev(A::LS_NOT_HALTED_CYC)},
            per_system([slots](const MetricData& d) {
                // Operations dispatched but not retired: 5400 dispatched and 4800 retired leave
                // 600 of 6000 slots, or 10 percent.
                return percent_of(SafeMath::safe_minus(get(d, A::DE_SRC_OP_DISP_ALL), get(d, A::EX_RET_OPS), PLACES),
                                  slots(d));
            })});
    define(PMUMetric::RETIRING, share_of_slots(A::EX_RET_OPS));
    define(PMUMetric::SMT_CONTENTION, share_of_slots(A::DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION));
    // Measured directly and not taken as the remainder, so nothing here forces the five AMD shares
    // to add up to exactly 100.
    define(PMUMetric::Backend_Bound, share_of_slots(A::DE_NO_DISPATCH_PER_SLOT_BACKEND_STALLS));
}

}  // namespace ostprof::x86
