// A comparison of two small hand-made results from end to end: the
// terminal text against its golden copy, the workbook read back from the
// xlsx file, the hotspot table, the terminal cap of the top diff, results of
// different kinds refused with nothing written, and an interrupt at any
// point leaving no file.
#include "different/summary_comparator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "different/small_results.h"
#include "report/table_printer.h"
#include "support/capture.h"
#include "support/xlsx_reader.h"
#include "report/value_printer.h"
#include "utils/exceptions.h"
#include "utils/platform_test_support.h"
#include "utils/signal_handle.h"

namespace ostprof::different {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ostprof::testing::CellType;
using ostprof::testing::XlsxReader;
using platform_test::TempTree;
using Rows = std::vector<std::vector<std::string>>;

std::string golden(const std::string& name) {
    return ostprof::testing::read_file(std::string(OSTPROF_FIXTURES_DIR) + "/diff/" + name);
}

// Sorts the names because a directory iterator promises no order. Everything in the directory
// counts, so a temporary or half-written file left behind would show up in the tests that check a
// size or emptiness.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own directory tree holding the two small results as JSON files and an empty
// output directory. A test that needs other input overwrites before_ or after_, or writes a
// further file, before it compares.
class SmallComparison : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler is shared by the whole test program, so it is reset before each test rather
        // than trusted to be in its initial state.
        signal_handler.reset();
        before_ = tree_.root() / "before.json";
        after_ = tree_.root() / "after.json";
        // The output directory is kept apart from the two input files, so a listing of it shows
        // nothing but what a comparison wrote.
        out_dir_ = tree_.root() / "out";
        fs::create_directories(out_dir_);
        test_results::write_document(before_, test_results::small_document(false));
        test_results::write_document(after_, test_results::small_document(true));
    }

    // Runs the whole comparison at 80 columns; returns the workbook's path.
    std::optional<std::string> compare(const fs::path& before, const fs::path& after,
                                       WriteCheckpoint checkpoint = [] {}) {
        // Emptied first, so that a test calling this several times sees the text of the last run
        // only.
        out_.str("");
        // The comparator lives only as long as this call. Tests that look at its diff tables after
        // the run therefore build their own instead of calling compare().
        SummaryComparator comparator(before.string(), after.string(), out_dir_.string(),
                                     ComparatorOutput{&out_, 80, std::move(checkpoint), true});
        return comparator.run();
    }

    TempTree tree_;
    fs::path before_;
    fs::path after_;
    fs::path out_dir_;
    std::ostringstream out_;
};

TEST_F(SmallComparison, TerminalTextIsTheGoldenOne) {
    const auto path = compare(before_, after_);
    ASSERT_TRUE(path.has_value());
    // Both results have hotspot samples: the differential flame graph is
    // written beside the workbook.
    const std::string base = path->substr(0, path->size() - 5);
    // The golden copy ends before the messages about saved files, since their paths differ from
    // run to run; they are appended here. Cutting five characters off the path removes ".xlsx",
    // which leaves the stem that the two flame graph files share with the workbook.
    EXPECT_EQ(out_.str(), golden("small.diff80.txt") + "Data has been saved to " + *path + "\n" +
                              "The differential flame graph has been saved to " + base + "_flamegraph.svg\n" +
                              "The differential folded stacks have been saved to " + base + "_hotspot.folded\n");
}

