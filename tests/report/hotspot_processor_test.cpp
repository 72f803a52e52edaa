// The hotspot report's processing: which functions are selected per
// interval and over the run, the caller trees and the terminal section, the
// timeline and summary tables of the workbook, and the counts for diff.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/command_options.h"
#include "report/hotspot_processor.h"
#include "report/result_document.h"

namespace ostprof::report {
namespace {

// A record of `function` in module "m" with its stacks (callers, count).
HotspotEntry entry(const std::string& function, std::vector<std::pair<std::vector<std::string>, int64_t>> stacks,
                   const std::string& type = "on-cpu", int64_t pid = 1, const std::string& module = "m") {
    HotspotEntry e;
    e.pid = pid;
    e.tid = pid;
    e.command = "app";
    e.module = module;
    e.function = function;
    e.type = type;
    // Callers run from the nearest to the outermost, so main@m stands last. Only the chains are
    // given counts here; a record's total is the sum over them.
    for (auto& [callers, count] : stacks) e.chains.push_back(HotspotChain{callers, count});
    return e;
}

// With a single stack, the count of the record and that of its stack are the same number.
HotspotEntry flat(const std::string& function, int64_t count, const std::string& type = "on-cpu") {
    return entry(function, {{{"main@m"}, count}}, type);
}

// The result points into the caller's vector, so that vector must be a named object that outlives
// the processor and is not resized meanwhile. Passing a temporary would leave dangling pointers.
std::vector<const HotspotInterval*> pointers(const std::vector<HotspotInterval>& intervals) {
    std::vector<const HotspotInterval*> out;
    for (const auto& i : intervals) out.push_back(&i);
    return out;
}

// Leaves out the module, so tests in which the module matters compare the whole key or the label
// instead.
std::string name_of(const HotspotKey& key) {
    return key.function_name + (key.function_type == "off-cpu" ? "/off" : "");
}

// Drops the counts but keeps the order of selected_functions, so comparing the names also checks
// the ranking.
std::vector<std::string> selected(const HotspotProcessor& p, size_t interval) {
    std::vector<std::string> out;
    for (const auto& [key, count] : p.selected_functions(interval)) out.push_back(name_of(key));
    return out;
}

std::vector<std::string> top(const HotspotProcessor& p) {
    std::vector<std::string> out;
    for (const auto& f : p.top_functions()) out.push_back(name_of(f.key));
    return out;
}

// An empty inner list in selected means that nothing passes in that interval; the interval still
// needs its entry, as the list's length is compared with interval_count().
struct SelectionCase {
    const char* title;
    std::vector<HotspotInterval> intervals;
    std::vector<std::vector<std::string>> selected;  // per interval, largest first
    std::vector<std::string> top;
};

// Eleven functions of 20, 19, ..., 10 in one interval.
HotspotInterval eleven() {
    HotspotInterval i;
    // The total is 165, so even the smallest count, 10, is about 6 % of it. f10 is therefore left
    // out by the limit of ten and not by the 2 % threshold.
    for (int k = 0; k < 11; ++k) i.push_back(flat("f" + std::to_string(k), 20 - k));
    return i;
}

// Sixty functions of 1 each: none above 2 % of the interval.
HotspotInterval many_small() {
    HotspotInterval i;
    // Each is 1 of 60, about 1.67 %. With 50 functions or fewer the share would reach 2 %, and
    // below 50 they would all pass.
    for (int k = 0; k < 60; ++k) i.push_back(flat("s" + std::to_string(k), 1));
    return i;
}

TEST(HotspotProcessor, SelectionPerIntervalAndOverTheRun) {
    std::vector<std::string> first_ten;
    for (int k = 0; k < 10; ++k) first_ten.push_back("f" + std::to_string(k));
    // Over both intervals f10 has 10 + 100 = 110 and f0 has 20 + 1 = 21, followed by f1 with 19
    // down to f8 with 12. f9, with 11, is the one that drops out of the ten.
    std::vector<std::string> with_eleventh = {"f10"};
    for (int k = 0; k < 9; ++k) with_eleventh.push_back("f" + std::to_string(k));
    // The threshold applies per interval and is strict: 2 of 100 fails, 21 of 1000 passes. The
    // run's list has no threshold, which is why "two" and "tiny" still appear in it. In the merge
    // case each "shared" record alone is exactly 2 % and would fail; together they are 4 %. In the
    // case of equal counts, a (5 + 1) ties with c (6) over the run and leads because it was seen
    // first.
    const SelectionCase cases[] = {
        {"exactly 2 % of the interval is not selected", {{flat("big", 98), flat("two", 2)}}, {{"big"}}, {"big", "two"}},
        {"a little more than 2 % is", {{flat("big", 979), flat("more", 21)}}, {{"big", "more"}}, {"big", "more"}},
        {"the count is of the whole record: stacks add up",
         {{flat("big", 95), entry("split", {{{"a@m"}, 2}, {{"b@m"}, 3}})}},
         {{"big", "split"}},
         {"big", "split"}},
        {"records of other processes with the same function merge",
         {{flat("big", 96), entry("shared", {{{"main@m"}, 2}}, "on-cpu", 1),
           entry("shared", {{{"main@m"}, 2}}, "on-cpu", 2)}},
         {{"big", "shared"}},
         {"big", "shared"}},
        {"only ten of eleven selected, the eleventh can still lead the run",
         {eleven(), {flat("f10", 100), flat("f0", 1)}},
         {first_ten, {"f10"}},
         with_eleventh},
        {"equal counts keep the order first seen",
         {{flat("b", 5), flat("a", 5), flat("c", 6)}, {flat("a", 1)}},
         {{"c", "b", "a"}, {"a"}},
         {"a", "c", "b"}},
        {"the same function on and off the CPU is two functions",
         {{flat("wait", 30, "off-cpu"), flat("wait", 20), flat("tiny", 1)}},
         {{"wait/off", "wait"}},
         {"wait/off", "wait", "tiny"}},
        {"an interval where nothing passes 2 %",
         {{flat("a", 60), flat("b", 40)}, many_small()},
         {{"a", "b"}, {}},
         {"a", "b", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        HotspotProcessor p(pointers(c.intervals), 80);
        // Must be an ASSERT, since the loop below uses the expected length to index the
        // processor's intervals.
        ASSERT_EQ(p.interval_count(), c.selected.size());
        for (size_t i = 0; i < c.selected.size(); ++i) EXPECT_EQ(selected(p, i), c.selected[i]) << "interval " << i;
        EXPECT_EQ(top(p), c.top);
    }
}

// Nine columns are the width of "(75.00%) " in the terminal section, so the callers line up under
// the function name.
const std::string I0(9, ' ');  // the tree's first indent

std::string tree_of(const std::vector<std::pair<std::vector<std::string>, int64_t>>& stacks) {
    // f is the only record, so the grand total behind the branch percentages is simply the sum of
    // the given stacks.
    const std::vector<HotspotInterval> intervals = {{entry("f", stacks)}};
    HotspotProcessor p(pointers(intervals), 80);
    return p.caller_tree_text(0);
}

// 120 characters, all different around the cut.
std::string long_name(char first) {
    std::string name(1, first);
    // Neighbouring characters differ, so a cut that is off by one changes the text. Two names made
    // this way differ only in their first character, and being ASCII they have as many bytes as
    // characters.
    for (int i = 1; i < 120; ++i) name += static_cast<char>('a' + i % 26);
    return name;
}

TEST(HotspotProcessor, CallerTrees) {
    // An unbranched chain is a plain column of labels, closed by a line of
    // blanks.
    EXPECT_EQ(tree_of({{{"a@m", "b@m", "c@m"}, 10}}), I0 + "a@m\n" + I0 + "b@m\n" + I0 + "c@m\n" + I0 + "\n");

    // Stacks that split at the first caller: branches by the number of
    // stacks through them (b has two), each with its share of the grand
    // total; below the last branch the bar is not continued.
    const std::string I1 = I0 + "\u2502   " + std::string(9, ' ');
    // Thirteen columns are four for the branch mark and its space plus nine for the percentage,
    // which puts the next level under the label. I1 has the same width but keeps the bar, because
    // another branch follows below it.
    const std::string I2 = I0 + std::string(13, ' ');
    // The total is 40. b has 5 + 5 = 10, or 25 %, and comes before a with 75 % because two stacks
    // pass through it and only one through a. x and y are 5 of 40 each, so 12.5 % and not half of
    // b.
    EXPECT_EQ(tree_of({{{"a@m", "main@m"}, 30}, {{"b@m", "x@m"}, 5}, {{"b@m", "y@m"}, 5}}),
              I0 + "\u2502   \n" +
              I0 + "\u251c\u2500\u2500 (25.00%) b@m\n" +
              I1 + "\u2502   \n" +
              I1 + "\u251c\u2500\u2500 (12.50%) x@m\n" +
              I1 + "\u2502   " + std::string(9, ' ') + "\n" +
              I1 + "\u2514\u2500\u2500 (12.50%) y@m\n" +
              I1 + std::string(13, ' ') + "\n" +
              I0 + "\u2514\u2500\u2500 (75.00%) a@m\n" +
              I2 + "main@m\n" +
              I2 + "\n");

    // Long labels: 39 + "..." + 38 characters on an unbranched line, 24 +
    // "..." + 23 at a branch.
    const std::string one = long_name('p');
    const std::string two = long_name('q');
    // 39 + 3 + 38 makes 80, the width given to the processor; at a branch 24 + 3 + 23 makes 50.
    EXPECT_EQ(tree_of({{{one}, 1}}), I0 + one.substr(0, 39) + "..." + one.substr(120 - 38) + "\n" + I0 + "\n");
    // The names differ in their first character, so the tree splits at the root into 1 of 4 and 3
    // of 4.
    const std::string branched = tree_of({{{one}, 1}, {{two}, 3}});
    EXPECT_NE(branched.find("\u251c\u2500\u2500 (25.00%) " + one.substr(0, 24) + "..." + one.substr(120 - 23) + "\n"),
              std::string::npos)
        << branched;
    EXPECT_NE(branched.find("\u2514\u2500\u2500 (75.00%) " + two.substr(0, 24) + "..." + two.substr(120 - 23) + "\n"),
              std::string::npos)
        << branched;

    // A function sampled without callers prints only the closing line.
    EXPECT_EQ(tree_of({{{}, 4}}), I0 + "\n");
}

TEST(HotspotProcessor, TruncateMiddle) {
    const std::string name = long_name('r');
    // The three dots leave 47 of the 50 characters, and the odd one goes to the front: 24 and 23.
    // The tail starts at 120 - 23 = 97.
    EXPECT_EQ(HotspotProcessor::truncate_middle(name, 50), name.substr(0, 24) + "..." + name.substr(97));
    EXPECT_EQ(HotspotProcessor::truncate_middle(name, 80), name.substr(0, 39) + "..." + name.substr(82));
    // A name exactly as long as the limit is returned whole.
    EXPECT_EQ(HotspotProcessor::truncate_middle(name.substr(0, 50), 50), name.substr(0, 50));
    // Characters, not bytes: a name of 60 two-byte characters.
    std::string wide;
    // In UTF-8 this is 120 bytes for 60 characters. Counting bytes would keep only twelve letters
    // at the front and, with 23 bytes at the back, cut one letter in half.
    for (int i = 0; i < 60; ++i) wide += "\u00e9";
    const std::string cut = HotspotProcessor::truncate_middle(wide, 50);
    std::string expected;
    for (int i = 0; i < 24; ++i) expected += "\u00e9";
    expected += "...";
    for (int i = 0; i < 23; ++i) expected += "\u00e9";
    EXPECT_EQ(cut, expected);
}

TEST(HotspotProcessor, TerminalSection) {
    // The counts are 300 and 100 of 400, which gives the 75 % and 25 % below. The second name is
    // too long for its column, so this also checks the cut to 50 characters inside the table.
    const std::vector<HotspotInterval> intervals = {
        {entry("work", {{{"caller@m", "main@m"}, 300}}, "on-cpu", 1, "/bin/app"),
         entry(long_name('w'), {{{"main@m"}, 100}}, "off-cpu", 1, "/lib/libc.so.6")}};
    HotspotProcessor p(pointers(intervals), 80);
    std::ostringstream out;
    p.print_summary_report(out, CommandOptions(std::vector<std::string>{"collect", "-d", "10"}));
    const std::string rule(137, '-');
    // After the nine columns of the percentage come the name and the module, padded to 50 each,
    // the type, padded to 15, and the cycles, right-aligned in 15, with one blank between columns.
    // For example, "work" is followed by 46 blanks.
    const std::string expected =
        std::string(29, '=') + "Hotspot" + std::string(30, '=') + "\n" +
        "Hotspot Summary Data (System wide)\n" + rule + "\n" +
        "percent  function name" + std::string(37, ' ') + " module name" + std::string(39, ' ') + " type" +
        std::string(11, ' ') + " " + std::string(9, ' ') + "cycles\n" + rule + "\n" +
        "(75.00%) work" + std::string(46, ' ') + " /bin/app" + std::string(42, ' ') + " on-cpu" + std::string(9, ' ') +
        " " + std::string(12, ' ') + "300\n" +
        I0 + "caller@m\n" + I0 + "main@m\n" + I0 + "\n" +
        "(25.00%) " + long_name('w').substr(0, 24) + "..." + long_name('w').substr(97) + " /lib/libc.so.6" +
        std::string(36, ' ') + " off-cpu" + std::string(8, ' ') + " " + std::string(12, ' ') + "100\n" +
        I0 + "main@m\n" + I0 + "\n";
    EXPECT_EQ(out.str(), expected);

    // Nothing at all without counts.
    const std::vector<HotspotInterval> empty = {{entry("zero", {{{"main@m"}, 0}})}};
    // The record exists but the total is 0, so there is nothing to take a share of, and even the
    // heading is left out.
    std::ostringstream none;
    HotspotProcessor(pointers(empty), 80).print_summary_report(none, CommandOptions(std::vector<std::string>{}));
    EXPECT_EQ(none.str(), "");
}

// Lets the expected tables mix text, whole numbers and fractions in one brace list; a bare Value()
// stands for an empty cell.
Row row(std::initializer_list<Value> values) { return Row(values); }

TEST(HotspotProcessor, TimelineAndSummaryTables) {
    HotspotInterval quiet;  // nothing above 2 %
    for (int k = 0; k < 60; ++k) quiet.push_back(flat("s" + std::to_string(k), 1));
    // The interval totals are 100, 60 and 100, so 260 over the run. In the third interval g is
    // listed before f with an equal count, which tests the order of ties.
    const std::vector<HotspotInterval> intervals = {
        {entry("f", {{{"main@m"}, 60}}), entry("g", {{{"x@m", "main@m"}, 20}, {{"y@m"}, 10}}),
         flat("w", 10, "off-cpu")},
        quiet,
        {entry("g", {{{"x@m", "main@m"}, 50}}), entry("f", {{{"main@m"}, 50}})},
    };
    HotspotProcessor p(pointers(intervals), 80);
    // The values and the times are matched to the intervals by position, one of each per interval.
    const HotspotExcelData data = p.process2excel({1.0, 2.0, 3.0}, {"t0", "t1", "t2"});
    ASSERT_TRUE(data.timeline.has_value());
    // There is one column for each function selected in some interval, in the order first
    // selected, so g leading the third interval does not move it. The quiet interval keeps its
    // row, filled with zeros, and adds no columns.
    const Table expected_functions = {
        row({"interval", "time", "f@m", "g@m", "w@m"}),
        row({1.0, "t0", 0.6, 0.3, 0.1}),
        row({2.0, "t1", 0, 0, 0}),
        row({3.0, "t2", 0.5, 0.5, 0}),
        row({Value(), "function type", "on-cpu", "on-cpu", "off-cpu"}),
    };
    EXPECT_EQ(data.timeline->function_table, expected_functions);
    // The stack percent is a share of the function, not of the interval: 20 of g's 30 is 0.6667,
    // rounded to four places. The quiet interval has no rows here, so the time jumps from t0 to
    // t2.
    const Table expected_stacks = {
        row({"interval", "time", "percentage", "function name", "type", "cycles", "call stack", "stack percent"}),
        row({1.0, "t0", 0.6, "f@m", "on-cpu", int64_t{60}, "main@m", 1.0}),
        row({1.0, "t0", 0.3, "g@m", "on-cpu", int64_t{30}, "x@m\nmain@m", 0.6667}),
        row({1.0, "t0", 0.3, "g@m", "on-cpu", int64_t{30}, "y@m", 0.3333}),
        row({1.0, "t0", 0.1, "w@m", "off-cpu", int64_t{10}, "main@m", 1.0}),
        row({3.0, "t2", 0.5, "g@m", "on-cpu", int64_t{50}, "x@m\nmain@m", 1.0}),
        row({3.0, "t2", 0.5, "f@m", "on-cpu", int64_t{50}, "main@m", 1.0}),
    };
    EXPECT_EQ(data.timeline->callstack_table, expected_stacks);
    // There is one key per data row and none for the header, so key 3 belongs to table row 4, the
    // one for w.
    ASSERT_EQ(data.timeline->callstack_keys.size(), 6u);
    EXPECT_EQ(data.timeline->callstack_keys[3], (HotspotKey{"m", "w", "off-cpu"}));

    // The summary: the ten largest of the run with every stack of the run.
    ASSERT_TRUE(data.summary.has_value());
    // f, g and w are followed by seven of the sixty small functions, which make up the ten
    // although none of them passes the threshold.
    ASSERT_EQ(data.summary->size(), 10u);
    const HotspotSummaryEntry& f = data.summary->at(0);
    EXPECT_EQ(f.key, (HotspotKey{"m", "f", "on-cpu"}));
    EXPECT_EQ(f.count, 110);
    // f has 60 + 50 = 110. The divisor is the total of the whole run, including the 60 counts of
    // the quiet interval.
    EXPECT_DOUBLE_EQ(f.share, 110.0 / 260.0);
    const HotspotSummaryEntry& g = data.summary->at(1);
    EXPECT_EQ(g.count, 80);
    // Equal stacks from different intervals are added up: 20 + 50 = 70 for the first, while the
    // second occurs once with 10.
    EXPECT_EQ(g.stack_texts, (std::vector<std::string>{"x@m\nmain@m", "y@m"}));
    EXPECT_EQ(g.stack_counts, (std::vector<int64_t>{70, 10}));
    EXPECT_EQ(data.summary->at(2).key.function_name, "w");
    EXPECT_EQ(data.summary->at(3).key.function_name, "s0");

    // Records without counts: no workbook data at all.
    const std::vector<HotspotInterval> zero = {{entry("z", {{{"main@m"}, 0}})}};
    // With a total of zero both parts stay empty, so a caller has to test them before use.
    const HotspotExcelData nothing = HotspotProcessor(pointers(zero), 80).process2excel({1.0}, {"t"});
    EXPECT_FALSE(nothing.timeline.has_value());
    EXPECT_FALSE(nothing.summary.has_value());
}

TEST(HotspotProcessor, DiffCountsAddBothTypesUnderOneLabel) {
    const std::vector<HotspotInterval> intervals = {
        {flat("wait", 30, "off-cpu"), flat("work", 50), flat("wait", 20)},
        {flat("wait", 5), entry("work", {{{"main@m"}, 1}}, "on-cpu", 1, "other")},
    };
    const HotspotFunctionCounts counts = HotspotProcessor(pointers(intervals), 80).diff_interface();
    // wait@m adds 30 off the CPU to 20 and 5 on it, although the selection treats the two types as
    // separate functions. The module is part of the label, so the work in "other" is counted apart
    // from that in "m".
    EXPECT_EQ(counts.counts, (std::vector<std::pair<std::string, int64_t>>{
                                 {"wait@m", 55}, {"work@m", 50}, {"work@other", 1}}));
    EXPECT_EQ(counts.total, 106);
    EXPECT_EQ(counts.count_of("wait@m"), 55);
    // An unknown label counts as 0, so a function found in only one of two results can be looked
    // up in both.
    EXPECT_EQ(counts.count_of("none@m"), 0);
}

TEST(HotSpotProcessor, ExtractsIntervalsAndTimesFromAResult) {
    ResultDocument doc;
    doc.command = {"collect", "-i", "0.5"};
    // A result without hotspot samples gives no series at all, not an empty one.
    EXPECT_FALSE(HotSpotProcessor::process_hotspot_data(doc, CommandOptions(doc)).has_value());
    doc.hotspot.push_back({"1765633722.25", 1765633722.25, {flat("a", 1)}});
    doc.hotspot.push_back({"1765633722.75", 1765633722.75, {flat("b", 1)}});
    const auto series = HotSpotProcessor::process_hotspot_data(doc, CommandOptions(doc));
    ASSERT_TRUE(series.has_value());
    // The intervals are multiples of the command's -i value, starting at one whole interval: 1 x
    // 0.5, then 2 x 0.5.
    EXPECT_EQ(series->intervals, (std::vector<double>{0.5, 1.0}));
    // The fraction is cut to one digit, not rounded: .75 becomes .7. The clock time is eight hours
    // ahead of UTC, where these stamps fall at 13:48:42.
    EXPECT_EQ(series->times, (std::vector<std::string>{"2025-12-13 21:48:42.2", "2025-12-13 21:48:42.7"}));
    ASSERT_EQ(series->records.size(), 2u);
    // Compares addresses: the series refers to the entries inside doc and does not copy them. The
    // document must outlive the series, and adding to doc.hotspot afterwards could move the
    // entries and leave the pointers dangling.
    EXPECT_EQ(series->records[1], &doc.hotspot[1].entries);
}

}  // namespace
}  // namespace ostprof::report
