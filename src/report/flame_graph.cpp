/*
 * Turns hotspot call chains into two outputs, folded text and an interactive SVG page. Chains
 * become FoldedStack entries summed by their text line, the stacks are merged into a FlameNode
 * tree, and a depth-first walk of the tree gives each frame a position and width as shares of the
 * full width. The page writer scales those shares to pixels and also stores them in data
 * attributes, from which the embedded script recomputes the drawing on zoom. Both halves therefore
 * have to agree on geometry, label rule and frame order, with the root first. Saving builds both
 * texts in memory before it writes either file.
 */
#include "report/flame_graph.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "report/hotspot_constants.h"
#include "utils/atomic_file.h"
#include "utils/number_format.h"
#include "utils/public_method.h"
#include "utils/text.h"

namespace ostprof::report {

namespace {

// Geometry of the drawing, in pixels. The root is at the top: a page of
// deep stacks opens on its widest frames.
constexpr double WIDTH = 1200;
// WIDTH, SIDE, MIN_FRAME_WIDTH and LABEL_CHAR_WIDTH are repeated as plain numbers in SCRIPT.
// Change them in both places, or frames jump and labels are cut differently after the first zoom.
constexpr double SIDE = 10;
constexpr double FRAME_HEIGHT = 17;
// Room above the frames for the title (baseline 24), the subtitle (44), the legend and search box
// (down to 78) and the details line (TOP - 8 = 88).
constexpr double TOP = 96;
constexpr double BOTTOM = 24;
constexpr double NOTE_HEIGHT = 16;
constexpr double MIN_FRAME_WIDTH = 0.1;  // narrower frames are left out
constexpr double LABEL_CHAR_WIDTH = 7;   // of the 12 px label font

// The "@" is added even when the function name is empty, so split_frame can take the two parts
// apart again. An empty module becomes UNKNOWN.
std::string frame_text(const std::string& function, const std::string& module) {
    return function + "@" + (module.empty() ? AnalysisParam::UNKNOWN : module);
}

// A frame as one field of a folded line: no separator, no line break.
std::string folded_field(std::string text) {
    // ";" separates frames and a line break ends a record, so either one inside a name would
    // change the stack's shape. The replacement keeps the length: "a;b" becomes "a:b". An empty
    // text becomes UNKNOWN, so a line has no empty field.
    for (char& c : text) {
        if (c == ';') c = ':';
        else if (c == '\n' || c == '\r') c = ' ';
    }
    return text.empty() ? AnalysisParam::UNKNOWN : text;
}

// This line is both the key under which equal stacks are summed and the text written to the folded
// file, so the two agree on what counts as one stack.
std::string stack_line(const FoldedStack& stack) { return join(stack.frames, ";"); }

// FNV-1a, 32 bits. It is spelled out here because std::hash may differ between library
// implementations, and a function should keep its colour from one graph to the next.
// Multiplication wraps around, as defined for unsigned numbers.
uint32_t name_hash(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// A warm colour for time on the CPU, a blue one for time off it, varied a
// little by name so that neighbours stand apart; a frame with both kinds of
// time below it is mixed in proportion (purple where they are even).
std::string frame_color(std::string_view name, double off_fraction) {
    const uint32_t h = name_hash(name);
    // Three different parts of the hash vary the channels: red 205 to 254, green 60 to 209, blue 0
    // to 49. The off-CPU set below gives 30 to 79, 100 to 189 and 200 to 254, so red and blue
    // never overlap between the two kinds.
    const double on[3] = {205.0 + (h % 50), 60.0 + ((h >> 8) % 150), static_cast<double>((h >> 16) % 50)};
    const double off[3] = {30.0 + (h % 50), 100.0 + ((h >> 8) % 90), 200.0 + ((h >> 16) % 55)};
    unsigned c[3];
    // Linear mix, with 0.5 added so that the cast rounds. With red at 205 and 30 and a fraction of
    // 0.5, 117.5 becomes 118. The fraction must lie between 0 and 1 for the result to stay a valid
    // channel value.
    for (int i = 0; i < 3; ++i) c[i] = static_cast<unsigned>(on[i] + (off[i] - on[i]) * off_fraction + 0.5);
    return fmt::format("rgb({},{},{})", c[0], c[1], c[2]);
}

// The label that fits a frame of `width` pixels.
std::string fitted_label(const std::string& text, double width) {
    // Three pixels are kept free on each side. A width of 76 gives (76 - 6) / 7 = 10 characters.
    // Below three characters no label is drawn, and that return also keeps a negative value away
    // from the cast to size_t.
    const double room = (width - 6) / LABEL_CHAR_WIDTH;
    if (room < 3) return {};
    const auto chars = static_cast<size_t>(room);
    std::vector<size_t> offsets;
    // Records the byte offset of every character, so the cut falls between characters and never
    // inside a multi-byte one.
    for (size_t pos = 0; pos < text.size(); pos += decode_utf8(text, pos).size) offsets.push_back(pos);
    if (offsets.size() <= chars) return text;
    // The two dots take the place of two characters: with room for 10, an 11-character name keeps
    // its first 8. The index is valid because chars is at least 3 and there are more offsets than
    // that.
    return text.substr(0, offsets[chars - 2]) + "..";
}

// A whole of zero gives 0.00% instead of a division by zero. One part of three gives 33.33%.
std::string percent(int64_t part, int64_t whole) {
    return format_fixed(whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0, 2) + "%";
}

// Depth-first walk: a node is visited before its children, which are placed side by side from its
// left edge. With a total of 100, children of 60 and 40 start at x and x + 0.6. Time sampled in
// the node itself stays as a gap to the right of its children.
void lay_out(const FlameNode& node, int64_t total, int depth, double x,
             const std::function<void(const FlameNode&, int, double, double)>& visit) {
    const double w = total > 0 ? static_cast<double>(node.total()) / static_cast<double>(total) : 0.0;
    // Cuts the whole subtree, since a child's count is no larger than its parent's. A total of
    // zero gives a width of 0 and also ends here, so the division for child_x below never sees
    // zero.
    if (w * (WIDTH - 2 * SIDE) < MIN_FRAME_WIDTH) return;
    visit(node, depth, x, w);
    double child_x = x;
    for (const FlameNode* c : node.sorted_children()) {
        lay_out(*c, total, depth + 1, child_x, visit);
        // Advances even when the child was too narrow to draw, so its siblings keep their true
        // places.
        child_x += static_cast<double>(c->total()) / static_cast<double>(total);
    }
}

// SCRIPT switches the classes anc, hide, match and off. The match rule wins over a rect's fill
// attribute, so removing the class brings back the frame's own colour.
constexpr const char* STYLE = R"svg(
text { font-family: Verdana, "DejaVu Sans", sans-serif; font-size: 12px; fill: #000; }
.f text { pointer-events: none; }
.f rect { stroke: #fff; stroke-width: 0.5; cursor: pointer; }
.f:hover rect { stroke: #000; stroke-width: 1; }
.f.anc rect { opacity: 0.55; }
.f.hide { display: none; }
.f.match rect { fill: rgb(230,0,230); }
#title { font-size: 17px; font-weight: bold; }
#reset { cursor: pointer; fill: #1a57b0; text-decoration: underline; }
#reset.off { display: none; }
)svg";

// Zoom reads the original shares from the data attributes, not the current rects, so it works from
// any zoomed state. Zooming to x 0.6, w 0.4 puts a frame at 0.8, w 0.2 at share 0.5, w 0.5, which
// is pixel 600 and 590 wide. Callers of the target are stretched to full width. Search merges
// overlapping spans, so nested matches count once: 0 to 0.5 and 0.2 to 0.4 cover 0.5. The text
// sits in a CDATA section and must not contain its end mark.
constexpr const char* SCRIPT = R"svg(
(function () {
  var SIDE = 10, WIDTH = 1200, CHAR = 7;
  var inner = WIDTH - 2 * SIDE;
  var frames = Array.prototype.slice.call(document.querySelectorAll('g.f'));
  var details = document.getElementById('details');
  var reset = document.getElementById('reset');
  var matched = document.getElementById('matched');
  var search = document.getElementById('search');
  function num(g, k) { return parseFloat(g.getAttribute('data-' + k)); }
  function label(text, width) {
    var room = Math.floor((width - 6) / CHAR);
    if (room < 3) return '';
    var chars = Array.from(text);
    return chars.length <= room ? text : chars.slice(0, room - 2).join('') + '..';
  }
  function place(g, rx, rw, ancestor) {
    var w = rw * inner;
    if (w < 0.1) { g.classList.add('hide'); return; }
    var x = SIDE + rx * inner;
    var r = g.querySelector('rect'), t = g.querySelector('text');
    g.classList.remove('hide');
    g.classList.toggle('anc', ancestor);
    r.setAttribute('x', x.toFixed(2));
    r.setAttribute('width', w.toFixed(2));
    t.setAttribute('x', (x + 3).toFixed(2));
    t.textContent = label(g.getAttribute('data-n'), w);
  }
  function zoom(target) {
    var x = num(target, 'x'), w = num(target, 'w'), d = num(target, 'd');
    var eps = 1e-9;
    frames.forEach(function (g) {
      var gx = num(g, 'x'), gw = num(g, 'w'), gd = num(g, 'd');
      if (gd < d && gx <= x + eps && gx + gw >= x + w - eps) place(g, 0, 1, true);
      else if (gd >= d && gx >= x - eps && gx + gw <= x + w + eps) place(g, (gx - x) / w, gw / w, false);
      else g.classList.add('hide');
    });
    reset.classList.toggle('off', d === 0);
  }
  frames.forEach(function (g) {
    g.addEventListener('click', function () { zoom(g); });
    g.addEventListener('mouseover', function () { details.textContent = g.getAttribute('data-i'); });
    g.addEventListener('mouseout', function () { details.textContent = ' '; });
  });
  reset.addEventListener('click', function () { zoom(frames[0]); });
  function find(term) {
    var spans = [];
    term = term.toLowerCase();
    frames.forEach(function (g) {
      var hit = term !== '' && g.getAttribute('data-n').toLowerCase().indexOf(term) >= 0;
      g.classList.toggle('match', hit);
      if (hit) spans.push([num(g, 'x'), num(g, 'x') + num(g, 'w')]);
    });
    spans.sort(function (a, b) { return a[0] - b[0]; });
    var covered = 0, end = -1;
    spans.forEach(function (s) {
      if (s[0] >= end) { covered += s[1] - s[0]; end = s[1]; }
      else if (s[1] > end) { covered += s[1] - end; end = s[1]; }
    });
    matched.textContent = term === '' ? ' ' : 'Matched: ' + (100 * covered).toFixed(2) + '% of the samples';
  }
  if (search) search.addEventListener('input', function () { find(search.value); });
})();
)svg";

}  // namespace

// Walks record, entry and chain, building one line per chain. The ordered map does both jobs,
// summing equal lines and returning them sorted.
std::vector<FoldedStack> fold_hotspot_stacks(const std::vector<HotspotRecord>& hotspot) {
    std::map<std::string, FoldedStack> by_line;
    for (const HotspotRecord& record : hotspot) {
        for (const HotspotEntry& entry : record.entries) {
            const bool off_cpu = entry.type == HotSpotType::OFF_CPU;
            for (const HotspotChain& chain : entry.chains) {
                if (chain.period <= 0) continue;
                FoldedStack stack;
                stack.off_cpu = off_cpu;
                stack.frames.reserve(chain.callers.size() + 2);
                stack.frames.push_back(folded_field(entry.command));
                // The callers are stored innermost first, so they are read backwards to get the
                // outermost one right after the command.
                for (auto it = chain.callers.rbegin(); it != chain.callers.rend(); ++it) {
                    stack.frames.push_back(folded_field(*it));
                }
                std::string leaf = folded_field(frame_text(entry.function, entry.module));
                // The suffix makes the line differ from an on-CPU stack with the same frames, so
                // the two are not summed together.
                if (off_cpu) leaf += OFF_CPU_FRAME_SUFFIX;
                stack.frames.push_back(std::move(leaf));
                // Has to be built before the stack is moved into the map on the next line.
                const std::string line = stack_line(stack);
                auto [it, added] = by_line.emplace(line, std::move(stack));
                if (added) it->second.count = 0;
                it->second.count += chain.period;
            }
        }
    }
    std::vector<FoldedStack> stacks;
    stacks.reserve(by_line.size());
    for (auto& [line, stack] : by_line) stacks.push_back(std::move(stack));
    return stacks;
}

// The count follows the last space of a line, as names may hold spaces themselves: "my
// app;main@app;read@libc 1200".
std::string folded_text(const std::vector<FoldedStack>& stacks) {
    std::string text;
    for (const FoldedStack& stack : stacks) {
        text += stack_line(stack);
        text += ' ';
        text += std::to_string(stack.count);
        text += '\n';
    }
    return text;
}

// Working byte by byte is enough once invalid UTF-8 is gone, because every byte of a multi-byte
// character is 0x80 or above. The cast to unsigned char below matters: where char is signed, those
// bytes would be negative and turn into spaces.
std::string xml_escape(std::string_view raw) {
    const std::string text = drop_invalid_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters are not allowed in XML text.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += ' ';
                else out += c;
        }
    }
    return out;
}

std::pair<std::string, std::string> split_frame(const std::string& frame) {
    const size_t at = frame.rfind('@');
    if (at == std::string::npos) return {frame, ""};
    return {frame.substr(0, at), frame.substr(at + 1)};
}

std::string count_with_unit(int64_t count, const std::string& unit) {
    if (unit == HotspotUnit::NANOSECONDS) {
        return fmt::format("{} ns ({} s)", count, format_fixed(static_cast<double>(count) / 1e9, 2));
    }
    return fmt::format("{} {}", count, unit);
}

// Finds or creates the child. The index holds positions in children, and the size taken before the
// push is the new child's position. Children are held by pointer, so a returned reference stays
// valid when the vector grows.
FlameNode& FlameNode::child(const std::string& child_name) {
    auto [it, added] = index.emplace(child_name, children.size());
    if (added) {
        children.push_back(std::make_unique<FlameNode>());
        children.back()->name = child_name;
    }
    return *children[it->second];
}

// Each stack's count goes to this node and to every frame on its path. On-CPU "p;f" with 3 and
// off-CPU "p;g" with 2 leave on 3 and off 2 both here and on p. A recursive function gets a
// separate node at each depth, so it is not counted twice in one node.
void FlameNode::add(const std::vector<FoldedStack>& stacks, bool other_run) {
    for (const FoldedStack& stack : stacks) {
        FlameNode* node = this;
        // Picks the counter by reference. The other run's stacks go to first whatever their type,
        // so they do not affect total() or the widths.
        auto count = [&](FlameNode& n) -> int64_t& { return other_run ? n.first : stack.off_cpu ? n.off : n.on; };
        count(*node) += stack.count;
        for (const std::string& frame : stack.frames) {
            node = &node->child(frame);
            count(*node) += stack.count;
        }
    }
}

std::vector<const FlameNode*> FlameNode::sorted_children() const {
    std::vector<const FlameNode*> order;
    order.reserve(children.size());
    for (const auto& c : children) order.push_back(c.get());
    // Sibling names are unique through the index, so sorting by name alone fully fixes the order.
    std::stable_sort(order.begin(), order.end(), [](const FlameNode* a, const FlameNode* b) { return a->name < b->name; });
    return order;
}

// The root starts at depth 0 and x 0. It fills the full width when total equals its own total.
void lay_out_frames(const FlameNode& root, int64_t total,
                    const std::function<void(const FlameNode&, int depth, double x, double w)>& visit) {
    lay_out(root, total, 0, 0.0, visit);
}

std::string flame_graph_page_svg(const FlameGraphPage& page) {
    int depth = 0;
    for (const FlameFrame& f : page.frames) depth = std::max(depth, f.depth);
    // One row more than the deepest depth, as the root is depth 0. A deepest depth of 3 ends the
    // frames at 96 + 4 * 17 = 164; two notes then add 12 + 32 and the bottom margin 24, for a
    // height of 232.
    const double frames_end = TOP + static_cast<double>(depth + 1) * FRAME_HEIGHT;
    const double notes_top = frames_end + (page.notes.empty() ? 0 : 12);
    const double height = notes_top + static_cast<double>(page.notes.size()) * NOTE_HEIGHT + BOTTOM;
    const double inner = WIDTH - 2 * SIDE;

    std::ostringstream svg;
    svg << R"svg(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)svg" << '\n'
        << fmt::format(R"svg(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{:.0f}" height="{:.0f}" )svg"
                       R"svg(viewBox="0 0 {:.0f} {:.0f}">)svg",
                       WIDTH, height, WIDTH, height)
        << '\n'
        << "<style>" << STYLE << "</style>\n"
        << fmt::format(R"svg(<rect x="0" y="0" width="{:.0f}" height="{:.0f}" fill="#f8f8f2"/>)svg", WIDTH, height) << '\n'
        << fmt::format(R"svg(<text id="title" x="{:.0f}" y="24" text-anchor="middle">{}</text>)svg", WIDTH / 2,
                       xml_escape(page.title))
        << '\n'
        << fmt::format(R"svg(<text x="{:.0f}" y="44" text-anchor="middle">{}</text>)svg", WIDTH / 2,
                       xml_escape(page.subtitle))
        << '\n'
        << R"svg(<text id="reset" class="off" x="10" y="24">Reset zoom</text>)svg" << '\n'
        << page.legend_svg << '\n'
        << fmt::format(R"svg(<foreignObject x="{:.0f}" y="50" width="320" height="28">)svg", WIDTH - 330)
        << R"svg(<input xmlns="http://www.w3.org/1999/xhtml" id="search" type="search" placeholder="Search functions" )svg"
        << R"svg(style="width:300px;font:12px Verdana,sans-serif;padding:2px 4px"/></foreignObject>)svg" << '\n'
        // Details of the frame under the pointer, and the search result,
        // right above the frames.
        << fmt::format(R"svg(<text id="details" x="{:.0f}" y="{:.0f}"> </text>)svg", SIDE, TOP - 8) << '\n'
        << fmt::format(R"svg(<text id="matched" x="{:.0f}" y="{:.0f}" text-anchor="end"> </text>)svg", WIDTH - SIDE,
                       TOP - 8)
        << '\n';
    // The frames must keep the order given: the script takes the first one as the root for "Reset
    // zoom". The shares are written with ten decimals, finer than the script's 1e-9 tolerance. The
    // rect is one pixel lower than its row, which leaves a gap between rows.
    for (const FlameFrame& f : page.frames) {
        const double x = SIDE + f.x * inner;
        const double w = f.w * inner;
        const double y = TOP + f.depth * FRAME_HEIGHT;
        svg << fmt::format(R"svg(<g class="f" data-x="{:.10f}" data-w="{:.10f}" data-d="{}" data-n="{}" data-i="{}">)svg",
                           f.x, f.w, f.depth, xml_escape(f.name), xml_escape(f.info))
            << "<title>" << xml_escape(f.info) << "</title>"
            << fmt::format(R"svg(<rect x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}" fill="{}" rx="2"/>)svg", x, y,
                           w, FRAME_HEIGHT - 1, f.color)
            << fmt::format(R"svg(<text x="{:.2f}" y="{:.2f}">)svg", x + 3, y + FRAME_HEIGHT - 5)
            << xml_escape(fitted_label(f.name, w)) << "</text></g>\n";
    }
    for (size_t i = 0; i < page.notes.size(); ++i) {
        svg << fmt::format(R"svg(<text class="note" x="{:.0f}" y="{:.0f}">)svg", SIDE,
                           notes_top + static_cast<double>(i + 1) * NOTE_HEIGHT - 4)
            << xml_escape(page.notes[i]) << "</text>\n";
    }
    svg << "<script type=\"text/ecmascript\"><![CDATA[" << SCRIPT << "]]></script>\n"
        << "</svg>\n";
    return svg.str();
}