TEST_F(SmallComparison, WorkbookHoldsEveryTableWithPlainValues) {
    const auto path = compare(before_, after_);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(fs::path(*path).parent_path(), out_dir_);
    EXPECT_THAT(fs::path(*path).filename().string(), ::testing::EndsWith("_diff.xlsx"));
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask keeps the permission bits only. The workbook must be readable and writable by its
    // owner and closed to group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(listing(out_dir_).size(), 3u);  // with the differential flame graph's two files

    XlsxReader book(*path);
    EXPECT_THAT(book.sheet_names(), ElementsAre("System Info", "CPU Metrics", "Memory Access Metrics", "IO Metrics",
                                                "Net Metrics", "Hotspot", "Top diff"));
    // The figures follow from small_document(). %user before is the mean of 10 and 20, so 15 to 60
    // is 45 / 15 = +300%; %idle goes from 85 to 40, and -45 / 85 = -52.94%. NET_RX/s averages 4
    // and 6 over the two CPUs. In the hotspot table c@m adds its on-cpu 15 and off-cpu 10 to 25 of
    // 100. Total tps is 100 + 0 before and 250 + 5 after. The top diff ranks by the change in
    // value, not in percent: IO_info with 155 precedes CPU_percent with 45, although %user has the
    // larger percentage. Unchanged rows such as NET_RX/s are absent.
    const std::pair<std::string, Rows> sheets[] = {
        {"System Info",
         {{"System Architecture"},
          {"Metric", "Before", "After", "Diff"},
          {"Cpu Type", "OTHER", "OTHER", "N/A"},
          {"Model Name", "TestCPU", "TestCPU v2", "N/A"},
          {"Vendor ID", "GenuineIntel", "GenuineIntel", "N/A"},
          {"Hyper Thread", "0", "0", "N/A"},
          {"CPU-NUM", "2", "2", "N/A"}}},
        // Changes begin with "+" or "-" and are stored as written.
        // The summary's group order; the processor count is no row.
        {"CPU Metrics",
         {{"Softirqs"},
          {"Metric", "Before", "After", "Diff"},
          {"NET_RX/s", "5", "5", "+0.00%"},
          {},
          {"CPU_percent"},
          {"Metric", "Before", "After", "Diff"},
          {"%user", "15", "60", "+300.00%"},
          {"%idle", "85", "40", "-52.94%"}}},
        {"Hotspot",
         {{"Hotspot"},
          {"Function", "Percent Before", "Percent After", "Diff"},
          {"[before] a@m", "60.0%", "0", "N/A"},
          {"[common] b@m", "40.0%", "75.0%", "+87.50%"},
          {"[after] c@m", "0", "25.0%", "N/A"}}},
        // All rows, grouped by table group, largest difference first.
        {"Top diff",
         {{"Top diff"},
          {"Table Group", "Metric Type/Metric Device", "Metric", "Before", "After", "Diff", "Diff(value)"},
          {"IO_info", "IO_info Summary", "Total tps", "100", "255", "+155.00%", "155"},
          {"IO_info", "IO_info IO Device sda", "tps", "100", "250", "+150.00%", "150"},
          {"IO_info", "IO_info Summary", "Total await", "1", "1.5", "+50.00%", "0.5"},
          {"CPU_percent", "CPU_percent", "%user", "15", "60", "+300.00%", "45"},
          {"CPU_percent", "CPU_percent", "%idle", "85", "40", "-52.94%", "45"},
          {"Mem_info", "Mem_info", "used(GB)", "4", "6", "+50.00%", "2"}}},
    };
    // Compares the whole sheet, so an extra, missing or reordered row fails too. The empty row
    // between two tables counts as a row of its own.
    for (const auto& [sheet, rows] : sheets) EXPECT_EQ(book.rows(sheet), rows) << sheet;

    // Numbers are number cells, the hyper-threading flags booleans, and the
    // rank-0 shares of the hotspot table the number 0.
    const auto cpu = book.cells("CPU Metrics");
    // Row 7 is %user: the Softirqs table takes rows 1 to 3, row 4 is blank, and the CPU_percent
    // title and header are rows 5 and 6. B7 holds the 15 from before, D7 the text "+300.00%".
    EXPECT_EQ(cpu.at("B7").type, CellType::Number);
    EXPECT_NE(cpu.at("D7").type, CellType::Number);
    EXPECT_EQ(book.cells("System Info").at("B6").type, CellType::Boolean);
    // Row 3 is a@m, which only the first run had: its share afterwards is a plain 0, while its
    // share before is the text "60.0%".
    EXPECT_EQ(book.cells("Hotspot").at("C3").type, CellType::Number);
    EXPECT_NE(book.cells("Hotspot").at("B3").type, CellType::Number);

    // Tables of devices that only one run had carry "N/A" on the other side.
    const Rows io = book.rows("IO Metrics");
    // Matches a complete row anywhere on the sheet. A table title is a row with a single cell,
    // which is why the device names below are looked up as one-element rows.
    const auto has_row = [&](const std::vector<std::string>& row) {
        return std::find(io.begin(), io.end(), row) != io.end();
    };
    EXPECT_TRUE(has_row({"IO_info IO Device sdb"}));
    // sdb was present but idle before, so its 0 is a measured value and differs from the "N/A" of
    // the run that lacked the device. With one side absent there is no change to compute either.
    EXPECT_TRUE(has_row({"tps", "0", "N/A", "N/A"}));
    EXPECT_TRUE(has_row({"IO_info IO Device sdc"}));
    EXPECT_TRUE(has_row({"tps", "N/A", "5", "N/A"}));
}

