// The flame graph files: the folded stacks of a small fixed record set, the
// frames the SVG draws for them (widths, nesting, on/off-CPU colours, escaped
// names, nothing fetched), and how both files are written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>

#include "report/flame_graph.h"
#include "support/capture.h"
#include "utils/platform_test_support.h"

namespace ostprof::report {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds one hotspot function with its call chains. Each chain lists the callers from the nearest
// outwards, followed by its period, so "caller" comes before "main" although main is the outer
// frame.
HotspotEntry entry(const std::string& command, const std::string& module, const std::string& function,
                   const std::string& type, std::vector<std::pair<std::vector<std::string>, int64_t>> chains) {
    HotspotEntry e;
    e.command = command;
    e.module = module;
    e.function = function;
    e.type = type;
    for (auto& [callers, period] : chains) e.chains.push_back(HotspotChain{callers, period});
    return e;
}

// The set covers the cases folding must handle: a stack that recurs in both intervals, a chain
// with period 0, an empty module, a command containing the separator ";" and a function without
// callers.
std::vector<HotspotRecord> records() {
    return {
        {"1.0", 1.0,
         {entry("app", "/bin/app", "work", "on-cpu",
                {{{"caller@/bin/app", "main@/bin/app"}, 30}, {{"main@/bin/app"}, 10}, {{"gone@/bin/app"}, 0}}),
          entry("app", "", "0x1000", "off-cpu", {{{"main@/bin/app"}, 5}}),
          entry("other;x", "/lib/m.so", "std::vector<int>::push_back", "on-cpu", {{{}, 7}})}},
        {"2.0", 2.0, {entry("app", "/bin/app", "work", "on-cpu", {{{"caller@/bin/app", "main@/bin/app"}, 20}})}},
    };
}

TEST(FlameGraph, FoldedStacksOfAFixedRecordSet) {
    // The command comes first and the callers are reversed, outermost first. The repeated stack is
    // summed over the intervals, 30 + 20 = 50, and the chain through "gone" vanishes with its
    // period of 0. An empty module reads UNKNOWN, and "other;x" becomes "other:x" because ";"
    // separates frames.
    EXPECT_EQ(folded_text(fold_hotspot_stacks(records())),
              "app;main@/bin/app;0x1000@UNKNOWN [off-cpu] 5\n"
              "app;main@/bin/app;caller@/bin/app;work@/bin/app 50\n"
              "app;main@/bin/app;work@/bin/app 10\n"
              "other:x;std::vector<int>::push_back@/lib/m.so 7\n");
    EXPECT_TRUE(fold_hotspot_stacks({}).empty());
    EXPECT_EQ(folded_text({}), "");
}

struct DrawnFrame {
    // Position and width are fractions of the whole graph, so the root has width 1.0. The depth
    // counts from 0 at the root.
    double x, w;
    int depth;
    std::string name, info, fill;
};

std::vector<DrawnFrame> drawn_frames(const std::string& svg) {
    // The pattern relies on the exact order of the attributes and on the rect following the title.
    // A frame drawn otherwise is skipped without an error, which is why the caller also checks the
    // number of frames.
    const std::regex frame(
        R"re(<g class="f" data-x="([0-9.]+)" data-w="([0-9.]+)" data-d="([0-9]+)" data-n="([^"]*)" data-i="([^"]*)">)re"
        R"re(<title>[^<]*</title><rect [^>]*fill="([^"]+)")re");
    std::vector<DrawnFrame> out;
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), frame); m != std::sregex_iterator(); ++m) {
        out.push_back({std::stod((*m)[1]), std::stod((*m)[2]), std::stoi((*m)[3]), (*m)[4], (*m)[5], (*m)[6]});
    }
    return out;
}

// Blue dominates the off-CPU colours, red the on-CPU ones.
bool bluish(const std::string& fill) {
    int r = 0, g = 0, b = 0;
    // A fill that is not written as rgb(r,g,b) counts as not blue.
    if (std::sscanf(fill.c_str(), "rgb(%d,%d,%d)", &r, &g, &b) != 3) return false;
    return b > r;
}