// Builds the tree, then turns every node the layout visits into a frame with name, hover text and
// colour.
std::string flame_graph_svg(const std::vector<FoldedStack>& stacks, const std::string& subtitle,
                            const std::string& unit) {
    FlameNode root;
    root.add(stacks, false);
    FlameGraphPage page;
    page.title = "Hotspot flame graph";
    page.subtitle = subtitle;
    page.legend_svg =
        R"svg(<rect x="10" y="56" width="14" height="12" fill="rgb(230,120,20)"/><text x="28" y="66">on-CPU</text>)svg"
        R"svg(<rect x="90" y="56" width="14" height="12" fill="rgb(50,140,225)"/><text x="108" y="66">off-CPU (blocked)</text>)svg"
        R"svg(<text x="240" y="66">click a frame to zoom, hover for details</text>)svg";
    const int64_t total = root.total();
    lay_out_frames(root, total, [&](const FlameNode& node, int depth, double x, double w) {
        FlameFrame f;
        f.x = x;
        f.w = w;
        f.depth = depth;
        std::string module, type;
        if (depth == 0) {
            f.name = "all";
            type = "all samples";
            f.color = "rgb(190,190,190)";
        } else {
            // The suffix comes off before the name is split, or it would end up in the module. It
            // also keeps the colour hash the same for a function's on-CPU and off-CPU frames,
            // which stay separate nodes in the tree.
            std::string name = node.name;
            bool off_leaf = false;
            const std::string suffix = OFF_CPU_FRAME_SUFFIX;
            // The size test comes first because the subtraction in compare would wrap around for a
            // shorter name.
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                name.resize(name.size() - suffix.size());
                off_leaf = true;
            }
            // Depth 1 is the process's command, not "function@module", so an "@" in it must not
            // split it.
            if (depth == 1) {
                f.name = name;
                module = "process";
            } else {
                std::tie(f.name, module) = split_frame(name);
            }
            // A frame above both kinds of stacks shows its split: on 60 and off 40 give "on-cpu
            // 60.00% / off-cpu 40.00%", and the colour fraction below is 0.4.
            if (off_leaf || node.on == 0) type = HotSpotType::OFF_CPU;
            else if (node.off == 0) type = HotSpotType::ON_CPU;
            else type = HotSpotType::ON_CPU + " " + percent(node.on, node.total()) + " / " + HotSpotType::OFF_CPU + " " +
                        percent(node.off, node.total());
            const double off_fraction =
                off_leaf || node.total() <= 0 ? (off_leaf ? 1.0 : 0.0)
                                              : static_cast<double>(node.off) / static_cast<double>(node.total());
            f.color = frame_color(f.name, off_fraction);
        }
        f.info = f.name;
        if (!module.empty()) f.info += " | module: " + module;
        // The share is of the whole run, not of the caller. For a total of 1000 a frame may read
        // "read | module: libc.so | type: off-cpu | 250 cycles (25.00%)".
        f.info += " | type: " + type + " | " + count_with_unit(node.total(), unit) + " (" + percent(node.total(), total) +
                  ")";
        page.frames.push_back(std::move(f));
    });
    return flame_graph_page_svg(page);
}

