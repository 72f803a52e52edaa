// The differential flame graph of two small folded inputs whose changes are
// known: the folded counts of both runs, each frame's colour by the change
// of its share (red grew, blue shrank, grey unchanged, deeper for larger
// changes on one scale), the hover texts, the frames only in the first run,
// and the two files written beside the workbook.
#include "different/diff_flame_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "support/capture.h"
#include "utils/platform_test_support.h"

namespace ostprof::different {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using report::FoldedStack;

FoldedStack stack(std::vector<std::string> frames, int64_t count, bool off_cpu = false) {
    return FoldedStack{std::move(frames), off_cpu, count};
}

// Before: 80 % in heavy, 20 % in light, and 10 more in a function that goes
// away (total 110). After: light took 20 points from heavy, gone is gone,
// and a new function appeared (total 200).
const std::vector<FoldedStack> kBefore = {
    stack({"app", "main@/bin/app", "heavy@/bin/app"}, 80),
    stack({"app", "main@/bin/app", "light@/bin/app"}, 20),
    stack({"app", "main@/bin/app", "gone@/bin/app"}, 10),
};
const std::vector<FoldedStack> kAfter = {
    stack({"app", "main@/bin/app", "heavy@/bin/app"}, 100),
    stack({"app", "main@/bin/app", "light@/bin/app"}, 80),
    stack({"app", "main@/bin/app", "fresh@/bin/app"}, 20),
};

struct Rgb {
    int r, g, b;
};
Rgb rgb(const std::string& fill) {
    Rgb c{};
    EXPECT_EQ(std::sscanf(fill.c_str(), "rgb(%d,%d,%d)", &c.r, &c.g, &c.b), 3) << fill;
    return c;
}

TEST(DiffFlameGraph, FoldedFileHasBothCountsAndAddsUpToEachRunsTotal) {
    const auto merged = merge_folded_stacks(kBefore, kAfter);
    EXPECT_EQ(diff_folded_text(merged),
              "app;main@/bin/app;fresh@/bin/app 0 20\n"
              "app;main@/bin/app;gone@/bin/app 10 0\n"
              "app;main@/bin/app;heavy@/bin/app 80 100\n"
              "app;main@/bin/app;light@/bin/app 20 80\n");
    int64_t before = 0, after = 0;
    for (const auto& s : merged) before += s.before, after += s.after;
    EXPECT_EQ(before, 110);
    EXPECT_EQ(after, 200);
    // Off-CPU stacks stay apart from the on-CPU stack of the same frames.
    const auto typed = merge_folded_stacks({stack({"a", "f@m"}, 1)}, {stack({"a", "f@m [off-cpu]"}, 2, true)});
    EXPECT_EQ(diff_folded_text(typed), "a;f@m 1 0\na;f@m [off-cpu] 0 2\n");
}

TEST(DiffFlameGraph, FramesAreColouredByTheChangeOfTheirShare) {
    const DiffRuns runs{&kBefore, &kAfter, "cycles", "ns"};
    const report::FlameGraphPage page = diff_flame_graph_page(runs);
    std::map<std::string, report::FlameFrame> by_name;
    for (const auto& f : page.frames) by_name[f.name] = f;
    ASSERT_EQ(page.frames.size(), 6u);  // all, app, main, fresh, heavy, light: the second run's shape
    EXPECT_FALSE(by_name.count("gone"));
    // Widths follow the second run.
    EXPECT_DOUBLE_EQ(by_name.at("heavy").w, 0.5);
    EXPECT_DOUBLE_EQ(by_name.at("light").w, 0.4);
    // Shares: heavy 72.73 % -> 50 % (-22.73), light 18.18 % -> 40 % (+21.82),
    // fresh 0 -> 10 % (+10); main and app hold everything in both runs (0).
    EXPECT_THAT(by_name.at("heavy").info,
                HasSubstr("heavy | module: /bin/app | before 72.73% | after 50.00% | change -22.73 pts"));
    EXPECT_THAT(by_name.at("light").info, HasSubstr("before 18.18% | after 40.00% | change +21.82 pts"));
    EXPECT_THAT(by_name.at("fresh").info, HasSubstr("before 0.00% | after 10.00% | change +10.00 pts"));
    // The largest change (heavy) has the full blue; light, nearly as large,
    // is the reddest frame; fresh a paler red, main unchanged grey.
    const Rgb heavy = rgb(by_name.at("heavy").color), light = rgb(by_name.at("light").color);
    const Rgb fresh = rgb(by_name.at("fresh").color);
    EXPECT_EQ(by_name.at("heavy").color, change_color(-1, 1));
    EXPECT_GT(heavy.b, heavy.r);
    EXPECT_GT(light.r, light.b);
    for (const auto& [name, frame] : by_name) {
        if (name == "all" || name == "light") continue;
        const Rgb c = rgb(frame.color);
        EXPECT_FALSE(c.r > c.b && c.g <= light.g) << name << " is as red as light";
    }
    EXPECT_LT(light.g, fresh.g);
    EXPECT_EQ(by_name.at("main").color, change_color(0, 1));
    EXPECT_THAT(by_name.at("main").info, HasSubstr("before 100.00% | after 100.00% | change 0.00 pts"));
    // The frame only in the first run is listed with its share, never lost.
    ASSERT_EQ(page.notes.size(), 2u);
    EXPECT_THAT(page.notes[0], HasSubstr("Only in the first run (1 stacks"));
    EXPECT_EQ(page.notes[1], "-9.09 pts (9.09%)  app;main@/bin/app;gone@/bin/app");
    // Totals with their units.
    EXPECT_THAT(page.subtitle, HasSubstr("total 200 ns (0.00 s)"));
    EXPECT_THAT(page.subtitle, HasSubstr("total 110 cycles"));
}

TEST(DiffFlameGraph, ColourScale) {
    struct Case {
        double points, scale;
        const char* color;
    };
    const Case cases[] = {
        {0, 5, "rgb(232,232,232)"},    // unchanged: grey
        {5, 5, "rgb(215,25,28)"},      // the largest growth: full red
        {-5, 5, "rgb(30,90,215)"},     // the largest shrink: full blue
        {2.5, 5, "rgb(224,129,130)"},  // half way
        {9, 5, "rgb(215,25,28)"},      // beyond the scale: full
        {3, 0, "rgb(232,232,232)"},    // no scale: nothing changed anywhere
    };
    for (const auto& c : cases) EXPECT_EQ(change_color(c.points, c.scale), c.color) << c.points << " of " << c.scale;
}

TEST(DiffFlameGraph, FilesAreWrittenBesideTheWorkbookAndNeverReplaced) {
    platform_test::TempTree tree;
    const std::string base = (tree.root() / "2026_01_02_03_04_05_diff").string();
    const DiffRuns runs{&kBefore, &kAfter};
    const auto files = save_diff_flame_graph(runs, base);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->svg_path, base + "_flamegraph.svg");
    EXPECT_EQ(files->folded_path, base + "_hotspot.folded");
    for (const auto& path : {files->svg_path, files->folded_path}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(ostprof::testing::read_file(files->folded_path), diff_folded_text(merge_folded_stacks(kBefore, kAfter)));
    const std::string svg = ostprof::testing::read_file(files->svg_path);
    EXPECT_THAT(svg, HasSubstr("Differential flame graph"));
    EXPECT_THAT(svg, HasSubstr("id=\"search\""));
    EXPECT_THAT(svg, HasSubstr("gone@/bin/app"));
    const auto again = save_diff_flame_graph(runs, base);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->svg_path, files->svg_path);
    EXPECT_EQ(ostprof::testing::read_file(files->svg_path), svg);
    // Without samples in either run nothing is written.
    const std::vector<FoldedStack> none;
    platform_test::TempTree empty;
    EXPECT_FALSE(save_diff_flame_graph(DiffRuns{&none, &kAfter}, (empty.root() / "x_diff").string()));
    EXPECT_FALSE(save_diff_flame_graph(DiffRuns{&kBefore, &none}, (empty.root() / "x_diff").string()));
    EXPECT_TRUE(fs::is_empty(empty.root()));
}

}  // namespace
}  // namespace ostprof::different
