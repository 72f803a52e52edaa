/*
 * Turns raw event counts into two reports: a two-level top-down breakdown and a set of basic
 * microarchitecture figures, each as parallel lists of names and values. On x86 both hand the
 * counts to a supplied calculator; elsewhere the formulas are here. The breakdown computes raw
 * shares, scales level 1 to its fixed sum, scales each level-2 group to its already scaled parent
 * and then flattens the result. Arithmetic treats uncounted events as 0, so the absence of an
 * event is tracked separately and written into the result at the end.
 */
#include "utils/normalized_topdown.h"

#include <algorithm>

#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/safe_math.h"
#include "utils/text.h"

namespace ostprof {

namespace {

const Logger& normalized_topdown_logger() { return get_logger("utils.normalized_topdown"); }

constexpr int PLACES = DataFormatConstants::DECIMAL_PLACES_2;

// Kind-preserving arithmetic without rounding: two integers give an
// integer, anything with a double gives a double; a non-number counts as
// the integer 0 (a missing event).
Value as_number(const Value& v) {
    if (v.is_int() || v.is_double()) return v;
    if (v.is_bool()) return Value(static_cast<int64_t>(v.as_bool() ? 1 : 0));
    // An absent count also ends up here, so absence is lost in any arithmetic; callers that care
    // must ask missing() about the original counts.
    return Value(0);
}

Value add(const Value& a, const Value& b) {
    Value x = as_number(a), y = as_number(b);
    if (x.is_int() && y.is_int()) return Value(x.as_int() + y.as_int());
    // as_number leaves an integer or a double, so number() can be dereferenced without a test; the
    // same holds in sub and mul.
    return Value(*x.number() + *y.number());
}

Value sub(const Value& a, const Value& b) {
    Value x = as_number(a), y = as_number(b);
    if (x.is_int() && y.is_int()) return Value(x.as_int() - y.as_int());
    return Value(*x.number() - *y.number());
}

Value mul(const Value& a, const Value& b) {
    Value x = as_number(a), y = as_number(b);
    if (x.is_int() && y.is_int()) return Value(x.as_int() * y.as_int());
    return Value(*x.number() * *y.number());
}

Value round2(const Value& v) { return SafeMath::safe_round(as_number(v), PLACES); }

double num(const Value& v) { return as_number(v).number().value_or(0.0); }

Value count_of(const EventCounts& counts, const std::string& event) {
    auto it = counts.find(event);
    return it == counts.end() ? Value(0) : as_number(it->second);
}

// The event's name depends on the processor type. A type that has no such event contributes 0.
Value model_count(const EventCounts& counts, const CollectEvents::ModelEvents& events, int cpu_type) {
    auto event = CollectEvents::for_model(events, cpu_type);
    return event ? count_of(counts, *event) : Value(0);
}

// An event the machine could not count: present with a missing (absent)
// count. An event that is not there at all counts 0.
bool missing(const EventCounts& counts, const std::string& event) {
    auto it = counts.find(event);
    return it != counts.end() && it->second.is_absent();
}

// A type without the event is not reported as missing: its share is then computed with 0 instead
// of being marked absent.
bool model_missing(const EventCounts& counts, const CollectEvents::ModelEvents& events, int cpu_type) {
    auto event = CollectEvents::for_model(events, cpu_type);
    return event && missing(counts, *event);
}

bool lacks_resource_event(int cpu_type) {
    const auto& models = CollectEvents::NOT_SUPPORT_RESOURCE;
    return std::find(models.begin(), models.end(), cpu_type) != models.end();
}

// The CPU number of a per-CPU input, when it has a non-zero one.
std::optional<Value> cpu_number(const EventCounts& counts) {
    auto it = counts.find(DataNameConstants::CPU_NUM);
    if (it == counts.end()) return std::nullopt;
    auto n = it->second.number();
    if (!n || *n == 0.0) return std::nullopt;
    return it->second;
}

// Name and value are pushed together so both lists keep the same length.
void append_cpu_number(MetricPair& pair, const EventCounts& counts) {
    if (auto n = cpu_number(counts)) {
        pair.first.push_back(DataNameConstants::CPU_NUM);
        pair.second.push_back(*n);
    }
}

std::string list_text(const std::vector<Value>& values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const Value& v : values) texts.push_back(v.to_text());
    return "[" + join(texts, ", ") + "]";
}

// Starting from the integer 0 keeps a sum of integers an integer.
Value sum_of(const std::vector<Value>& values) {
    Value total(0);
    for (const Value& v : values) total = add(total, v);
    return total;
}

// Shares obtained by subtraction can fall below zero. They are set to 0 before scaling, which is
// why a sum can then exceed its target.
std::vector<Value> clamp_negatives(std::vector<Value> values) {
    for (Value& v : values) {
        v = as_number(v);
        if (num(v) < 0) v = Value(0);
    }
    return values;
}

}  // namespace

