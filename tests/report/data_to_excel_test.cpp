// The report workbook, written from a small SystemData and read back from
// the xlsx file: sheet order, block layout, cell types, guarded texts, sheet
// names, and how the file is published (mode 0600, never over an existing
// file, nothing left behind after a failure or an interrupt).
#include "report/data_to_excel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "support/capture.h"
#include "support/xlsx_reader.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/platform_test_support.h"

namespace ostprof::report {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ostprof::testing::CellType;
using ostprof::testing::XlsxReader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// It names neither a process nor a workload, so titles built from it say "System wide".
// kCommandText is the same words joined by single spaces behind "command: " and must change
// together with it.
const std::vector<std::string> kCommand = {"collect", "-d", "3", "-i", "1", "-o", "/tmp/x"};
const std::string kCommandText = "command: collect -d 3 -i 1 -o /tmp/x";

// The sheet shows these values as text: hyper_thread false becomes "False" and cpu_num 2 becomes
// "2".
SystemArchitecture architecture() {
    SystemArchitecture arch;
    arch.cpu_type = "OstrelT5";
    arch.model_name = "Model-X";
    arch.vendor_id = "Vendor";
    arch.hyper_thread = false;
    arch.cpu_num = 2;
    return arch;
}

// A small report of a system-wide collection: two summary categories (one
// with a header-only table), one time-series category and two kinds of
// devices.
SystemData system_data(const std::vector<std::string>& command) {
    // The three empty groups are filled below. The options built from the command decide the scope
    // named in the block titles.
    SystemData data{architecture(), {}, {}, {}, CommandOptions(command)};
    // The categories without tables are there on purpose: they must produce no sheet, whereas
    // Load_avg, with a header and no values, must still be written.
    data.statistic_data = {
        {"CPU Metrics",
         {{"CPU_percent", {{"CPU", "user(%)", "idle(%)"}, {"all", 12.5, 80}}}, {"Load_avg", {{"1min", "5min"}}}}},
        {"Memory Access Metrics", {}},
        {"IO Metrics", {{"PA", {{"Metric", "Value"}, {"PA2Ring", 1.5}}}}},
        {"Net Metrics", {}},
    };
    // "CPU Metrics" is also a summary category, so its time-series sheet needs the "_time" suffix
    // to keep the two names apart.
    data.time_series_result = {
        {"CPU Metrics",
         {{"Load_avg", {{"time_num", "time", "1min"}, {1, "2025-01-09 15:04:05", 0.5}, {2, "2025-01-09 15:04:06", 0.75}}},
          {"CPU_freq", {{"time_num", "time", "avg(MHz)"}, {1, "2025-01-09 15:04:05", 2600}}}}},
        {"Memory Access Metrics", {}},
    };
    // Each outer element is one kind of device, holding pairs of device name and table. Every
    // device gets a sheet of its own, in this order.
    data.single_device_result = {
        {{"CPU0", {{"time_num", "time", "IPC"}, {1, "2025-01-09 15:04:05", 1.25}}}},
        {{"NETWORK DEVICE eth0", {{"time_num", "time", "rxpck/s"}, {1, "2025-01-09 15:04:05", 10}}}},
    };
    return data;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty directory
// and can treat any unexpected name in it as a leftover.
class DataToExcelTest : public ::testing::Test {
protected:
    std::string out_dir() const { return tree_.root().string(); }

    // Returns bare file names in a set, because directory iteration has no fixed order.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(tree_.root())) names.insert(e.path().filename().string());
        return names;
    }

    // Writes the workbook; returns its path, which must exist.
    std::string write(const SystemData& data, const std::optional<std::string>& output) {
        ::testing::internal::CaptureStdout();
        // The two nullopt arguments stand for absent hotspot data, which
        // MissingPartsAreNamedAtDebugLevel relies on. The last argument is the interrupt check,
        // which does nothing here; AnInterruptAnywhereLeavesNoFile passes one that throws.
        auto path = save_to_excel(data, CPUType::OstrelT5, std::nullopt, std::nullopt, output, [] {});
        stdout_ = ::testing::internal::GetCapturedStdout();
        // Throwing ends the calling test at once, so that no test goes on to open a workbook that
        // was not written.
        if (!path) throw std::runtime_error("no workbook written");
        return *path;
    }

    platform_test::TempTree tree_;
    // What the last write() printed, kept here because write() itself returns the path.
    std::string stdout_;
};

TEST_F(DataToExcelTest, SheetsFollowTheReportOrder) {
    const std::string path = write(system_data(kCommand), out_dir());
    // The order is architecture, summaries, time series, then devices group by group. The empty
    // "Memory Access Metrics" and "Net Metrics" do not appear.
    EXPECT_THAT(XlsxReader(path).sheet_names(),
                ElementsAre("System Architecture", "CPU Metrics", "IO Metrics", "CPU Metrics_time", "CPU0",
                            "NETWORK DEVICE eth0"));
}

TEST_F(DataToExcelTest, SheetsAreColumnsOfBlocks) {
    XlsxReader book(write(system_data(kCommand), out_dir()));
    // Every sheet starts with the command and an empty row. Blocks follow, each a title, an
    // optional note, the header and the values, with one empty row between blocks. The reader
    // gives numbers as text, so 80 is compared as "80".
    const std::pair<std::string, Rows> cases[] = {
        {"System Architecture",
         {{kCommandText}, {}, {"Cpu Type Data"}, {"OstrelT5"}, {}, {"Model Name Data"}, {"Model-X"}, {},
          {"Vendor ID Data"}, {"Vendor"}, {}, {"Hyper Thread Data"}, {"False"}, {}, {"CPU-NUM Data"}, {"2"}}},
        // Header-only tables are written too.
        {"CPU Metrics",
         {{kCommandText}, {}, {"CPU_percent Summary Data (System wide)"}, {"CPU", "user(%)", "idle(%)"},
          {"all", "12.5", "80"}, {}, {"Load_avg Summary Data (System wide)"}, {"1min", "5min"}}},
        // The description takes one row per line, so that no viewer lets
        // it run over the table below.
        {"IO Metrics",
         {{kCommandText}, {}, {"PA Summary Data (System wide)"}, {"Note:"},
          {"    PA (Protocol Adapter) can be used to collect CPU-CPU and CPU-GPU bandwidth."},
          {"    For more detailed descriptions, please refer to the README.md."}, {"Metric", "Value"}, {"PA2Ring", "1.5"}}},
        {"CPU Metrics_time",
         {{kCommandText}, {}, {"Load_avg Data (System wide)"}, {"time_num", "time", "1min"},
          {"1", "2025-01-09 15:04:05", "0.5"}, {"2", "2025-01-09 15:04:06", "0.75"}, {}, {"CPU_freq Data (System wide)"},
          {"time_num", "time", "avg(MHz)"}, {"1", "2025-01-09 15:04:05", "2600"}}},
        {"NETWORK DEVICE eth0",
         {{kCommandText}, {}, {"NETWORK DEVICE eth0 Data (System wide)"}, {"time_num", "time", "rxpck/s"},
          {"1", "2025-01-09 15:04:05", "10"}}},
    };
    for (const auto& [sheet, rows] : cases) EXPECT_EQ(book.rows(sheet), rows) << sheet;
}

TEST_F(DataToExcelTest, WithoutCommandOnlyTimeSeriesAndDeviceSheetsKeepTheTwoRows) {
    // An empty command removes the command line from all sheets, but the kinds of sheet differ in
    // what stays: the architecture and summary sheets move up to row 0, while time-series and
    // device sheets keep two empty rows and begin at row 2.
    XlsxReader book(write(system_data({}), out_dir()));
    // The first row with a cell, from 0.
    const std::pair<std::string, size_t> first_rows[] = {
        {"System Architecture", 0},
        {"CPU Metrics", 0},
        {"CPU Metrics_time", 2},
        {"CPU0", 2},
    };
    for (const auto& [sheet, first] : first_rows) {
        const Rows rows = book.rows(sheet);
        // Counts the leading empty rows. The bound on rows.size() ends the loop even if a sheet
        // has no cells.
        size_t row = 0;
        while (row < rows.size() && rows[row].empty()) ++row;
        EXPECT_EQ(row, first) << sheet;
    }
    // The titles still say "System wide", since options without a command default to a system-wide
    // collection.
    EXPECT_EQ(book.rows("CPU Metrics").at(0), (std::vector<std::string>{"CPU_percent Summary Data (System wide)"}));
    EXPECT_EQ(book.rows("CPU Metrics_time").at(2), (std::vector<std::string>{"Load_avg Data (System wide)"}));
}

TEST_F(DataToExcelTest, ScopeOfTitlesFollowsTheCollection) {
    // The -p option turns the scope into "Process level" for the groups that can be limited to a
    // process.
    SystemData data = system_data({"collect", "-p", "42", "-d", "3"});
    XlsxReader book(write(data, out_dir()));
    // Machine-wide groups keep "System wide" whatever was followed.
    EXPECT_EQ(book.rows("CPU Metrics").at(2).at(0), "CPU_percent Summary Data (Process level)");
    // Index 6 follows from the layout: command 0, empty 1, CPU_percent title 2, header 3, values
    // 4, empty 5, then this title.
    EXPECT_EQ(book.rows("CPU Metrics").at(6).at(0), "Load_avg Summary Data (System wide)");
    EXPECT_EQ(book.rows("CPU0").at(2).at(0), "CPU0 Data (Process level)");
}

TEST_F(DataToExcelTest, CellsKeepTheirTypesAndTextsAreGuarded) {
    // A cell holds at most 32767 characters, so this text must lose its last 7233.
    std::string long_text(40000, 'x');
    // The accented letter is one character in two bytes and lands exactly on position 32767. Only
    // "tail" may be dropped; a cut that counted bytes would split the letter and leave invalid
    // UTF-8.
    std::string long_accented = std::string(32766, 'x') + "\xC3\xA9" + "tail";
    SystemData data = system_data(kCommand);
    // The values land in row 5, after command, empty row, title and header, and fill columns A to
    // M in the order given. The s suffix keeps the leading NUL bytes in the string, and "A1" is a
    // separate literal because its characters would otherwise be read as part of the hex escape.
    data.statistic_data = {{"CPU Metrics",
                            {{"Cells",
                              {{"h"},
                               {12.5, int64_t{-5}, "-5", "=1+1", "\0\0@x"s, true, Value(), "", "plain",
                                int64_t{9007199254740993}, "\xEF\xBC\x9D" "A1", long_text, long_accented}}}}}};
    XlsxReader book(write(data, out_dir()));
    const auto cells = book.cells("CPU Metrics");
    struct Expected {
        std::string ref;
        CellType type;
        std::string text;
    };
    // Texts are inline strings: the workbook is written row by row, without
    // a shared string table.
    const Expected cases[] = {
        {"A5", CellType::Number, "12.5"},
        {"B5", CellType::Number, "-5"},
        // Text cells are never formulas: texts are stored as written, with
        // no guard apostrophe that would show and spoil sorting.
        {"C5", CellType::InlineString, "-5"},
        {"D5", CellType::InlineString, "=1+1"},
        {"E5", CellType::InlineString, "@x"},
        {"F5", CellType::Boolean, "1"},
        {"I5", CellType::InlineString, "plain"},
        // Beyond 2^53 the format keeps the nearest double, still a number.
        {"J5", CellType::Number, "9007199254740992"},
        {"K5", CellType::InlineString, "\xEF\xBC\x9D" "A1"},
        {"L5", CellType::InlineString, std::string(32767, 'x')},
        {"M5", CellType::InlineString, std::string(32766, 'x') + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        // Cells are looked up by reference, and the ASSERT stops the test before a missing one is
        // dereferenced.
        auto it = cells.find(c.ref);
        ASSERT_NE(it, cells.end()) << c.ref;
        EXPECT_EQ(it->second.type, c.type) << c.ref;
        EXPECT_EQ(it->second.text, c.text) << c.ref;
    }
    // Absent values and empty texts leave their cells out.
    EXPECT_EQ(cells.count("G5"), 0u);
    EXPECT_EQ(cells.count("H5"), 0u);
    // No cell of the workbook is a formula.
    for (const auto& name : book.entries()) {
        // rfind with position 0 tests for a prefix, so only the worksheet parts are searched. A
        // formula would show up there as an f element.
        if (name.rfind("xl/worksheets/", 0) == 0) {
            EXPECT_EQ(book.entry(name)->find("<f>"), std::string::npos) << name;
        }
    }
}

TEST_F(DataToExcelTest, DeviceSheetNamesAreCleanedCutAndUnique) {
    SystemData data = system_data(kCommand);
    // Both long devices differ only in their last letter, far beyond the 31 characters a sheet
    // name may have, so cleaning and cutting makes their names collide.
    const std::string long_name = "PCIE DEVICE 0000:3a:00.0 with a long description";
    const Table table = {{"time_num", "time", "rx(MB/s)"}, {1, "2025-01-09 15:04:05", 3}};
    data.single_device_result = {{{long_name + " A", table}, {long_name + " B", table}, {"dev/a:b", table}}};
    XlsxReader book(write(data, out_dir()));
    // The colons are gone because sheet names may not contain them. The first device keeps 31
    // characters, "PCIE DEVICE 00003a00.0 with a l". The second is cut to 27 so that the four
    // characters of " (2)" still fit, 27 + 4 = 31.
    const std::string cleaned = "PCIE DEVICE 00003a00.0 with a long description";
    EXPECT_THAT(book.sheet_names(),
                ElementsAre("System Architecture", "CPU Metrics", "IO Metrics", "CPU Metrics_time",
                            cleaned.substr(0, 31), cleaned.substr(0, 27) + " (2)", "devab"));
    // Each sheet's title keeps the device's own name.
    EXPECT_EQ(book.rows(cleaned.substr(0, 27) + " (2)").at(2).at(0), long_name + " B Data (System wide)");
}

TEST_F(DataToExcelTest, FileIsNamedByTimePrivateAndAnnounced) {
    const std::string path = write(system_data(kCommand), out_dir());
    EXPECT_EQ(fs::path(path).parent_path(), tree_.root());
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(R"(\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_report\.xlsx)")))
        << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode has to be exactly
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The workbook is the sole entry, so no temporary file outlived the save.
    EXPECT_EQ(files(), (std::set<std::string>{fs::path(path).filename().string()}));
    EXPECT_EQ(stdout_, "The report has been saved to " + path + "\n");
}