TEST_F(SmallComparison, TheSameFileTwiceChangesNothing) {
    out_.str("");
    SummaryComparator comparator(after_.string(), after_.string(), out_dir_.string(), ComparatorOutput{&out_, 80, [] {}});
    ASSERT_TRUE(comparator.run().has_value());
    size_t compared = 0;
    for (const DiffTableSet* set : {&comparator.sys_diff_table(false), &comparator.hotspot_diff_table(false)}) {
        for (const auto& [group, tables] : *set) {
            for (const auto& [name, table] : tables) {
                for (const Row& row : table.data) {
                    // Column 3 is the diff. Equal values must give a signed zero percentage, not
                    // "N/A" or an empty cell.
                    EXPECT_EQ(row[3], Value("+0.00%")) << name << " " << row[0].to_text();
                    ++compared;
                }
            }
        }
    }
    // Guards the loops above, which would pass without checking a single row if the diff tables
    // came out empty.
    EXPECT_GT(compared, 20u);
    // Nothing reaches the top diff, whose header is printed all the same.
    EXPECT_TRUE(comparator.top_diff_table().find("Top diff")->find("Top diff")->data.empty());
    const std::string text = out_.str();
    // The expected text runs from the title to the message that follows the table, so a data row
    // or note between them would break the match. The width has to be the 80 given to the
    // comparator.
    const std::string empty_top = "Top diff:\n" +
                                  report::TablePrinter::render_table(top_diff_header(), {},
                                                                     DataNameConstants::get_description("Top diff"), 80) +
                                  "\nData has been saved to ";
    EXPECT_THAT(text, HasSubstr(empty_top));
}

TEST_F(SmallComparison, ResultsOfDifferentKindsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> command;
        std::string kind;
    };
    // The documents differ from the usual second result in their command alone, so the kind has to
    // come from it: "-p" makes it PID data, a trailing program to run makes it application data.
    const std::vector<Case> cases = {
        {{"collect", "-p", "42", "-d", "2"}, "PID"},
        {{"collect", "-d", "2", "sleep", "5"}, "application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path other = tree_.root() / ("other_" + c.kind + ".json");
        test_results::write_document(other, test_results::small_document(true, c.command));
        out_.str("");
        try {
            // The refusal comes from the constructor; run() is never called here. Reaching the
            // next line means that the two kinds were accepted.
            SummaryComparator comparator(before_.string(), other.string(), out_dir_.string(),
                                         ComparatorOutput{&out_, 80, [] {}});
            ADD_FAILURE() << "compared";
        } catch (const OstprofError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The two JSON files contain different types of data and cannot be compared. The first JSON "
                      "contains system data, while the second JSON contains " +
                          c.kind + " data.");
        }
        EXPECT_EQ(out_.str(), "");
        EXPECT_TRUE(listing(out_dir_).empty());
    }
}