// The width multiplied by the cycles gives the slots that the level-1 shares are measured against.
// An unknown type logs an error and returns 0, which makes the slot count 0 as well.
int get_launch_units(int cpu_type) {
    switch (cpu_type) {
        case CpuTypeNumber::OstrelT5:
        case CpuTypeNumber::OstrelT5F:
        case CpuTypeNumber::TypeIntelX86:
            return 4;
        case CpuTypeNumber::OstrelT5B:
        case CpuTypeNumber::OstrelT5E:
        case CpuTypeNumber::TypeAMDX86:
            return 6;
        case CpuTypeNumber::OstrelT5C:
        case CpuTypeNumber::OstrelT5G:
            return 8;
        default:
            normalized_topdown_logger().error(
                "The processor model is not supported. As a result, the calculated topdown indicator is inaccurate.");
            return 0;
    }
}

// Scales the shares so that they sum to 100 after negatives are removed. For example {50, 40, 30,
// -20} is clamped to {50, 40, 30, 0} with sum 120 and becomes {41.67, 33.33, 25, 0}. Each value is
// rounded on its own, so the final sum can be off by a few hundredths.
std::vector<Value> NormalizedTopdown::normalized_topdown_l1(std::vector<Value> values) {
    std::vector<Value> clamped = clamp_negatives(std::move(values));
    const double total = num(sum_of(clamped));
    // A zero total would be a division by zero. In both cases the clamped values are returned as
    // they are, so integers stay integers, while scaling produces doubles.
    if (total == 0.0 || total == DataFormatConstants::TOPDOWN_L1_SUM) return clamped;
    std::vector<Value> scaled;
    scaled.reserve(clamped.size());
    for (const Value& v : clamped) {
        scaled.emplace_back(round_half_even(num(v) / total * DataFormatConstants::TOPDOWN_L1_SUM, PLACES));
    }
    normalized_topdown_logger().debug(
        "The sum of the top-down L1 indicators does not equal 100, so normalization is applied. "
        "Normalizing values: {} \u2192 {}. ",
        list_text(clamped), list_text(scaled));
    return scaled;
}

// Each group is a parent share and its children, and the children are scaled to sum to the parent.
// With a parent of 33.33, children {30, 10} have the sum 40 and become {25, 8.33}. The result
// keeps the order of the groups, one entry for each.
std::vector<std::vector<Value>> NormalizedTopdown::normalized_topdown_l2(
    const std::vector<std::pair<Value, std::vector<Value>>>& groups) {
    std::vector<std::vector<Value>> result;
    result.reserve(groups.size());
    for (const auto& [parent, values] : groups) {
        std::vector<Value> clamped = clamp_negatives(values);
        const double total = num(sum_of(clamped));
        const double target = num(parent);
        // Children that are all 0 cannot be scaled and stay 0 even under a non-zero parent. An
        // empty group also has the sum 0 and comes back empty, which the caller relies on for
        // groups with missing events.
        if (total == target || total == 0.0) {
            result.push_back(std::move(clamped));
            continue;
        }
        std::vector<Value> scaled;
        scaled.reserve(clamped.size());
        for (const Value& v : clamped) scaled.emplace_back(round_half_even(num(v) / total * target, PLACES));
        const std::string key = as_number(parent).to_text();
        normalized_topdown_logger().debug("L2 indicators of top-down {} don't sum to {}. Normalizing values: {} \u2192 {}.", key, key,
                       list_text(clamped), list_text(scaled));
        result.push_back(std::move(scaled));
    }
    return result;
}

