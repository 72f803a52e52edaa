// The differential flame graph of `diff`: when both results have hotspot
// samples, two files beside the comparison workbook (mode 0600, written
// whole or not at all, never replacing a file):
//
//   {time}_diff_hotspot.folded   one line per stack of either run,
//                                "frame;frame;frame before after": the
//                                counts of the first run and of the second,
//                                0 where a run lacks the stack; the columns
//                                add up to each run's total. Lines sorted.
//   {time}_diff_flamegraph.svg   the second run's flame graph (its shape,
//                                widths by its counts) with every frame
//                                coloured by the change of its share of all
//                                samples from the first run to the second:
//                                red grew, blue shrank, the stronger the
//                                larger the change, on one scale for the
//                                whole graph (the largest change drawn is
//                                the full colour). Hovering shows both
//                                shares and the change in points; search
//                                and zoom work as in the flame graph of
//                                `report`. Frames only in the first run
//                                have no width in the second: each such
//                                subtree is listed in a note under the
//                                graph with its share in the first run, so
//                                that nothing of the first run is lost.
//
// Shares are of each run's own total, so runs of different length (or
// counted in different units) compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/flame_graph.h"
#include "utils/json_text.h"

namespace ostprof::different {

// A stack of either run with its count in both.
struct DiffFoldedStack {
    std::vector<std::string> frames;  // outermost first, as in report::FoldedStack
    int64_t before = 0;
    int64_t after = 0;
};

// The stacks of the two runs merged by their folded line, sorted by it.
std::vector<DiffFoldedStack> merge_folded_stacks(const std::vector<report::FoldedStack>& before,
                                                 const std::vector<report::FoldedStack>& after);

// The folded file's text: "frames before after" per stack.
std::string diff_folded_text(const std::vector<DiffFoldedStack>& stacks);

// The fill of a frame whose share changed by `points` (percentage points of
// all samples), on a scale whose largest change is `scale` points: grey for
// no change, red for growth, blue for shrinking, deeper with the size.
std::string change_color(double points, double scale);

// The two runs and what their counts measure.
struct DiffRuns {
    const std::vector<report::FoldedStack>* before = nullptr;
    const std::vector<report::FoldedStack>* after = nullptr;
    std::string before_unit = "cycles";
    std::string after_unit = "cycles";
};

// The page of the differential flame graph.
report::FlameGraphPage diff_flame_graph_page(const DiffRuns& runs);

// Writes both files; `base` is the comparison workbook's path without
// ".xlsx" ("dir/{time}_diff"). Nothing is written, and absent is returned,
// when either run has no hotspot samples. `checkpoint` runs before each file
// is published.
std::optional<report::FlameGraphFiles> save_diff_flame_graph(const DiffRuns& runs, const std::string& base,
                                                             const WriteCheckpoint& checkpoint = {});

}  // namespace ostprof::different