TEST_F(DataToExcelTest, WithoutOutputDirectoryTheFileGoesToTheWorkingDirectory) {
    // The working directory belongs to the whole process and has to be put back, or later tests
    // would run inside a deleted tree.
    const fs::path before = fs::current_path();
    fs::current_path(tree_.root());
    std::string path;
    // EXPECT_NO_THROW catches an exception from write(), so the restoring line after it still
    // runs.
    EXPECT_NO_THROW(path = write(system_data(kCommand), std::nullopt));
    fs::current_path(before);
    EXPECT_EQ(fs::path(path).parent_path(), tree_.root());
    EXPECT_TRUE(fs::path(path).is_absolute());
}

TEST_F(DataToExcelTest, AnExistingFileIsNeverReplaced) {
    const SystemData data = system_data(kCommand);
    ::testing::internal::CaptureStdout();
    // The constructor already settles the name, so file_path() is known before anything is
    // published. That lets the test place another file under it between construction and
    // generate_excel().
    DataToExcel writer(data, std::nullopt, std::nullopt, CPUType::OstrelT5, out_dir(), [] {});
    // Another file already has the name the workbook asks for.
    { std::ofstream(writer.file_path()) << "keep me"; }
    const auto path = writer.generate_excel();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(path.has_value());
    // The workbook moves to the first numbered variant of its name, and the returned path is the
    // one really used, not file_path().
    EXPECT_EQ(*path, numbered_file_name(writer.file_path(), 1));
    EXPECT_EQ(ostprof::testing::read_file(writer.file_path()), "keep me");
    EXPECT_EQ(XlsxReader(*path).sheet_names().front(), "System Architecture");
}