// Flattens both levels into report order: the first level-1 share, then each further one followed
// by its children. That gives 10 values, or 11 with the third backend child. An index beyond the
// end of a list reads as 0, so the length depends on the processor type alone.
std::vector<Value> NormalizedTopdown::get_topdown_stats_value(const std::vector<Value>& level1,
                                                              const std::vector<std::vector<Value>>& level2,
                                                              int cpu_type) {
    auto at = [](const std::vector<Value>& v, size_t i) { return i < v.size() ? v[i] : Value(0); };
    auto group = [&](size_t i) { return i < level2.size() ? level2[i] : std::vector<Value>{}; };
    const auto frontend = group(0), bad = group(1), backend = group(2);
    std::vector<Value> values = {at(level1, 0), at(level1, 1), at(frontend, 0), at(frontend, 1),
                                 at(level1, 2), at(bad, 0),    at(bad, 1),      at(level1, 3),
                                 at(backend, 0), at(backend, 1)};
    // This must use the same test that picks the name list in
    // calculate_new_topdown_statistic_metric, or names and values would no longer line up.
    if (!lacks_resource_event(cpu_type)) values.push_back(at(backend, 2));
    return values;
}

MetricPair NormalizedTopdown::calculate_new_topdown_statistic_metric(const EventCounts& counts, int cpu_type,
                                                                     bool hyper_thread,
                                                                     const X86TopdownSource* calculator) {
    if (CpuTypeNumber::is_x86(cpu_type)) {
        if (calculator == nullptr || !calculator->topdown) {
            normalized_topdown_logger().warning("No x86 metric calculator is available, so no Topdown data is computed.");
            return {};
        }
        MetricPair pair = calculator->topdown(counts, cpu_type, hyper_thread);
        pair.second = normalized_topdown_l1(std::move(pair.second));
        // Appended after the scaling, because the CPU number would otherwise be counted as a
        // share.
        append_cpu_number(pair, counts);
        return pair;
    }

    const Value cycles = count_of(counts, CollectEvents::CPU_CYCLES);
    // Four units over 1000 cycles offer 4000 slots; 1200 retired instructions would then fill 30
    // percent of them.
    const Value slots = mul(Value(get_launch_units(cpu_type)), cycles);
    const Value inst_retired = count_of(counts, CollectEvents::INST_RETIRED);
    const Value inst_spec = count_of(counts, CollectEvents::INST_SPEC);
    const Value br_mis_pred = count_of(counts, CollectEvents::BR_MIS_PRED);
    const Value fetch_bubble = model_count(counts, CollectEvents::FETCH_BUBBLE, cpu_type);
    const Value fetch_bubble_eq_6 = model_count(counts, CollectEvents::FETCH_BUBBLE_EQ_6, cpu_type);
    const Value rob_flush = model_count(counts, CollectEvents::ROB_FLUSH, cpu_type);
    const Value memstall_load = model_count(counts, CollectEvents::MEMSTALL_ANYLOAD, cpu_type);
    const Value memstall_store = model_count(counts, CollectEvents::MEMSTALL_STORE, cpu_type);
    const Value stall = count_of(counts, CollectEvents::EXEC_STALL_CYCLE);

    const Value retiring = SafeMath::safe_percent(inst_retired, slots, PLACES);
    const Value frontend_bound = SafeMath::safe_percent(fetch_bubble, slots, PLACES);
    // Latency is measured against cycles, whereas the frontend share is measured against slots.
    // Bandwidth is defined as the remainder, so it turns negative when latency exceeds its parent;
    // normalized_topdown_l2 clamps that.
    const Value fetch_latency = SafeMath::safe_percent(fetch_bubble_eq_6, cycles, PLACES);
    const Value fetch_bandwidth = round2(sub(frontend_bound, fetch_latency));
    const Value bad_speculation = SafeMath::safe_percent(sub(inst_spec, inst_retired), slots, PLACES);
    // Splits bad speculation in the ratio of mispredicted branches to flushes: a share of 12 with
    // 300 mispredictions and 100 flushes gives 9 here and leaves 3 for machine clears.
    const Value branch_mispredicts =
        SafeMath::safe_divide(mul(bad_speculation, br_mis_pred), add(br_mis_pred, rob_flush), PLACES);
    const Value machine_clears = round2(sub(bad_speculation, branch_mispredicts));
    // The backend is not measured but is what the other three shares leave of 100. If they add up
    // to more than 100 it is negative, and normalized_topdown_l1 clamps it and shrinks the others.
    const Value backend_bound =
        round2(sub(Value(DataFormatConstants::TOPDOWN_L1_SUM), add(add(frontend_bound, bad_speculation), retiring)));

    const Value memstall = add(memstall_load, memstall_store);
    std::vector<Value> backend_split;
    // Without the resource event there are two children, taken as shares of cycles. They need not
    // add up to the backend share; normalized_topdown_l2 fits them to it later.
    if (lacks_resource_event(cpu_type)) {
        backend_split = {SafeMath::safe_percent(sub(sub(stall, memstall_load), memstall_store), cycles, PLACES),
                         SafeMath::safe_percent(memstall, cycles, PLACES)};
    } else {
        const Value resource = count_of(counts, CollectEvents::RESOURCE_BOUND);
        // Here the stall cycles are divided in three and weighted with the backend share. With
        // 1000 stall cycles, 400 of them memory and 200 resource, a backend share of 40 splits
        // into 16, 16 and 8. The first part is the remainder, so the three add up to the parent
        // apart from rounding.
        backend_split = {
            SafeMath::safe_divide(mul(sub(sub(sub(stall, memstall_load), memstall_store), resource), backend_bound),
                                  stall, PLACES),
            SafeMath::safe_divide(mul(memstall, backend_bound), stall, PLACES),
            SafeMath::safe_divide(mul(resource, backend_bound), stall, PLACES)};
    }

    MetricPair pair;
    pair.first = lacks_resource_event(cpu_type) ? ReportNewMetrics::TOPDOWN_METRICS_B_AND_G
                                                : ReportNewMetrics::TOPDOWN_METRICS;
    // A share whose events the machine could not count is missing, never a
    // number made from a 0: without a level-1 event nothing can be split;
    // without a level-2 event its group is missing and the others stand.
    const bool level1_missing = missing(counts, CollectEvents::CPU_CYCLES) ||
                                missing(counts, CollectEvents::INST_RETIRED) ||
                                missing(counts, CollectEvents::INST_SPEC) ||
                                model_missing(counts, CollectEvents::FETCH_BUBBLE, cpu_type);
    if (level1_missing) {
        // One absent value for each name keeps the two lists aligned.
        pair.second.assign(pair.first.size(), Value(Absent{}));
        append_cpu_number(pair, counts);
        return pair;
    }
    const bool frontend_missing = model_missing(counts, CollectEvents::FETCH_BUBBLE_EQ_6, cpu_type);
    const bool bad_missing =
        missing(counts, CollectEvents::BR_MIS_PRED) || model_missing(counts, CollectEvents::ROB_FLUSH, cpu_type);
    // The resource event matters only for types that use it; for the others its absence must not
    // discard the group.
    const bool backend_missing = missing(counts, CollectEvents::EXEC_STALL_CYCLE) ||
                                 model_missing(counts, CollectEvents::MEMSTALL_ANYLOAD, cpu_type) ||
                                 model_missing(counts, CollectEvents::MEMSTALL_STORE, cpu_type) ||
                                 (!lacks_resource_event(cpu_type) && missing(counts, CollectEvents::RESOURCE_BOUND));

    // The order is fixed: the indices 1 to 3 below and get_topdown_stats_value both depend on it.
    std::vector<Value> level1 =
        normalized_topdown_l1({retiring, frontend_bound, bad_speculation, backend_bound});
    // The parents are the scaled level-1 shares rather than the raw ones, so level 1 has to be
    // normalized first.
    std::vector<std::pair<Value, std::vector<Value>>> groups = {{level1[1], {fetch_latency, fetch_bandwidth}},
                                                                {level1[2], {branch_mispredicts, machine_clears}},
                                                                {level1[3], backend_split}};
    const bool group_missing[] = {frontend_missing, bad_missing, backend_missing};
    for (size_t g = 0; g < groups.size(); ++g) {
        // Emptying the group keeps figures built from a false 0 out of the scaling and its debug
        // message.
        if (group_missing[g]) groups[g].second.clear();
    }
    std::vector<std::vector<Value>> level2 = normalized_topdown_l2(groups);
    for (size_t g = 0; g < groups.size(); ++g) {
        const size_t width = g == 2 ? backend_split.size() : 2;
        // Absent values can be set only after the scaling, since clamp_negatives would turn them
        // into 0. The width restores the number of children the group had before it was emptied.
        if (group_missing[g]) level2[g].assign(width, Value(Absent{}));
    }

    pair.second = get_topdown_stats_value(level1, level2, cpu_type);
    append_cpu_number(pair, counts);
    return pair;
}