TEST_F(SmallComparison, WithoutHotspotDataTheTableIsOnlyInTheWorkbook) {
    ResultDocument before = test_results::small_document(false);
    ResultDocument after = test_results::small_document(true);
    before.hotspot.clear();
    after.hotspot.clear();
    test_results::write_document(before_, before);
    test_results::write_document(after_, after);
    ostprof::testing::LogCapture log;
    const auto path = compare(before_, after_);
    ASSERT_TRUE(path.has_value());
    // One warning for each of the two results.
    EXPECT_EQ(log.count("[WARNING] No Hotspot data is collected."), 2u);
    EXPECT_THAT(out_.str(), Not(HasSubstr("Hotspot")));
    EXPECT_EQ(XlsxReader(*path).rows("Hotspot"),
              (Rows{{"Hotspot"}, {"Function", "Percent Before", "Percent After", "Diff"}}));
}

TEST_F(SmallComparison, OnlyAfterHasHotspotData) {
    ResultDocument before = test_results::small_document(false);
    before.hotspot.clear();
    test_results::write_document(before_, before);
    out_.str("");
    SummaryComparator comparator(before_.string(), after_.string(), out_dir_.string(), ComparatorOutput{&out_, 80, [] {}});
    comparator.run();
    const DiffTable& table = *comparator.hotspot_diff_table(false).find("Hotspot")->find("Hotspot");
    // b@m is marked "[after]" here, not "[common]", because the first result has no samples at
    // all. Its share is (50 + 25) / 100. The missing side is the number 0, and without a base the
    // diff is "N/A".
    EXPECT_EQ(table.data, (std::vector<Row>{{"[after] b@m", 0, "75.0%", "N/A"}, {"[after] c@m", 0, "25.0%", "N/A"}}));
    EXPECT_THAT(out_.str(), HasSubstr("Hotspot diff:\n"));
}

TEST_F(SmallComparison, AnInterruptAnywhereLeavesNoFile) {
    // Count the checkpoints of a whole run, then interrupt at each of them.
    int total = 0;
    ASSERT_TRUE(compare(before_, after_, [&] { ++total; }).has_value());
    // Removes the files of the counting run; otherwise the emptiness check in the loop would fail
    // at its first pass.
    fs::remove_all(out_dir_);
    fs::create_directories(out_dir_);
    // Makes sure that the loop has a good number of places to interrupt, as a run with no
    // checkpoints would pass unnoticed.
    ASSERT_GT(total, 10);
    for (int stop = 1; stop <= total; ++stop) {
        SCOPED_TRACE(stop);
        int calls = 0;
        EXPECT_THROW(compare(before_, after_,
                             [&] {
                                 // Throws at exactly one call, so each pass stops the run at a
                                 // different point. A run that reached fewer checkpoints than the
                                 // counted one would not throw, and EXPECT_THROW would report it.
                                 if (++calls == stop) throw DataSavingError(2);
                             }),
                     DataSavingError);
        // The directory is not emptied between passes, so a file left by one interrupt also fails
        // the passes after it; the first reported number is the one to look at.
        EXPECT_TRUE(listing(out_dir_).empty());
    }
}

TEST_F(SmallComparison, ComparisonsInOneSecondNeverReplaceEachOther) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(compare(before_, after_).has_value());
    // Three runs with three files each. If a later run reused a name, it would overwrite a file
    // and the count would drop below nine.
    EXPECT_EQ(listing(out_dir_).size(), 9u);  // each with its two flame graph files
}

