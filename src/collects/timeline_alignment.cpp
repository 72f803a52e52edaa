#include "collects/timeline_alignment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"

namespace ostprof {

namespace {

const Logger& timeline_alignment_logger() { return get_logger("collects.data_saver"); }

std::optional<double> last_row_time(const Table& table) {
    if (table.size() < 2 || table.back().empty()) return std::nullopt;
    auto t = table.back().front().number();
    if (!t || *t == 0.0) return std::nullopt;
    return t;
}

// Minimum over ranges of a fixed list, each query in constant time.
class RangeMinimum {
public:
    explicit RangeMinimum(std::vector<size_t> values) {
        levels_.push_back(std::move(values));
        const size_t n = levels_[0].size();
        for (size_t width = 2; width <= n; width *= 2) {
            const auto& prev = levels_.back();
            std::vector<size_t> next(n - width + 1);
            for (size_t i = 0; i < next.size(); ++i) next[i] = std::min(prev[i], prev[i + width / 2]);
            levels_.push_back(std::move(next));
        }
    }
    // Minimum of positions [lo, hi), hi > lo.
    size_t min(size_t lo, size_t hi) const {
        size_t level = 0;
        while ((size_t{2} << level) <= hi - lo) ++level;
        return std::min(levels_[level][lo], levels_[level][hi - (size_t{1} << level)]);
    }

private:
    std::vector<std::vector<size_t>> levels_;
};

}  // namespace

std::optional<double> macro_time(const MacroRecord& record) {
    auto it = record.find(DataNameConstants::SOFT_IRQS);
    if (it == record.end()) return std::nullopt;
    return last_row_time(it->second);
}

std::vector<std::optional<size_t>> match_os_samples(const std::vector<double>& os_times,
                                                    const std::vector<std::optional<double>>& pmu_times,
                                                    double window) {
    std::vector<std::optional<size_t>> out(pmu_times.size());
    auto matches = [window](double os, double t) { return round_half_even(std::fabs(os - t), 2) <= window; };
    if (!std::isfinite(window)) {
        // Not a window a collection can have; the plain scan decides.
        for (size_t i = 0; i < pmu_times.size(); ++i) {
            if (!pmu_times[i]) continue;
            for (size_t j = 0; j < os_times.size(); ++j) {
                if (matches(os_times[j], *pmu_times[i])) {
                    out[i] = j;
                    break;
                }
            }
        }
        return out;
    }
    // Only finite OS times can be within a finite window of a time.
    std::vector<std::pair<double, size_t>> os;
    os.reserve(os_times.size());
    for (size_t j = 0; j < os_times.size(); ++j) {
        if (std::isfinite(os_times[j])) os.emplace_back(os_times[j], j);
    }
    const size_t m = os.size();
    // With the OS times in ascending order, the OS times within the window
    // of t are one run, since the rounded distance falls towards t and rises
    // after it. `reached(k)`: the k-th time is at or after the start of that
    // run (false, ..., false, true, ...); the first one reached is the match
    // when it is within the window, and no time is otherwise.
    auto reached = [&](size_t k, double t) { return os[k].first >= t || matches(os[k].first, t); };
    const bool ascending =
        std::is_sorted(os.begin(), os.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (ascending) {
        // For ascending PMU times the start of the run only moves forward,
        // so one pass over the OS times serves them all.
        size_t first = 0;
        double previous = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < pmu_times.size(); ++i) {
            if (!pmu_times[i] || !std::isfinite(*pmu_times[i])) continue;
            const double t = *pmu_times[i];
            if (t < previous) {
                first = 0;
                size_t count = m;
                while (count > 0) {
                    const size_t half = count / 2;
                    if (!reached(first + half, t)) {
                        first += half + 1;
                        count -= half + 1;
                    } else {
                        count = half;
                    }
                }
            } else {
                while (first < m && !reached(first, t)) ++first;
            }
            previous = t;
            if (first < m && matches(os[first].first, t)) out[i] = os[first].second;
        }
        return out;
    }
    // OS times out of order (the clock was set back during the run): the
    // times within the window are still one run of the sorted list, and the
    // answer is the earliest sample of that run.
    std::stable_sort(os.begin(), os.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> positions(m);
    for (size_t k = 0; k < m; ++k) positions[k] = os[k].second;
    const RangeMinimum earliest(std::move(positions));
    for (size_t i = 0; i < pmu_times.size(); ++i) {
        if (!pmu_times[i] || !std::isfinite(*pmu_times[i])) continue;
        const double t = *pmu_times[i];
        auto begin = std::partition_point(os.begin(), os.end(),
                                          [&](const auto& e) { return !reached(&e - os.data(), t); });
        auto end = std::partition_point(begin, os.end(), [&](const auto& e) { return matches(e.first, t); });
        if (begin != end) {
            out[i] = earliest.min(static_cast<size_t>(begin - os.begin()), static_cast<size_t>(end - os.begin()));
        }
    }
    return out;
}

namespace {

// The round's tables by pointer, constant or not as the lists are.
template <typename List>
auto unite(List& counting, List& spe, size_t round) {
    using TablePointer = decltype(&counting[round].tables.front().second);
    std::vector<std::pair<std::string_view, TablePointer>> united;
    if (round < counting.size()) {
        for (auto& [name, table] : counting[round].tables) united.emplace_back(name, &table);
    }
    if (round < spe.size()) {
        for (auto& [name, table] : spe[round].tables) {
            auto it = std::find_if(united.begin(), united.end(), [&](const auto& p) { return p.first == name; });
            if (it != united.end()) {
                it->second = &table;
            } else {
                united.emplace_back(name, &table);
            }
        }
    }
    return united;
}

}  // namespace

TableRefs round_tables(const CollectedList& counting, const CollectedList& spe, size_t round) {
    return unite(counting, spe, round);
}

TableSet take_round_tables(CollectedList& counting, CollectedList& spe, size_t round) {
    TableSet taken;
    for (auto& [name, table] : unite(counting, spe, round)) taken.emplace_back(std::string(name), std::move(*table));
    return taken;
}

namespace {

// The time of PMU round i: that of the SPE record, else of the sampling
// record, else the last row time of the first counting table.
std::optional<double> round_time(const CollectedList& counting, const CollectedList& sampling,
                                 const CollectedList& spe, size_t i) {
    if (i < spe.size() && spe[i].time) return spe[i].time;
    if (i < sampling.size() && sampling[i].time) return sampling[i].time;
    if (i < counting.size() && !counting[i].tables.empty()) return last_row_time(counting[i].tables.front().second);
    return std::nullopt;
}

}  // namespace

Timeline align_timeline(const CollectedList& counting, const MacroList& macro, const CollectedList& sampling,
                        const CollectedList& spe, double interval, int64_t collect_num,
                        const std::vector<int64_t>& macro_rounds) {
    Timeline out;
    if (counting.empty() && sampling.empty() && spe.empty() && macro_rounds.empty()) {
        const size_t keep = std::min<size_t>(macro.size(), static_cast<size_t>(std::max<int64_t>(collect_num, 0)));
        for (size_t i = 0; i < keep; ++i) {
            if (macro[i].empty()) continue;
            auto t = macro_time(macro[i]);
            if (!t) {
                // Such a sample takes no part, and the others keep their times.
                timeline_alignment_logger().warning("An OS sample without a usable time was left out of the result.");
                continue;
            }
            out.times.push_back(t);
            out.macro.push_back(i);
        }
        return out;
    }
    out.pmu_rounds = true;
    const size_t pmu_rounds = std::max({counting.size(), sampling.size(), spe.size()});
    if (!macro_rounds.empty() && macro_rounds.size() == macro.size()) {
        // Each OS sample belongs to the round it closed. A round keeps its
        // place with its OS sample also when no PMU collector has data for
        // it (a hotspot interval without samples, a collector that dropped
        // out), under the OS sample's time.
        size_t n = pmu_rounds;
        for (int64_t round : macro_rounds) {
            if (round >= 0) n = std::max(n, static_cast<size_t>(round) + 1);
        }
        out.macro.assign(n, std::nullopt);
        for (size_t j = 0; j < macro.size(); ++j) {
            const int64_t round = macro_rounds[j];
            if (round < 0 || macro[j].empty() || out.macro[static_cast<size_t>(round)]) continue;
            if (!macro_time(macro[j])) continue;  // no usable time: takes no part
            out.macro[static_cast<size_t>(round)] = j;
        }
        out.times.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            std::optional<double> t = round_time(counting, sampling, spe, i);
            if (!t && out.macro[i]) t = macro_time(macro[*out.macro[i]]);
            out.times.push_back(t);
        }
        return out;
    }
    // OS samples without a usable time (their soft-interrupt table had no
    // row) take no part in the matching.
    std::vector<double> os_times;
    std::vector<size_t> os_positions;
    for (size_t j = 0; j < macro.size(); ++j) {
        if (macro[j].empty()) continue;
        if (auto t = macro_time(macro[j])) {
            os_times.push_back(*t);
            os_positions.push_back(j);
        }
    }
    // Every round keeps its place on the timeline, also without a time, so
    // that later rounds' data never shift onto earlier times.
    out.times.reserve(pmu_rounds);
    for (size_t i = 0; i < pmu_rounds; ++i) out.times.push_back(round_time(counting, sampling, spe, i));
    const double window = round_half_even(interval * 0.5, 2);
    const auto matched = match_os_samples(os_times, out.times, window);
    out.macro.reserve(pmu_rounds);
    for (const auto& j : matched) out.macro.push_back(j ? std::optional<size_t>(os_positions[*j]) : std::nullopt);
    return out;
}

}  // namespace ostprof