std::optional<FlameGraphFiles> save_flame_graph(const ResultDocument& document,
                                                const std::optional<std::string>& output,
                                                const WriteCheckpoint& checkpoint) {
    const std::vector<FoldedStack> stacks = fold_hotspot_stacks(document.hotspot);
    // Also the result when there are records but none has a positive period.
    if (stacks.empty()) return std::nullopt;
    int64_t total = 0;
    for (const auto& s : stacks) total += s.count;
    // Taken once, so both file names carry the same time.
    const std::string time = utc8_file_time_text();
    const std::string subtitle = fmt::format("{} distinct stacks, total {} over {} intervals", stacks.size(),
                                             count_with_unit(total, document.hotspot_unit), document.hotspot.size());
    const std::string svg = flame_graph_svg(stacks, subtitle, document.hotspot_unit);
    const std::string folded = folded_text(stacks);
    // An empty std::function throws when called, and the checkpoint is empty by default, hence the
    // test.
    auto publish_check = [&checkpoint] {
        if (checkpoint) checkpoint();
    };
    FlameGraphFiles files;
    files.svg_path = write_file_atomically(
        output_file_path(output, time + "_flamegraph.svg"), 0600, [&](std::ostream& out) { out << svg; },
        ExistingFile::Keep, publish_check);
    // The SVG is already published here. If the folded file fails or its checkpoint throws, the
    // SVG is removed under the path it was really saved to.
    try {
        files.folded_path = write_file_atomically(
            output_file_path(output, time + "_hotspot.folded"), 0600, [&](std::ostream& out) { out << folded; },
            ExistingFile::Keep, publish_check);
    } catch (...) {
        // The two files go together.
        ::unlink(files.svg_path.c_str());
        // Passes the original exception on, so the caller can still tell an interrupt from a
        // failed write.
        throw;
    }
    return files;
}

}  // namespace ostprof::report