TEST_F(DataToExcelTest, AnInterruptAnywhereLeavesNoFile) {
    const SystemData data = system_data(kCommand);
    // How often the writer checks for an interrupt in a whole run.
    int checks = 0;
    ::testing::internal::CaptureStdout();
    // A first full run counts the checks, so the interrupts below follow the writer if its number
    // of checks changes.
    ASSERT_TRUE(save_to_excel(data, CPUType::OstrelT5, std::nullopt, std::nullopt, out_dir(), [&] { ++checks; }));
    ::testing::internal::GetCapturedStdout();
    // The counting run left a workbook, which has to go because every interrupted run is expected
    // to leave the directory empty.
    for (const auto& e : fs::directory_iterator(tree_.root())) fs::remove(e.path());
    // With more than ten checks the four chosen points are distinct: 11 checks would give 1, 5, 10
    // and 11.
    ASSERT_GT(checks, 10);

    // During creation, amid the rows, before closing and just before the
    // file would take its name.
    for (int interrupt_at : {1, checks / 2, checks - 1, checks}) {
        // The count restarts for each run. As the data is the same as in the counting run, the
        // n-th check falls at the same point of the work.
        int seen = 0;
        const auto checkpoint = [&] {
            if (++seen == interrupt_at) throw DataSavingError(2);
        };
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(save_to_excel(data, CPUType::OstrelT5, std::nullopt, std::nullopt, out_dir(), checkpoint),
                     DataSavingError)
            << interrupt_at;
        // The saved message must not appear either, since it would announce a file that does not
        // exist.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << interrupt_at;
        EXPECT_EQ(files(), std::set<std::string>{}) << interrupt_at;
    }
}

