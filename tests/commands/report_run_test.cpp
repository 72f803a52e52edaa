// `report` run through the real executable on the golden result files: the
// console lines in their order, where the workbook lands and with which
// mode, the per-CPU option and its refusal for a process collection, and
// files that are not results ending with status 1 and no workbook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/capture.h"
#include "support/program_run.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform_test::TempTree;

const fs::path kResults = fs::path(OSTPROF_FIXTURES_DIR) / "results";

std::string read_all(const fs::path& path) { return ostprof::testing::read_file(path.string()); }

using testing::ProgramRun;
using testing::run_ostprof;
using testing::files_ending;

// Whatever is in `dir` besides the hidden capture files of run_ostprof.
std::vector<std::string> listing(const fs::path& dir) {
    // `directory_iterator` does not descend and gives no fixed order, so callers compare only the
    // size or a list of one name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.') names.push_back(name);
    }
    return names;
}

// Positions of `lines` in `text`, which must appear in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
    // `from` moves past the end of each match, so a line that occurs only before the previous one
    // counts as missing, and a line listed twice must occur twice. A failed `ASSERT_NE` returns
    // from this helper alone; the calling test goes on.
    size_t from = 0;
    for (const auto& line : lines) {
        const size_t at = text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n--- output ---\n" << text;
        from = at + line.size();
    }
}

TEST(ReportRun, WritesTheSummaryAndOneWorkbookInTheOutputDirectory) {
    for (const char* fixture : {"os_only.json", "x86.json"}) {
        SCOPED_TRACE(fixture);
        TempTree tree;
        // Kept apart from the working directory, `tree.root()`, so a workbook found here shows
        // that `-o` was followed.
        const fs::path out = tree.root() / "out";
        fs::create_directories(out);
        const ProgramRun run = run_ostprof({"report", "-i", (kResults / fixture).string(), "-o", out.string()}, tree.root());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto workbooks = files_ending(out, "_report.xlsx");
        // Must be an `ASSERT`: `workbooks[0]` is read below and does not exist when the list is
        // empty.
        ASSERT_EQ(workbooks.size(), 1u) << run.out;
        expect_in_order(run.out, {"Analyzing system data... Please wait.", "CPU Metrics",
                                  "Save statistics and time series data to an Excel file. Please wait.",
                                  "The report has been saved to " + workbooks[0].string()});
        EXPECT_THAT(run.out, Not(HasSubstr("The time sequence data of each CPU")));
        struct stat st {};
        ASSERT_EQ(::stat(workbooks[0].c_str(), &st), 0);
        // `st_mode` also holds the file type, so the mask keeps only the permission bits; 0600 is
        // read and write for the owner and nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Nothing but the workbook: no temporary file, no service file
        // without application logs.
        EXPECT_EQ(listing(out).size(), 1u);
        EXPECT_THAT(run.err, Not(HasSubstr("ERROR")));
    }
}

TEST(ReportRun, WithoutAnOutputDirectoryTheWorkbookLandsInTheWorkingDirectory) {
    TempTree tree;
    // No `-o` here: the second argument, the directory the program runs in, is the only one that
    // names the tree.
    const ProgramRun run = run_ostprof({"report", "-i", (kResults / "os_only.json").string()}, tree.root());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_ending(tree.root(), "_report.xlsx").size(), 1u);
}

TEST(ReportRun, TwoReportsInOneSecondNeverReplaceEachOther) {
    TempTree tree;
    // Runs follow one another without a pause, so that some are likely to start within the same
    // second. A replaced workbook would leave fewer than three.
    for (int i = 0; i < 3; ++i) {
        const ProgramRun run = run_ostprof({"report", "-i", (kResults / "os_only.json").string(), "-o", tree.root().string()},
                                    tree.root());
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(files_ending(tree.root(), ".xlsx").size(), 3u);
}

TEST(ReportRun, PerCpuSheetsAreAnnouncedForSystemWideResultsAndRefusedForPidResults) {
    TempTree tree;
    const ProgramRun system_wide =
        run_ostprof({"report", "-i", (kResults / "os_only.json").string(), "-c", "-o", tree.root().string()}, tree.root());
    ASSERT_EQ(system_wide.status, 0) << system_wide.err;
    EXPECT_THAT(system_wide.out,
                HasSubstr("The time sequence data of each CPU will be saved for a long time. Please wait patiently."));
    EXPECT_THAT(system_wide.err, Not(HasSubstr("Cannot report per-CPU")));

    // The same result as if it had been collected with -p.
    std::string text = read_all(kResults / "os_only.json");
    // Matches the fixture's exact line break and eight-space indent; a reformatted fixture stops
    // at the assertion below, before `replace` could throw on `npos`.
    const std::string command = "\"command\": [\n        \"collect\",";
    ASSERT_NE(text.find(command), std::string::npos);
    // The command then begins "collect", "-p", "1", followed by the fixture's own remaining
    // arguments. The inserted text ends with a comma, so the JSON stays valid only while at least
    // one argument follows "collect".
    text.replace(text.find(command), command.size(), command + "\n        \"-p\",\n        \"1\",");
    const fs::path pid_result = tree.root() / "pid_result.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(pid_result) << text;
    // A fresh directory, so that the first run's workbook is not counted with this one.
    const fs::path out = tree.root() / "pid_out";
    fs::create_directories(out);
    const ProgramRun pid = run_ostprof({"report", "-i", pid_result.string(), "-c", "-o", out.string()}, tree.root());
    // The refusal concerns `-c` alone: the run still ends with 0 and writes its workbook.
    ASSERT_EQ(pid.status, 0) << pid.err;
    EXPECT_THAT(pid.err, HasSubstr("Cannot report per-CPU time series data to xlsx when collected with pid."));
    EXPECT_THAT(pid.out, Not(HasSubstr("The time sequence data of each CPU")));
    EXPECT_EQ(files_ending(out, "_report.xlsx").size(), 1u);
}

TEST(ReportRun, FilesThatAreNotResultsEndWithStatusOneAndNoWorkbook) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const std::string valid = read_all(kResults / "os_only.json");
    // The cases fail at successive stages: the first two do not parse, since half of a JSON object
    // never closes; the array parses but is no object; the last is an object that lacks a required
    // key.
    const std::vector<Case> cases = {
        {"not JSON", "this is not json", "Invalid JSON file"},
        {"cut short", valid.substr(0, valid.size() / 2), "Invalid JSON file"},
        {"an array", "[1, 2, 3]", "Invalid result file"},
        {"no System Architecture", R"({"command": ["collect"], "CPU Metrics": {}})", "\"System Architecture\" is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so nothing left by an earlier one shows up in the listing.
        TempTree tree;
        const fs::path input = tree.root() / "input.json";
        std::ofstream(input) << c.text;
        const ProgramRun run = run_ostprof({"report", "-i", input.string(), "-o", tree.root().string()}, tree.root());
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        // The input is refused before the analysis is announced.
        EXPECT_THAT(run.out, Not(HasSubstr("Analyzing system data")));
        // Input, output and working directory are the same here, so one listing would show a stray
        // file from any of them.
        const std::vector<std::string> left = listing(tree.root());
        EXPECT_EQ(left, std::vector<std::string>{"input.json"});
    }
}

}  // namespace
}  // namespace ostprof
