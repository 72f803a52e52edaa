// Top-down breakdown and basic microarchitecture metrics from raw PMU event
// counts, with the percentages forced into a consistent shape: no negative
// share, level-1 shares adding up to 100, level-2 shares adding up to their
// level-1 parent.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace ostprof {

// Processor type numbers (fixed numbers of the processor type enumeration).
struct CpuTypeNumber {
    static constexpr int OTHER = 0;
    static constexpr int OstrelT5 = 1;
    static constexpr int OstrelT5B = 2;
    static constexpr int OstrelT5C = 3;
    static constexpr int OstrelT5E = 4;
    static constexpr int OstrelT5F = 5;
    static constexpr int OstrelT5G = 6;
    static constexpr int LARK_BOARD = 7;
    static constexpr int TypeIntelX86 = 8;
    static constexpr int TypeAMDX86 = 9;

    static bool is_x86(int cpu_type) { return cpu_type == TypeIntelX86 || cpu_type == TypeAMDX86; }
};

// Pipeline slots per cycle of the processor type; 0 (with an error logged)
// for a type without a known width.
int get_launch_units(int cpu_type);

// Event name to count for one slice or CPU, optionally with "CPU-NUM".
using EventCounts = std::map<std::string, Value>;
// Metric names and their values in the same order.
using MetricPair = std::pair<std::vector<std::string>, std::vector<Value>>;

// The x86 figures, computed by the x86 metric calculator over the summed
// counts at system scope: the raw (not yet normalised) top-down shares with
// the selector's top-down header as names, and the nine basic metrics IPC,
// path length, MPKI, BPKI, L1D MPKI, L1I MPKI, L2 MPKI, DTLB MPKI, ITLB MPKI.
struct X86TopdownSource {
    std::function<MetricPair(const EventCounts&, int cpu_type, bool hyper_thread)> topdown;
    std::function<std::vector<Value>(const EventCounts&, int cpu_type, bool hyper_thread)> basic;
};

class NormalizedTopdown {
public:
    // x86 types compute through `x86` (the x86 metric calculator's source);
    // without one they yield empty results and log why.
    static MetricPair calculate_new_topdown_statistic_metric(const EventCounts& counts, int cpu_type,
                                                             bool hyper_thread,
                                                             const X86TopdownSource* x86 = nullptr);
    static MetricPair calculate_new_basic_microarch_statistic_metric(const EventCounts& counts, int cpu_type,
                                                                     bool hyper_thread,
                                                                     const X86TopdownSource* x86 = nullptr);

    // Negatives become 0; a non-zero sum other than 100 is scaled to 100.
    static std::vector<Value> normalized_topdown_l1(std::vector<Value> values);
    // Each group (parent value, level-2 values): negatives become 0; a
    // non-zero sum other than the parent is scaled to the parent.
    static std::vector<std::vector<Value>> normalized_topdown_l2(
        const std::vector<std::pair<Value, std::vector<Value>>>& groups);
    // Values in name order from the normalised level 1 [retiring, frontend,
    // bad speculation, backend] and level 2 [[fetch latency, fetch bandwidth],
    // [branch mispredicts, machine clears], [core, memory(, resource)]].
    static std::vector<Value> get_topdown_stats_value(const std::vector<Value>& level1,
                                                      const std::vector<std::vector<Value>>& level2,
                                                      int cpu_type);
};

}  // namespace ostprof
