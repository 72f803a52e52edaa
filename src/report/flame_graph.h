// The flame graph of a result's hotspot samples, written by `report
// --flamegraph` next to the workbook as two files:
//
//   {time}_hotspot.folded   one line per distinct stack, "frame;frame;frame
//                           count": the process's command first, then the
//                           callers from the outermost inwards, then the
//                           sampled function; counts are summed sample
//                           periods over the whole run. The sampled frame of
//                           an off-CPU stack carries " [off-cpu]". Lines are
//                           sorted, so equal data gives equal files.
//   {time}_flamegraph.svg   the same stacks drawn as a self-contained,
//                           interactive flame graph (inline style and script,
//                           nothing fetched): callers below their callees,
//                           widths proportional to counts; click a frame to
//                           zoom into it (click the bottom frame to zoom
//                           out), hover for function, module, type and share,
//                           search by name with the box at the top. On-CPU
//                           frames are drawn in warm colours, off-CPU frames
//                           in blues.
//
// Frames are "function@module" as the hotspot records hold them. Both files
// get mode 0600, are written whole or not at all, and never replace an
// existing file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/result_document.h"
#include "utils/json_text.h"

namespace ostprof::report {

inline constexpr const char* OFF_CPU_FRAME_SUFFIX = " [off-cpu]";

// One distinct stack of the run.
struct FoldedStack {
    std::vector<std::string> frames;  // outermost first, the sampled function last
    bool off_cpu = false;
    int64_t count = 0;
};

// The stacks of every interval of the document's hotspot data, equal stacks
// (same frames, same type) summed, sorted by their folded line. Records
// without a positive count are left out.
std::vector<FoldedStack> fold_hotspot_stacks(const std::vector<HotspotRecord>& hotspot);

// The folded file's text, one line per stack.
std::string folded_text(const std::vector<FoldedStack>& stacks);

// The flame graph as SVG text; `subtitle` is shown under the title.
std::string flame_graph_svg(const std::vector<FoldedStack>& stacks, const std::string& subtitle);

struct FlameGraphFiles {
    std::string svg_path;
    std::string folded_path;
};

// Writes both files for the document into `output` (or the current
// directory). Nothing is written, and absent is returned, when the document
// has no hotspot samples. `checkpoint` runs before each file is published
// (an interrupt then leaves no file).
std::optional<FlameGraphFiles> save_flame_graph(const ResultDocument& document,
                                                const std::optional<std::string>& output,
                                                const WriteCheckpoint& checkpoint = {});

}  // namespace ostprof::report
