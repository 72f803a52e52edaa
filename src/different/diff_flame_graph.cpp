/*
 * Builds the differential flame graph of two runs and writes it beside its folded text. Both runs
 * go into one tree of FlameNode, where total() counts the second run and first counts the first
 * run. That tree is laid out twice with the same arguments: once to find the largest change, which
 * fixes the colour scale, and once to produce the coloured frames. Subtrees without samples in the
 * second run have no width, so they are gathered separately and become notes.
 * save_diff_flame_graph is the entry that ties these steps to the two output files.
 */
#include "different/diff_flame_graph.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <tuple>

#include <fmt/format.h>

#include "utils/atomic_file.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof::different {

namespace {

// Characters of a stack in a note under the graph.
constexpr size_t NOTE_STACK_CHARS = 135;

std::string line_of(const std::vector<std::string>& frames) { return join(frames, ";"); }

// The percentage that part is of whole, 12.5 for 25 of 200. An empty whole gives 0 instead of a
// division by zero.
double share(int64_t part, int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

std::string points_text(double points) {
    // "+1.25 pts", "-3.50 pts"; a change that rounds to zero shows no sign.
    const std::string digits = format_fixed(std::fabs(points), 2);
    // The sign is left off until the digits are known: -0.004 formats as "0.00" and returns here,
    // so it cannot show as "-0.00 pts".
    if (digits == "0.00") return "0.00 pts";
    return (points > 0 ? "+" : "-") + digits + " pts";
}

// Shortens text to at most n bytes by replacing its middle with "...". For n = 135 the head is 135
// / 2 - 1 = 66 bytes and the tail 135 - 66 - 3 = 66, together 135 with the dots. A cut can split a
// multibyte character, whose remains are then dropped, so the result may be a little shorter. n
// must be at least 3, or the unsigned subtractions wrap around.
std::string middle_cut(const std::string& text, size_t n) {
    if (text.size() <= n) return text;
    const size_t head = n / 2 - 1;
    return drop_invalid_utf8(text.substr(0, head)) + "..." + drop_invalid_utf8(text.substr(text.size() - (n - head - 3)));
}

// Each subtree of the first run that the second run does not have, under a
// frame both have: (its path from the command down, its count).
void gone_subtrees(const report::FlameNode& node, std::vector<std::string>& path,
                   std::vector<std::pair<std::string, int64_t>>& out) {
    for (const report::FlameNode* c : node.sorted_children()) {
        path.push_back(c->name);
        // The topmost frame missing from the second run stands for everything below it, so the
        // walk does not descend further and no sample is listed twice. If the first run has
        // app;f;g with 5 and app;f;h with 3, and the second has app but not f, the result is one
        // entry, app;f with 8.
        if (c->total() == 0 && c->first > 0) {
            out.emplace_back(line_of(path), c->first);
        } else if (c->total() > 0) {
            gone_subtrees(*c, path, out);
        }
        // path is shared by the whole recursion, so the name has to come off again before the next
        // sibling is visited.
        path.pop_back();
    }
}

}  // namespace

std::vector<DiffFoldedStack> merge_folded_stacks(const std::vector<report::FoldedStack>& before,
                                                 const std::vector<report::FoldedStack>& after) {
    // The map is keyed by the joined line, which both matches stacks between the runs and yields
    // the sorted order of the result.
    std::map<std::string, DiffFoldedStack> by_line;
    auto add = [&](const std::vector<report::FoldedStack>& run, bool second) {
        for (const report::FoldedStack& s : run) {
            auto [it, added] = by_line.try_emplace(line_of(s.frames));
            // Counts are added, not assigned, so a stack that occurs twice in one run, with 2 and
            // 4, ends up with 6. The side a run lacks keeps its initial 0.
            if (added) it->second.frames = s.frames;
            (second ? it->second.after : it->second.before) += s.count;
        }
    };
    add(before, false);
    add(after, true);
    std::vector<DiffFoldedStack> out;
    out.reserve(by_line.size());
    for (auto& [line, stack] : by_line) out.push_back(std::move(stack));
    return out;
}

std::string diff_folded_text(const std::vector<DiffFoldedStack>& stacks) {
    std::string text;
    for (const DiffFoldedStack& s : stacks) {
        text += line_of(s.frames);
        text += ' ';
        text += std::to_string(s.before);
        text += ' ';
        text += std::to_string(s.after);
        text += '\n';
    }
    return text;
}

// Blends from neutral grey towards red or blue by the fraction |points| / scale, capped at 1. With
// 5 points on a scale of 10 the fraction is 0.5 and the result rgb(224,129,130). A scale of 0
// gives plain grey, and so does a change of 0, whichever target is picked.
std::string change_color(double points, double scale) {
    static constexpr double NEUTRAL[3] = {232, 232, 232};
    static constexpr double GREW[3] = {215, 25, 28};
    static constexpr double SHRANK[3] = {30, 90, 215};
    const double s = scale > 0 ? std::min(1.0, std::fabs(points) / scale) : 0.0;
    const double* target = points > 0 ? GREW : SHRANK;
    unsigned c[3];
    // Adding 0.5 makes the truncating cast round to the nearest channel value.
    for (int i = 0; i < 3; ++i) c[i] = static_cast<unsigned>(NEUTRAL[i] + (target[i] - NEUTRAL[i]) * s + 0.5);
    return fmt::format("rgb({},{},{})", c[0], c[1], c[2]);
}

report::FlameGraphPage diff_flame_graph_page(const DiffRuns& runs) {
    report::FlameNode root;
    // The flag selects the counter: the second run feeds total(), which sets the widths, and the
    // first run feeds first.
    root.add(*runs.after, false);
    root.add(*runs.before, true);
    const int64_t after_total = root.total();
    const int64_t before_total = root.first;
    // The change is in percentage points of each run's own total: 30 of 200 after and 10 of 100
    // before is 15 - 10 = +5 points.
    auto change = [&](const report::FlameNode& n) { return share(n.total(), after_total) - share(n.first, before_total); };

    // One scale for the whole graph: the largest change of a frame drawn.
    double scale = 0;
    // This pass must use the same root and total as the drawing pass below, so that the scale
    // covers exactly the frames that get a colour.
    report::lay_out_frames(root, after_total, [&](const report::FlameNode& node, int depth, double, double) {
        if (depth > 0) scale = std::max(scale, std::fabs(change(node)));
    });

    report::FlameGraphPage page;
    page.title = "Differential flame graph";
    page.subtitle = fmt::format(
        "Shape of the second run ({} stacks, total {}); colour: change of each frame's share of all samples since "
        "the first run (total {})",
        runs.after->size(), report::count_with_unit(after_total, runs.after_unit),
        report::count_with_unit(before_total, runs.before_unit));
    // Legend: the colour scale from the largest shrink to the largest growth.
    std::string legend = R"svg(<text x="10" y="66">shrank</text>)svg";
    const int steps = 11;
    for (int i = 0; i < steps; ++i) {
        // Spreads the steps evenly from -scale to +scale: i = 0 gives -scale, i = 5 gives 0 and i
        // = 10 gives +scale. On a scale of 8, i = 3 gives -3.2 points.
        const double points = scale * (2.0 * i / (steps - 1) - 1.0);
        legend += fmt::format(R"svg(<rect x="{}" y="56" width="16" height="12" fill="{}"/>)svg", 62 + 16 * i,
                              change_color(points, scale));
    }
    legend += fmt::format(R"svg(<text x="{}" y="66">grew</text>)svg", 62 + 16 * steps + 6);
    legend += fmt::format(R"svg(<text x="{}" y="66">full colour: {} (one scale for all frames); hover for details</text>)svg",
                          62 + 16 * steps + 50, report::xml_escape(points_text(scale).replace(0, 1, "\u00b1")));
    // With no change at all the swatches would be the same grey, so a sentence takes their place.
    if (scale == 0) {
        legend = R"svg(<text x="10" y="66">No frame changed its share; hover for details</text>)svg";
    }
    page.legend_svg = legend;

    report::lay_out_frames(root, after_total, [&](const report::FlameNode& node, int depth, double x, double w) {
        report::FlameFrame f;
        f.x = x;
        f.w = w;
        f.depth = depth;
        std::string module;
        // Depth 0 is the common root and depth 1 the command; deeper names carry function and
        // module together and are split.
        if (depth == 0) {
            f.name = "all";
        } else if (depth == 1) {
            f.name = node.name;
            module = "process";
        } else {
            std::tie(f.name, module) = report::split_frame(node.name);
        }
        // The root is the whole of either run, so its change is fixed at 0 and it gets a grey of
        // its own outside the scale.
        const double points = depth == 0 ? 0.0 : change(node);
        f.color = depth == 0 ? "rgb(190,190,190)" : change_color(points, scale);
        f.info = f.name;
        if (!module.empty()) f.info += " | module: " + module;
        f.info += fmt::format(" | before {}% | after {}% | change {}", format_fixed(share(node.first, before_total), 2),
                              format_fixed(share(node.total(), after_total), 2), points_text(points));
        page.frames.push_back(std::move(f));
    });

    std::vector<std::string> path;
    std::vector<std::pair<std::string, int64_t>> gone;
    gone_subtrees(root, path, gone);
    // Largest loss first; equal counts keep the order in which the tree walk found them.
    std::stable_sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (!gone.empty()) {
        page.notes.push_back(fmt::format("Only in the first run ({} stacks not drawn; share of the first run's samples):",
                                         gone.size()));
        for (const auto& [line, count] : gone) {
            // The share after is 0 here, so the change is the negated share before: 5 of 200
            // samples shows as "-2.50 pts (2.50%)".
            page.notes.push_back(fmt::format("{} ({}%)  {}", points_text(-share(count, before_total)),
                                             format_fixed(share(count, before_total), 2),
                                             middle_cut(line, NOTE_STACK_CHARS)));
        }
    }
    return page;
}

std::optional<report::FlameGraphFiles> save_diff_flame_graph(const DiffRuns& runs, const std::string& base,
                                                             const WriteCheckpoint& checkpoint) {
    // A missing run is treated like an empty one: there is nothing to compare and no file is
    // touched.
    if (runs.before == nullptr || runs.after == nullptr || runs.before->empty() || runs.after->empty()) {
        return std::nullopt;
    }
    // Both texts are complete before the first file is written, so a failure while building them
    // leaves nothing on disk.
    const std::string svg = report::flame_graph_page_svg(diff_flame_graph_page(runs));
    const std::string folded = diff_folded_text(merge_folded_stacks(*runs.before, *runs.after));
    auto publish_check = [&checkpoint] {
        // An unset checkpoint is skipped, which lets callers leave the argument out.
        if (checkpoint) checkpoint();
    };
    report::FlameGraphFiles files;
    files.svg_path = write_file_atomically(
        base + "_flamegraph.svg", 0600, [&](std::ostream& out) { out << svg; }, ExistingFile::Keep, publish_check);
    // From here on the SVG exists, so any failure to write the folded file, an exception from the
    // checkpoint included, has to remove it again. A failure of the first write needs no such step
    // and stays outside the try.
    try {
        files.folded_path = write_file_atomically(
            base + "_hotspot.folded", 0600, [&](std::ostream& out) { out << folded; }, ExistingFile::Keep,
            publish_check);
    } catch (...) {
        // The two files go together.
        ::unlink(files.svg_path.c_str());
        // Rethrown after the removal, so the caller still learns the cause.
        throw;
    }
    return files;
}

}  // namespace ostprof::different