TEST_F(SmallComparison, AWorkbookThatCannotBeCreatedStillPrintsTheComparison) {
    ostprof::testing::LogCapture log;
    out_.str("");
    // The directory "missing" is never created, so the workbook has nowhere to go. The run is
    // expected to log the error and return no path instead of throwing, with the terminal text
    // still complete up to the top diff.
    SummaryComparator comparator(before_.string(), after_.string(), (tree_.root() / "missing").string(),
                                 ComparatorOutput{&out_, 80, [] {}});
    EXPECT_FALSE(comparator.run().has_value());
    EXPECT_TRUE(log.contains("[ERROR] Failed to create an Excel workbook: "));
    EXPECT_THAT(out_.str(), HasSubstr("Top diff:"));
    EXPECT_THAT(out_.str(), Not(HasSubstr("Data has been saved")));
}

TEST(TopDiffCap, TheTerminalShowsTwentyRowsAndTheWorkbookAll) {
    signal_handler.reset();
    TempTree tree;
    // Six plain tables whose values all triple: 5 + 5 + 5 + 3 + 3 + 3 = 24
    // rows reach the top diff (at most five per table).
    using DN = DataNameConstants;
    // The second number is the count of metrics. Six is one more than the five a table may
    // contribute, so the first three tables are cut and the last three pass whole.
    const std::vector<std::pair<std::string, int>> tables = {
        {DN::CPU_PERCENTAGE, 6}, {DN::MEMORY_INFO, 6}, {DN::SWAP_MEMORY, 6},
        {DN::LOAD_AVERAGE, 3},   {DN::CPU_STATUS, 3},  {DN::CPU_FREQUENCY, 3}};
    // Builds the same tables with all values scaled: m0 is 100 before and 300 after, m5 is 600 and
    // 1800. Each metric thus changes by +200%, and no row drops out for lack of a difference.
    const auto document = [&](double factor) {
        ResultDocument doc = report::test_results::make_document("OTHER", {"collect", "-d", "1"});
        for (const auto& [name, columns] : tables) {
            std::vector<std::string> header;
            Row values;
            for (int i = 0; i < columns; ++i) {
                header.push_back("m" + std::to_string(i));
                values.emplace_back(100.0 * (i + 1) * factor);
            }
            const bool memory = name == DN::MEMORY_INFO || name == DN::SWAP_MEMORY;
            test_results::put(doc, memory ? DN::MEMORY_ACCESS_METRICS : DN::CPU_METRICS,
                              test_results::make_table(name, header, {{test_results::kT0, {values}}}));
        }
        return doc;
    };
    const fs::path before = tree.root() / "b.json";
    const fs::path after = tree.root() / "a.json";
    test_results::write_document(before, document(1.0));
    test_results::write_document(after, document(3.0));
    std::ostringstream out;
    SummaryComparator comparator(before.string(), after.string(), tree.root().string(),
                                 ComparatorOutput{&out, 200, [] {}});
    const auto path = comparator.run();
    ASSERT_TRUE(path.has_value());
    // The comparator's own table is not capped; the limit applies to the printed text only.
    const std::vector<Row>& all = comparator.top_diff_table().find("Top diff")->find("Top diff")->data;
    ASSERT_EQ(all.size(), 24u);
    const std::string text = out.str();
    // Starts at the top diff's title, so that rows of the tables printed earlier are not counted.
    const std::string top = text.substr(text.find("Top diff:\n"));
    size_t row_lines = 0;
    std::istringstream lines(top);
    for (std::string line; std::getline(lines, line);) {
        // Counts lines that begin with a cell, leaving out the header. This equals the number of
        // rows only while each row fits on one line, hence the width of 200 above.
        if (line.rfind("| ", 0) == 0 && line.find("Table Group") == std::string::npos) ++row_lines;
    }
    EXPECT_EQ(row_lines, SummaryComparator::TOP_TEN_DIFF_TABLE_CAP);
    EXPECT_THAT(top, HasSubstr("Note:\n    At most 20 Top diffs are listed, please check the generated xlsx file for "
                               "the rest of report.\n"));
    // The two further rows are the sheet's title and header, which makes 26 in all.
    EXPECT_EQ(XlsxReader(*path).rows("Top diff").size(), all.size() + 2);
}

}  // namespace
}  // namespace ostprof::different
