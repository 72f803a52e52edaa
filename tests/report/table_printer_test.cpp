/*
 * Compares rendered tables, titles and whole reports with literal text. The first tests pass
 * render_table an explicit terminal width, so their layout does not depend on the environment. The
 * print_table and get_terminal_min_width tests set COLUMNS instead and unset it before they end,
 * because the environment is shared by the whole test process. The LogPrinter tests send one
 * hand-made summary through generate_report at 80 and 200 columns, where the same single-row table
 * can switch between a vertical and a horizontal layout. For the vertical one, vertical_block
 * builds the expected text without calling the table printer.
 */
#include "report/table_printer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "report/command_options.h"
#include "report/value_printer.h"
#include "utils/define_constant.h"
#include "utils/text.h"

namespace ostprof::report {
namespace {

std::string dashes(size_t n) { return std::string(n, '-'); }

// Alignment is chosen per cell, not per column: in column b the 3 is padded on the left, while z
// below it is padded on the right. Headers are centred, and an odd spare blank goes to the right,
// so a in its column of 4 gets one blank before it and two after.
TEST(TablePrinter, AlignsDigitRunsRightAndEverythingElseLeft) {
    std::string text = TablePrinter::render_table(
        {"name", "a", "b"}, {{"x", 12.5, 3}, {"y", -1.5, 1e-05}, {"N/A", "N/A", "z"}}, std::nullopt, 80);
    EXPECT_EQ(text,
              "+------+------+-------+\n"
              "| name |  a   |   b   |\n"
              "+------+------+-------+\n"
              "| x    | 12.5 |     3 |\n"
              "| y    | -1.5 | 1e-05 |\n"
              "| N/A  | N/A  | z     |\n"
              "+------+------+-------+\n");
}

TEST(TablePrinter, WrapsLongTextIntoPaddedLinesWithRowBorders) {
    const std::string long_text(60, 'a');
    // An 80-column terminal gives a wrap width of 26, so the 60 letters become lines of 26, 26 and
    // 8. The last line is padded to 26 and the id cell stays blank on continuation lines. Because
    // a cell has wrapped, a border follows each row, which keeps continuation lines apart from the
    // next row.
    std::string text = TablePrinter::render_table({"id", "text"}, {{1, long_text}, {2, "short"}}, std::nullopt, 80);
    const std::string border = "+----+-" + dashes(26) + "-+\n";
    const std::string expected = border + "| id | " + std::string(11, ' ') + "text" + std::string(11, ' ') + " |\n" +
                                 border + "|  1 | " + std::string(26, 'a') + " |\n" + "|    | " +
                                 std::string(26, 'a') + " |\n" + "|    | " + std::string(8, 'a') +
                                 std::string(18, ' ') + " |\n" + border + "|  2 | short" + std::string(21, ' ') +
                                 " |\n" + border;
    EXPECT_EQ(text, expected);
}

TEST(TablePrinter, NumbersAreNeverWrapped) {
    // A long number stays on one line and does not turn on row borders.
    std::string text =
        TablePrinter::render_table({"v"}, {{123456789012345678.0}, {1}}, std::nullopt, 30);  // wrap width 10
    // The first value prints as 22 characters, well over the wrap width of 10, and widens the
    // column instead of being split. The border has 24 dashes because each cell has one blank on
    // both sides.
    EXPECT_EQ(text,
              "+------------------------+\n"
              "|           v            |\n"
              "+------------------------+\n"
              "| 1.2345678901234568e+17 |\n"
              "|                      1 |\n"
              "+------------------------+\n");
}

TEST(TablePrinter, ColouredCellsLineUpLikePlainOnes) {
    const std::string red = "\x1b[31m", green = "\x1b[1;32m", reset = "\x1b[0m";
    std::vector<Row> plain = {{"IPC", 1.25, -0.5, "N/A"}, {"  Long metric name", 12, 3.5, "x"}};
    // These cells are strings with escape codes where the plain rows mostly hold numbers. The
    // layouts can only agree if both the column width and the digit test look at the visible text:
    // counted in bytes, the red 1.25 would be 13 wide instead of 4.
    std::vector<Row> coloured = {{"IPC", red + "1.25" + reset, green + "-0.5" + reset, red + "N/A" + reset},
                                 {"  Long metric name", red + "12" + reset, "3.5", green + "x" + reset}};
    std::vector<std::string> header = {"Metric", "Before", "After", "Diff"};
    std::string plain_text = TablePrinter::render_table(header, plain, std::nullopt, 80);
    std::string coloured_text = TablePrinter::render_table(header, coloured, std::nullopt, 80);
    // Without this check the next one would also pass for a printer that simply dropped the
    // colours.
    EXPECT_NE(plain_text, coloured_text);
    EXPECT_EQ(strip_ansi(coloured_text), plain_text);
}

TEST(TablePrinter, DescriptionLineSpansTheBox) {
    auto note = DataNameConstants::get_description(DataNameConstants::PA);
    std::string text = TablePrinter::render_table({"PA DEVICE", "bw"}, {{"PA DEVICE pa0", 1.5}}, note, 80);
    // The first column is as wide as "PA DEVICE pa0" (13) and the second as "1.5" (3). With
    // separators the box is 23 wide, and the line of dashes above the note must have that same
    // length.
    const std::string border = "+-" + dashes(13) + "-+-" + dashes(3) + "-+";
    std::string expected_top = dashes(border.size()) + "\n" + *note + "\n" + border + "\n";
    EXPECT_EQ(text.substr(0, expected_top.size()), expected_top);
    // The note ends with a line break and is ended once more: an empty line
    // sits right above the box.
    EXPECT_NE(text.find("README.md.\n\n+-"), std::string::npos);
}

TEST(TablePrinter, TableWithoutRowsShowsHeaderBetweenBorders) {
    std::string text = TablePrinter::render_table({"Metric", "Diff"}, {}, std::nullopt, 80);
    // The border under the header and the closing border are both drawn even with nothing between
    // them, so they end up next to each other.
    EXPECT_EQ(text,
              "+--------+------+\n"
              "| Metric | Diff |\n"
              "+--------+------+\n"
              "+--------+------+\n");
}

TEST(TablePrinter, PrintTableReadsTheWidthFromColumns) {
    ::setenv("COLUMNS", "30", 1);
    std::ostringstream out;
    // No width is passed here, so the 30 has to come from the environment. The sixteen letters
    // then split into 10 and 6.
    TablePrinter::print_table(out, {"t"}, {{"abcdefghijklmnop"}});  // wrap width 10
    ::unsetenv("COLUMNS");
    EXPECT_EQ(out.str(),
              "+------------+\n"
              "|     t      |\n"
              "+------------+\n"
              "| abcdefghij |\n"
              "| klmnop     |\n"
              "+------------+\n");
}

TEST(TablePrinter, TitlesCarryTheCollectionScope) {
    // The scope member is a reference, so each case must name one of the options objects declared
    // before the list. A temporary built inside the list would be gone by the time the loop reads
    // it.
    struct Case {
        std::string group;
        const CommandOptions& scope;
        bool print_flag;
        bool summary_flag;
        std::string title;
    };
    const CommandOptions system(std::vector<std::string>{"collect", "-d", "10"});
    const CommandOptions process(std::vector<std::string>{"collect", "-p", "42"});
    const CommandOptions app(std::vector<std::string>{"collect", "-i", "2", "app", "-x"});
    // The group can override the scope: with the same process options, Topdown and IO_info are
    // titled Process level, but Load_avg, DDRC and Net_info stay System wide. A false summary_flag
    // only drops the word Summary.
    const std::vector<Case> cases = {
        {"Topdown", system, true, true, "Topdown Summary Data (System wide)"},
        {"Topdown", process, true, true, "Topdown Summary Data (Process level)"},
        {"Topdown", app, true, true, "Topdown Summary Data (Application level)"},
        {"CPU_percent", app, false, false, "CPU_percent Data (Application level)"},
        {"CPU_percent", process, false, true, "CPU_percent Summary Data (Process level)"},
        {"Load_avg", process, true, true, "Load_avg Summary Data (System wide)"},
        {"Softirqs", app, true, true, "Softirqs Summary Data (System wide)"},
        {"CPU_freq", process, true, true, "CPU_freq Summary Data (System wide)"},
        {"DDRC", process, true, true, "DDRC Summary Data (System wide)"},
        {"HHA", process, true, true, "HHA Summary Data (System wide)"},
        {"PCIE", process, true, true, "PCIE Summary Data (System wide)"},
        {"PA", process, true, true, "PA Summary Data (System wide)"},
        {"Net_info", process, true, true, "Net_info Summary Data (System wide)"},
        {"IO_info", process, true, true, "IO_info Summary Data (Process level)"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(TablePrinter::print_title(out, c.group, c.scope, c.print_flag, c.summary_flag), c.title);
        // The title is returned either way; with print_flag false the stream must stay empty.
        EXPECT_EQ(out.str(), c.print_flag ? c.title + "\n" : "");
    }
}

TEST(LogPrinter, TerminalWidthComesFromColumnsElseDefault) {
    ::setenv("COLUMNS", "123", 1);
    EXPECT_EQ(LogPrinter::get_terminal_min_width(), 123);
    for (const char* bad : {"0", "-5", "abc", ""}) {
        ::setenv("COLUMNS", bad, 1);
        // Tests run without a terminal on standard output, or with one:
        // either way an unusable COLUMNS is ignored.
        EXPECT_GT(LogPrinter::get_terminal_min_width(), 0) << bad;
    }
    ::unsetenv("COLUMNS");
    // The exact default can only be checked when standard output is no terminal, since a real one
    // may report a size of its own.
    if (!::isatty(1)) {
        EXPECT_EQ(LogPrinter::get_terminal_min_width(), 80);
    }
}

// One summary covering the cases the report must tell apart: single-row tables with long and short
// headers, a table with two rows, a group with a header but no data, and two categories without
// groups.
SummaryResult sample_summary() {
    Table topdown{{}, {}};
    for (const auto& name : ReportNewMetrics::TOPDOWN_METRICS) topdown[0].emplace_back(name);
    topdown[0].emplace_back("CPU-NUM");
    // These eleven values pair by position with the names in TOPDOWN_METRICS, so both must keep
    // the same order and length. The CPU count is added as an integer and therefore prints as 4,
    // not 4.0.
    for (double v : {50.0, 20.0, 10.0, 10.0, 10.0, 7.5, 2.5, 20.0, 10.0, 10.0, 0.0}) topdown[1].emplace_back(v);
    topdown[1].emplace_back(4);
    Table load{{"recent 1 min", "recent 5 min", "recent 15 min"}, {0.52, 0.48, 1.0}};
    Table empty_group{{"a", "b"}};
    Table percent{{"%user", "%nice", "%system", "%idle", "%iowait", "%irq", "%softirq", "%steal", "%guest",
                   "%guest_nice"},
                  {1.5, 0.0, 2.25, 95.0, 0.5, 0.0, 0.75, 0.0, 0.0, 0.0}};
    Table net{{"IFACE", "rxpck/s", "%ifutil"}, {"Network Device eth0", 10.5, 0.01}, {"Network Device eth1", 3, 0.0}};
    return {{"CPU Metrics", {{"Topdown", topdown}, {"Load_avg", load}, {"Softirqs", empty_group}, {"CPU_percent", percent}}},
            {"Memory Access Metrics", {}},
            {"IO Metrics", {}},
            {"Net Metrics", {{"Net_info", net}}}};
}

// Both widths must be at least as large as the longest name and value. A smaller one would make
// the unsigned subtraction wrap round, and the string constructor would throw.
std::string vertical_block(const std::vector<std::pair<std::string, std::string>>& pairs, size_t left, size_t right) {
    const std::string border = "+-" + dashes(left) + "-+-" + dashes(right) + "-+\n";
    std::string out = border + "| " + center_text("Metric", left) + " | " + center_text("Value", right) + " |\n" + border;
    for (const auto& [name, value] : pairs) {
        // Only plain unsigned decimals count as numbers here, which is enough for the sample
        // values.
        bool digits = value.find_first_not_of("0123456789.") == std::string::npos;
        std::string v = digits ? std::string(right - value.size(), ' ') + value : value + std::string(right - value.size(), ' ');
        out += "| " + name + std::string(left - name.size(), ' ') + " | " + v + " |\n";
    }
    return out + border;
}

TEST(LogPrinter, SummaryAt80ColumnsPrintsWideSingleRowsVertically) {
    std::ostringstream out;
    LogPrinter(sample_summary(), 80).generate_report(out, CommandOptions(std::vector<std::string>{"collect", "--pid", "7"}));
    // The banner is floor(80 / 1.2) = 66 wide. The 11 letters leave 55 signs, and the odd one goes
    // to the right: 27 + 11 + 28.
    std::string expected = std::string(27, '=') + "CPU Metrics" + std::string(28, '=') + "\n";
    expected += "Topdown Summary Data (Process level)\n";
    expected += vertical_block({{"Retiring(%)", "50.0"},
                                {"Frontend Bound(%)", "20.0"},
                                {"  Fetch Latency Bound(%)", "10.0"},
                                {"  Fetch Bandwidth Bound(%)", "10.0"},
                                {"Bad Speculation(%)", "10.0"},
                                {"  Branch Mispredicts(%)", "7.5"},
                                {"  Machine Clears(%)", "2.5"},
                                {"Backend Bound(%)", "20.0"},
                                {"  Core Bound(%)", "10.0"},
                                {"  Memory Bound(%)", "10.0"},
                                {"  Resource Bound(%)", "0.0"},
                                {"CPU-NUM", "4"}},
                               26, 5);
    expected += "\n";
    // This header is under the limit of floor(80 / 1.5) = 53 characters, so the single row stays
    // horizontal. The title says System wide although the options name a process.
    expected += "Load_avg Summary Data (System wide)\n";
    expected +=
        "+--------------+--------------+---------------+\n"
        "| recent 1 min | recent 5 min | recent 15 min |\n"
        "+--------------+--------------+---------------+\n"
        "|         0.52 |         0.48 |           1.0 |\n"
        "+--------------+--------------+---------------+\n\n";
    // Softirqs comes before this group in the sample but has no data row, so not even its title
    // appears. The names here add up to 64 characters, over the limit of 53, hence the vertical
    // layout.
    expected += "CPU_percent Summary Data (Process level)\n";
    expected += vertical_block({{"%user", "1.5"},
                                {"%nice", "0.0"},
                                {"%system", "2.25"},
                                {"%idle", "95.0"},
                                {"%iowait", "0.5"},
                                {"%irq", "0.0"},
                                {"%softirq", "0.75"},
                                {"%steal", "0.0"},
                                {"%guest", "0.0"},
                                {"%guest_nice", "0.0"}},
                               11, 5);
    expected += "\n";
    // The memory and IO categories are empty and get no banner, so Net Metrics follows the CPU
    // tables directly.
    expected += std::string(27, '=') + "Net Metrics" + std::string(28, '=') + "\n";
    expected += "Net_info Summary Data (System wide)\n";
    expected +=
        "+---------------------+---------+---------+\n"
        "|        IFACE        | rxpck/s | %ifutil |\n"
        "+---------------------+---------+---------+\n"
        "| Network Device eth0 |    10.5 |    0.01 |\n"
        "| Network Device eth1 |       3 |     0.0 |\n"
        "+---------------------+---------+---------+\n\n";
    EXPECT_EQ(out.str(), expected);
}

TEST(LogPrinter, SummaryAt200ColumnsPrintsRowsThatFitHorizontally) {
    std::ostringstream out;
    LogPrinter(sample_summary(), 200).generate_report(out, CommandOptions(std::vector<std::string>{"collect"}));
    const std::string text = out.str();
    // Banners are floor(200 / 1.2) = 166 wide.
    EXPECT_EQ(text.substr(0, text.find('\n')), std::string(77, '=') + "CPU Metrics" + std::string(78, '='));
    // The topdown header joined is longer than floor(200 / 1.5) = 133: still vertical.
    EXPECT_NE(text.find("Topdown Summary Data (System wide)\n+----------------------------+-------+\n"),
              std::string::npos);
    // The CPU_percent header (71 characters) now fits: horizontal.
    EXPECT_NE(text.find("| %user | %nice | %system | %idle | %iowait | %irq | %softirq | %steal | %guest | %guest_nice |\n"),
              std::string::npos);
    EXPECT_NE(text.find("|   1.5 |   0.0 |    2.25 |  95.0 |     0.5 |  0.0 |     0.75 |    0.0 |    0.0 |         0.0 |\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Softirqs"), std::string::npos);
}

TEST(LogPrinter, TablesWithSeveralRowsStayHorizontalHoweverWide) {
    Table wide{{}, {}, {}};
    for (int i = 0; i < 12; ++i) {
        // The twelve names total over 180 characters, far beyond the limit of 53 that turns a
        // single row vertical. With two data rows the table must stay horizontal all the same.
        wide[0].emplace_back("column number " + std::to_string(i));
        wide[1].emplace_back(i);
        wide[2].emplace_back(i * 2);
    }
    std::ostringstream out;
    LogPrinter({}, 80).print_data(out, "Wide", wide);
    EXPECT_EQ(out.str().find("Metric"), std::string::npos);
    EXPECT_NE(out.str().find("| column number 0 | column number 1 |"), std::string::npos);
    // The closing border is followed by an empty line, which separates consecutive tables in a
    // report.
    EXPECT_EQ(out.str().substr(out.str().size() - 3), "+\n\n");
}

}  // namespace
}  // namespace ostprof::report