TEST(FlameGraph, TheSvgDrawsEveryStackNestedAndToScale) {
    const std::string svg = flame_graph_svg(fold_hotspot_stacks(records()), "sub");
    const std::vector<DrawnFrame> frames = drawn_frames(svg);
    // The depth is part of the key because "work" is drawn twice, at depth 4 under caller and at
    // depth 3 directly under main.
    std::map<std::string, DrawnFrame> by_key;
    for (const auto& f : frames) by_key[f.name + "/" + std::to_string(f.depth)] = f;
    ASSERT_EQ(frames.size(), 9u);  // all, 2 commands, main, 0x1000, caller, 2 x work, push_back
    // The sum of all folded stacks: 5 + 50 + 10 + 7. The widths below are shares of it, so app
    // takes 50 + 10 + 5 = 65 of 72.
    const double total = 72;
    const DrawnFrame& all = by_key.at("all/0");
    EXPECT_DOUBLE_EQ(all.w, 1.0);
    EXPECT_NEAR(by_key.at("app/1").w, 65 / total, 1e-9);
    EXPECT_NEAR(by_key.at("main/2").w, 65 / total, 1e-9);
    EXPECT_NEAR(by_key.at("work/4").w, 50 / total, 1e-9);  // under caller
    EXPECT_NEAR(by_key.at("work/3").w, 10 / total, 1e-9);  // called by main directly
    EXPECT_NEAR(by_key.at("0x1000/3").w, 5 / total, 1e-9);
    // A frame lies within its caller.
    const DrawnFrame& caller = by_key.at("caller/3");
    const DrawnFrame& work = by_key.at("work/4");
    // The small tolerance absorbs the rounding of coordinates that went through decimal text.
    EXPECT_GE(work.x, caller.x - 1e-9);
    EXPECT_LE(work.x + work.w, caller.x + caller.w + 1e-9);
    // Colours: off-CPU blue, on-CPU warm; hover text with module, type and share.
    EXPECT_TRUE(bluish(by_key.at("0x1000/3").fill));
    EXPECT_FALSE(bluish(work.fill));
    // The share is taken of the total, 5 / 72 = 6.94%.
    EXPECT_THAT(by_key.at("0x1000/3").info, HasSubstr("module: UNKNOWN | type: off-cpu | 5 cycles (6.94%)"));
    // Here the split is within the frame itself: of main's 65 cycles, 60 are on-CPU and 5 off-CPU,
    // giving 92.31% and 7.69%.
    EXPECT_THAT(by_key.at("main/2").info, HasSubstr("type: on-cpu 92.31% / off-cpu 7.69%"));
    // Names are escaped, the page fetches nothing and carries its script.
    EXPECT_THAT(svg, HasSubstr("data-n=\"std::vector&lt;int&gt;::push_back\""));
    EXPECT_THAT(svg, Not(HasSubstr("href")));
    EXPECT_THAT(svg, Not(HasSubstr("src=")));
    EXPECT_THAT(svg, HasSubstr("<script type=\"text/ecmascript\"><![CDATA["));
    EXPECT_THAT(svg, HasSubstr("id=\"search\""));
    const auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t p = svg.find(needle); p != std::string::npos; p = svg.find(needle, p + 1)) ++n;
        return n;
    };
    // Equal counts show that every group opened is also closed, so the frames form well-nested
    // markup.
    EXPECT_EQ(count("<g "), count("</g>"));
}

// The rect's top edge of every frame, by depth.
std::map<int, double> frame_tops(const std::string& svg) {
    const std::regex frame(R"re(data-d="([0-9]+)"[^>]*>(?:<title>[^<]*</title>)<rect x="[0-9.]+" y="([0-9.]+)")re");
    std::map<int, double> tops;
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), frame); m != std::sregex_iterator(); ++m) {
        // Keeps one value per depth, the last one found, which is enough for a graph with a single
        // stack.
        tops[std::stoi((*m)[1])] = std::stod((*m)[2]);
    }
    return tops;
}

