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
//                           nothing fetched): the root at the top and each
//                           function below its caller, so that the page opens
//                           on the widest frames however deep the stacks go;
//                           widths proportional to counts; click a frame to
//                           zoom into it (click the top frame to zoom out),
//                           hover for function, module, type, count with its
//                           unit and share, search by name with the box at
//                           the top. On-CPU frames are drawn in warm colours,
//                           off-CPU frames in blues.
//
// Frames are "function@module" as the hotspot records hold them. Both files
// get mode 0600, are written whole or not at all, and never replace an
// existing file. The page itself (layout, script, search and zoom) is shared
// with the differential flame graph of `diff` (flame_graph_page_svg).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// The flame graph as SVG text; `subtitle` is shown under the title, `unit`
// ("cycles" or "ns") follows every count.
std::string flame_graph_svg(const std::vector<FoldedStack>& stacks, const std::string& subtitle,
                            const std::string& unit = "cycles");

// "123456789 cycles", or for nanoseconds "1234567890 ns (1.23 s)".
std::string count_with_unit(int64_t count, const std::string& unit);

// One frame of a page: where it goes, how it looks and what hovering shows.
struct FlameFrame {
    double x = 0;   // left edge, as a share of the full width
    double w = 0;   // width, as a share of the full width
    int depth = 0;  // 0 for the root, at the top
    std::string name;   // shown in the frame and searched
    std::string info;   // shown while the pointer is on the frame
    std::string color;  // fill, "rgb(r,g,b)"
};

// A flame graph page: title lines, a legend, the frames (each frame's caller
// before it, the root first) and notes printed under the frames.
struct FlameGraphPage {
    std::string title;
    std::string subtitle;
    std::string legend_svg;  // SVG elements for the legend row (y 56 to 68, x from 10 to 860)
    std::vector<FlameFrame> frames;
    std::vector<std::string> notes;
};

// The page as a self-contained SVG document with search and zoom.
std::string flame_graph_page_svg(const FlameGraphPage& page);

// Text made safe for XML content and attribute values (also drops bytes
// that are not UTF-8).
std::string xml_escape(std::string_view raw);

// Function and module of a frame text "function@module" (the module follows
// the last "@": function names may hold one, as in "memcpy@plt").
std::pair<std::string, std::string> split_frame(const std::string& frame);

// A frame of the folded stacks: its name and its two counts; `second` counts
// the stacks of the run drawn (its widths), `first` those of another run
// (the differential graph's "before"; zero otherwise).
struct FlameNode {
    std::string name;
    int64_t on = 0;     // drawn run, on-CPU stacks through the frame
    int64_t off = 0;    // drawn run, off-CPU stacks through the frame
    int64_t first = 0;  // the other run, all stacks through the frame
    std::vector<std::unique_ptr<FlameNode>> children;
    std::unordered_map<std::string, size_t> index;

    int64_t total() const { return on + off; }
    FlameNode& child(const std::string& child_name);
    // Adds the stacks under this node, to the drawn run's counts or to the
    // other run's.
    void add(const std::vector<FoldedStack>& stacks, bool other_run);
    // Children in name order, so a frame's place does not depend on the
    // order the samples came in.
    std::vector<const FlameNode*> sorted_children() const;
};

// Visits the frames of `root` wide enough to draw (scaled to `total`), the
// caller before its callees, with their place and depth.
void lay_out_frames(const FlameNode& root, int64_t total,
                    const std::function<void(const FlameNode&, int depth, double x, double w)>& visit);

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