// Gives instructions per cycle, the instruction count and events per thousand instructions. Unlike
// the breakdown, nothing is normalized, and a missing event affects only the figures that use it;
// a missing instruction count makes all of them absent.
MetricPair NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(const EventCounts& counts, int cpu_type,
                                                                             bool hyper_thread,
                                                                             const X86TopdownSource* calculator) {
    if (CpuTypeNumber::is_x86(cpu_type)) {
        if (calculator == nullptr || !calculator->basic) {
            normalized_topdown_logger().warning(
                "No x86 metric calculator is available, so no Common Microarchitecture Metrics data is computed.");
            return {};
        }
        // The calculator's basic callback supplies values only, so they have to come in the order
        // of this name list.
        MetricPair pair{ReportNewMetrics::BASIC_MICROARCH_METRICS_X86, calculator->basic(counts, cpu_type, hyper_thread)};
        append_cpu_number(pair, counts);
        return pair;
    }

    const Value cycles = count_of(counts, CollectEvents::CPU_CYCLES);
    const Value instructions = count_of(counts, CollectEvents::INSTRUCTIONS);
    Value l1i_refill = count_of(counts, CollectEvents::L1I_CACHE_REFILL);
    // On this type the PFETCH refills are subtracted: 500 refills with 120 of them leave 380. A
    // negative difference becomes 0.
    if (cpu_type == CpuTypeNumber::OstrelT5B) {
        l1i_refill = sub(l1i_refill, count_of(counts, CollectEvents::L1I_CACHE_PFETCH_REFILL));
        if (num(l1i_refill) < 0) l1i_refill = Value(0);
    }
    const bool has_instructions = num(instructions) != 0.0;
    // A figure whose events the machine could not count is missing, not 0.
    const bool instructions_missing = missing(counts, CollectEvents::INSTRUCTIONS);
    const bool l1i_missing = missing(counts, CollectEvents::L1I_CACHE_REFILL) ||
                             (cpu_type == CpuTypeNumber::OstrelT5B &&
                              missing(counts, CollectEvents::L1I_CACHE_PFETCH_REFILL));
    // 50 events in 20000 instructions give 2.5. Absence is tested before the zero check because
    // count_of returns 0 for a missing instruction count too, which would otherwise be reported as
    // a real 0.
    auto per_kilo = [&](const Value& count, bool count_missing) {
        if (count_missing || instructions_missing) return Value(Absent{});
        return has_instructions ? SafeMath::safe_divide(count, instructions, PLACES, 1000.0) : Value(0);
    };
    // Serves figures based on a single event. The L1I figure calls per_kilo directly, because its
    // count and its missing flag can involve two events.
    auto per_kilo_of = [&](const std::string& event) {
        return per_kilo(count_of(counts, event), missing(counts, event));
    };

    MetricPair pair;
    pair.first = ReportNewMetrics::BASIC_MICROARCH_METRICS;
    // The values are matched to the names by position alone, so a figure added or moved here needs
    // the same change in BASIC_MICROARCH_METRICS.
    pair.second = {instructions_missing || missing(counts, CollectEvents::CPU_CYCLES)
                       ? Value(Absent{})
                       : SafeMath::safe_divide(instructions, cycles, PLACES),
                   instructions_missing ? Value(Absent{}) : instructions,
                   per_kilo_of(CollectEvents::CACHE_MISSES),
                   per_kilo_of(CollectEvents::BRANCH_MISSES),
                   per_kilo_of(CollectEvents::L1D_CACHE_REFILL),
                   per_kilo(l1i_refill, l1i_missing),
                   per_kilo_of(CollectEvents::L2D_CACHE_REFILL),
                   per_kilo_of(CollectEvents::L2I_CACHE_REFILL),
                   per_kilo_of(CollectEvents::DTLB_LOAD_MISSES),
                   per_kilo_of(CollectEvents::ITLB_LOAD_MISSES)};
    append_cpu_number(pair, counts);
    return pair;
}

}  // namespace ostprof
