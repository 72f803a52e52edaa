// Puts the samples of every collector of a run on one timeline: the PMU
// rounds (counting, sampling and SPE records at the same position belong to
// the same round) give the times. When the scheduler says which round each
// OS sample closes, each round takes its own OS sample, and a round without
// PMU data keeps its place with the OS sample's time; otherwise each round
// takes the first OS sample within half an interval of its time. A run with
// OS samples only uses their times.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "collects/collected_data.h"

namespace ostprof {

// What is stored under each time of the timeline, by position in the
// collectors' lists.
struct Timeline {
    std::vector<std::optional<double>> times;
    // The OS sample (position in the macro list) stored under each time.
    std::vector<std::optional<size_t>> macro;
    // Whether index k of the timeline is PMU round k (the k-th counting,
    // sampling and SPE records); false for a run with OS samples only.
    bool pmu_rounds = false;
};

// The tables of one PMU round, by reference into the collectors' lists: the
// counting tables in the order the collector built them, then SPE tables
// (an SPE table replaces a counting table of the same name in place).
using TableRefs = std::vector<std::pair<std::string_view, const Table*>>;
TableRefs round_tables(const CollectedList& counting, const CollectedList& spe, size_t round);
// The same tables moved out of the lists.
TableSet take_round_tables(CollectedList& counting, CollectedList& spe, size_t round);

// Time of an OS sample: the last row of its "Softirqs" table (the last
// table of a round); absent when that table has no row or a zero time.
std::optional<double> macro_time(const MacroRecord& record);

// `interval` is the run's sampling interval (the matching window is half of
// it, rounded to 2 decimals); `collect_num` caps an OS-only timeline.
// `macro_rounds`, when it has one entry per OS sample, is the PMU round each
// OS sample closes, and pairs them by round instead of by time.
Timeline align_timeline(const CollectedList& counting, const MacroList& macro, const CollectedList& sampling,
                        const CollectedList& spe, double interval, int64_t collect_num,
                        const std::vector<int64_t>& macro_rounds = {});

// For each PMU time, the position in `os_times` of the first OS time whose
// distance to it, rounded to 2 decimals, is at most `window`; absent when
// none is. One OS time may serve several PMU times. Runs in linear time when
// both lists ascend, as they do in a collection; any order gives the same
// answer.
std::vector<std::optional<size_t>> match_os_samples(const std::vector<double>& os_times,
                                                    const std::vector<std::optional<double>>& pmu_times,
                                                    double window);

}  // namespace ostprof