TEST_F(DataToExcelTest, AWorkbookThatCannotBeCreatedIsLoggedAndNothingIsWritten) {
    const SystemData data = system_data(kCommand);
    // A directory that was never created makes opening the workbook fail with errno 2, ENOENT.
    const std::string missing = (tree_.root() / "missing").string();
    ostprof::testing::LogCapture log;
    init_log(LogLevel::INFO);
    ::testing::internal::CaptureStdout();
    // Construction must not throw here: the failure goes to the log and shows in has_workbook().
    // generate_excel() can still be called and then returns nullopt without printing.
    DataToExcel writer(data, std::nullopt, std::nullopt, CPUType::OstrelT5, missing, [] {});
    EXPECT_FALSE(writer.has_workbook());
    EXPECT_EQ(writer.generate_excel(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_THAT(log.text(), HasSubstr("[ERROR] Failed to create an Excel workbook: [Errno 2] No such file or directory"));
    // The absent output directory is reported, not created.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DataToExcelTest, AFailedSaveIsLoggedAndLeavesNoWorkbook) {
    const SystemData data = system_data(kCommand);
    ostprof::testing::LogCapture log;
    init_log(LogLevel::INFO);
    // A subdirectory is used so that it can be removed later while the fixture's own root stays
    // for files() to list.
    const fs::path out = tree_.root() / "out";
    fs::create_directory(out);
    DataToExcel writer(data, std::nullopt, std::nullopt, CPUType::OstrelT5, out.string(), [] {});
    // The library writes into a file without a name (or, where the file
    // system has none, one reserved under a temporary name, private from
    // the start).
    for (const auto& entry : fs::directory_iterator(out)) {
        // Runs only where a temporary name was needed; with an unnamed file the directory is empty
        // and the loop has no entries.
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // The directory goes away, so the finished workbook has nowhere to go.
    fs::remove_all(out);

    ::testing::internal::CaptureStdout();
    // Creation succeeded, so the failure comes only when the workbook is to be published. It too
    // ends in a log line and nullopt instead of an exception.
    EXPECT_EQ(writer.generate_excel(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_THAT(log.text(), HasSubstr("[ERROR] An error occurred while saving the workbook: "));
    EXPECT_FALSE(fs::exists(writer.file_path()));
    EXPECT_EQ(files(), std::set<std::string>{});
}

TEST_F(DataToExcelTest, MissingPartsAreNamedAtDebugLevel) {
    SystemData data = system_data(kCommand);
    // Without devices the third message below is due. The two hotspot messages come from the
    // nullopt arguments that write() passes.
    data.single_device_result.clear();
    ostprof::testing::LogCapture log;
    // The messages are logged at DEBUG, so the INFO level used by the other tests would hide them.
    init_log(LogLevel::DEBUG);
    const std::string path = write(data, out_dir());
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("[DEBUG] Hotspot summary data is missing. Check whether the hotspot data has been "
                                "correctly generated.\n"));
    EXPECT_THAT(text, HasSubstr("[DEBUG] Hotspot time series data is missing. Check whether the hotspot data has "
                                "been correctly generated.\n"));
    EXPECT_THAT(text, HasSubstr("[DEBUG] The processed data is empty and cannot be saved to an Excel file.\n"));
    // Missing parts do not stop the report; it simply ends with the time-series sheet.
    EXPECT_EQ(XlsxReader(path).sheet_names().back(), "CPU Metrics_time");
}

}  // namespace
}  // namespace ostprof::report