TEST(FlameGraph, DeepStacksOpenOnTheRootAtTheTopWithTheTotalAndItsUnit) {
    // A 128-frame stack: the root and the wide frames come first on the page.
    std::vector<std::string> frames{"app"};
    // With "app" this makes 128 frames, and the root drawn above them gives the 129 depths
    // expected below.
    for (int i = 0; i < 127; ++i) frames.push_back("f" + std::to_string(i) + "@/bin/app");
    const std::string svg = flame_graph_svg({FoldedStack{frames, false, 2'500'000'000}}, "sub", "ns");
    const std::map<int, double> tops = frame_tops(svg);
    ASSERT_EQ(tops.size(), 129u);
    // SVG y coordinates grow downwards, so a small value means near the top of the page.
    EXPECT_LT(tops.at(0), 120.0);  // within the first screen
    for (const auto& [depth, top] : tops) {
        // The root has no caller to compare with. The map is sorted by depth, and at() throws if a
        // depth in between is absent.
        if (depth > 0) {
            EXPECT_GT(top, tops.at(depth - 1)) << "callee " << depth << " below its caller";
        }
    }
    // Nanoseconds are also shown in seconds, 2500000000 ns being 2.50 s, while cycles get no such
    // conversion.
    EXPECT_THAT(svg, HasSubstr("all samples | 2500000000 ns (2.50 s) (100.00%)"));
    EXPECT_EQ(count_with_unit(12345, "cycles"), "12345 cycles");

    platform_test::TempTree tree;
    ResultDocument doc;
    doc.hotspot = records();
    doc.hotspot_unit = "ns";
    const auto files = save_flame_graph(doc, tree.root().string());
    ASSERT_TRUE(files.has_value());
    // The unit of the document reaches the page: the total is again 72, and the two intervals are
    // the two records.
    EXPECT_THAT(ostprof::testing::read_file(files->svg_path), HasSubstr("total 72 ns (0.00 s) over 2 intervals"));
}

TEST(FlameGraph, BothFilesAreWrittenPrivatelyAndNeverReplaceEachOther) {
    platform_test::TempTree tree;
    ResultDocument doc;
    doc.hotspot = records();
    const auto first = save_flame_graph(doc, tree.root().string());
    ASSERT_TRUE(first.has_value());
    // The name carries the time down to the second, a four-digit year and five two-digit fields.
    EXPECT_THAT(first->svg_path, ::testing::MatchesRegex(".*/[0-9]{4}(_[0-9]{2}){5}_flamegraph\\.svg"));
    EXPECT_THAT(first->folded_path, ::testing::MatchesRegex(".*/[0-9]{4}(_[0-9]{2}){5}_hotspot\\.folded"));
    for (const auto& path : {first->svg_path, first->folded_path}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(ostprof::testing::read_file(first->folded_path), folded_text(fold_hotspot_stacks(doc.hotspot)));
    // Written again at once: new names, the first files untouched.
    const std::string before = ostprof::testing::read_file(first->svg_path);
    ResultDocument other;
    // The content differs from the first document, so overwriting the first file would change what
    // is read back from it.
    other.hotspot = {{"3.0", 3.0, {entry("b", "/bin/b", "g", "on-cpu", {{{}, 1}})}}};
    const auto second = save_flame_graph(other, tree.root().string());
    ASSERT_TRUE(second.has_value());
    // Two writes this close usually share the same second, so the time alone cannot keep the names
    // apart.
    EXPECT_NE(second->svg_path, first->svg_path);
    EXPECT_EQ(ostprof::testing::read_file(first->svg_path), before);

    // Without hotspot samples nothing is written.
    platform_test::TempTree empty_dir;
    ResultDocument none;
    // A sample with period 0 folds to nothing, so this document counts as having no samples, just
    // like the empty one.
    none.hotspot = {{"1.0", 1.0, {entry("a", "m", "f", "on-cpu", {{{}, 0}})}}};
    EXPECT_FALSE(save_flame_graph(none, empty_dir.root().string()).has_value());
    EXPECT_FALSE(save_flame_graph(ResultDocument{}, empty_dir.root().string()).has_value());
    EXPECT_TRUE(fs::is_empty(empty_dir.root()));

    // An interrupt before publishing leaves neither file.
    EXPECT_THROW(save_flame_graph(doc, empty_dir.root().string(), [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    // The directory was still empty before this call, and doc does have samples, so any file found
    // now would come from the interrupted save.
    EXPECT_TRUE(fs::is_empty(empty_dir.root()));
}

}  // namespace
}  // namespace ostprof::report
