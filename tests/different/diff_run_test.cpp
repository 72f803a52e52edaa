// `diff` run through the real executable: a comparison prints its tables
// and writes one workbook of mode 0600; the same file twice is allowed; and
// every kind of bad input (a missing file, text that is not JSON, JSON that
// is not a result, results of different kinds) ends with status 1, one
// clear error line, no tables and no file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "different/small_results.h"
#include "support/capture.h"
#include "support/program_run.h"
#include "utils/platform_test_support.h"

namespace ostprof::different {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform_test::TempTree;

using ostprof::testing::ProgramRun;
using ostprof::testing::run_ostprof;

// Names come in the unspecified order of directory_iterator, so callers count them or search by
// suffix and do not rely on positions. The directory must exist, as the iterator throws otherwise.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// Inputs and results live in separate directories of one temporary tree, so listing(out()) shows
// just what the program wrote. SetUp() writes a comparable pair, before.json and after.json, from
// the two variants of the small document.
class DiffRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& dir : {inputs(), out()}) fs::create_directories(dir);
        test_results::write_document(inputs() / "before.json", test_results::small_document(false));
        test_results::write_document(inputs() / "after.json", test_results::small_document(true));
    }
    fs::path inputs() const { return tree_.root() / "in"; }
    fs::path out() const { return tree_.root() / "out"; }

    // The program runs with out() as its working directory, so a call without an output option is
    // expected to write to the same place as one with "-o" and out(), and both can be checked
    // alike.
    ProgramRun diff(const std::string& before, const std::string& after, std::optional<fs::path> output) {
        std::vector<std::string> args = {"diff", "-i", (inputs() / before).string(), (inputs() / after).string()};
        if (output) {
            args.push_back("-o");
            args.push_back(output->string());
        }
        return run_ostprof(args, out(), 100);
    }

    TempTree tree_;
};

TEST_F(DiffRun, PrintsTheTablesAndWritesOneWorkbook) {
    for (const bool with_output : {true, false}) {
        SCOPED_TRACE(with_output ? "-o" : "working directory");
        // The second round must not count the files of the first, so the directory is emptied and
        // made again before each run.
        fs::remove_all(out());
        fs::create_directories(out());
        const ProgramRun run = diff("before.json", "after.json", with_output ? std::optional(out()) : std::nullopt);
        ASSERT_EQ(run.status, 0) << run.err;
        // Both results have hotspots: the workbook comes with the
        // differential flame graph and its folded stacks.
        const std::vector<std::string> all = listing(out());
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [](const std::string& f) { return f.ends_with("_diff_flamegraph.svg"); }),
                  1);
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [](const std::string& f) { return f.ends_with("_diff_hotspot.folded"); }),
                  1);
        std::vector<std::string> files;
        // The workbook is found by its suffix because the beginning of its name is not fixed here;
        // the full name is needed below for the "saved to" line and for stat().
        std::copy_if(all.begin(), all.end(), std::back_inserter(files),
                     [](const std::string& f) { return f.ends_with("_diff.xlsx"); });
        ASSERT_EQ(files.size(), 1u);
        // A change of +300.00% is a fourfold value, for example 1 to 4: (4 - 1) / 1 = 3.
        for (const char* part : {"System Info", "System Architecture diff:", "CPU_percent diff:", "Hotspot diff:",
                                 "Top diff:", "+300.00%"}) {
            EXPECT_THAT(run.out, HasSubstr(part));
        }
        // Standard output is a file here: no colour codes in it.
        EXPECT_THAT(run.out, Not(HasSubstr("\x1b[")));
        EXPECT_THAT(run.out, HasSubstr("Data has been saved to " + (out() / files[0]).string() + "\n"));
        struct stat st {};
        ASSERT_EQ(::stat((out() / files[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_THAT(run.err, Not(HasSubstr("ERROR")));
    }
}

TEST_F(DiffRun, ChangesAreColouredOnATerminalOnly) {
    ostprof::testing::RunOptions options{out(), {{"COLUMNS", "160"}}, 100};
    const std::vector<std::string> args = {"diff", "-i", (inputs() / "before.json").string(),
                                           (inputs() / "after.json").string(), "-o", out().string()};
    // Both runs share the arguments, the directory and the environment and differ in this flag
    // alone, so a difference in colouring can only come from the kind of standard output.
    options.terminal = true;
    const ProgramRun terminal = ostprof::testing::run_program(ostprof::testing::ostprof_argv(args), options);
    options.terminal = false;
    const ProgramRun file = ostprof::testing::run_program(ostprof::testing::ostprof_argv(args), options);
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    ASSERT_EQ(file.status, 0) << file.err;
    // The red sequence and the reset enclose the whole change text, sign and percent sign
    // included.
    EXPECT_THAT(terminal.out, HasSubstr("\x1b[31m+300.00%\x1b[0m"));
    EXPECT_THAT(file.out, HasSubstr("+300.00%"));
    EXPECT_THAT(file.out, Not(HasSubstr("\x1b[")));
}

TEST_F(DiffRun, TheSameFileTwiceIsCompared) {
    const ProgramRun run = diff("after.json", "after.json", out());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("+0.00%"));
    // This prefix begins the foreground colour codes 30 to 37, so one check covers both red and
    // green.
    EXPECT_THAT(run.out, Not(HasSubstr("\x1b[3")));
    // The workbook, the differential flame graph and its folded stacks.
    EXPECT_EQ(listing(out()).size(), 3u);
}

TEST_F(DiffRun, AWorkbookThatCannotBeWrittenEndsWithStatusOne) {
    // No file may grow (the file-size signal ignored: a write fails as on a
    // full disk); standard error goes through a pipe, which is not limited.
    std::vector<std::string> argv = {
        "/bin/bash", "-c",
        "( trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\" ) 2>&1 >/dev/null | cat; exit ${PIPESTATUS[0]}"};
    // The first word becomes $0 and the rest "$@", so exec starts the program inside the limited
    // subshell. An ignored signal stays ignored across exec; without the trap the process would be
    // killed instead of seeing a failed write. Redirecting 2>&1 before >/dev/null sends errors to
    // the pipe and drops the tables, and PIPESTATUS[0] returns the program's status instead of
    // that of cat.
    for (const std::string& word : ostprof::testing::ostprof_argv(
             {"diff", "-i", (inputs() / "before.json").string(), (inputs() / "after.json").string(), "-o",
              out().string()})) {
        argv.push_back(word);
    }
    ostprof::testing::RunOptions options;
    options.cwd = out();
    const ProgramRun run = ostprof::testing::run_program(argv, options);
    EXPECT_EQ(run.status, 1) << run.out;
    // The program's error text is in run.out here, because cat copies the pipe to standard output.
    EXPECT_THAT(run.out, HasSubstr("[ERROR] Not every output file was written. Written: none. Not written: the "
                                   "comparison workbook in " + out().string()));
    EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(DiffRun, BadInputEndsWithStatusOneAndNothingWritten) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: the file does not exist
        const char* message;
    };
    const std::string valid = ostprof::testing::read_file((inputs() / "before.json").string());
    // The command with "-p 42" makes this a PID result. It is passed as the second file, which is
    // why the expected message calls the first one system data and the second one PID data.
    ResultDocument pid_result = test_results::small_document(true, {"collect", "-p", "42", "-d", "2"});
    std::ostringstream pid_text;
    write_result_document(pid_text, pid_result);
    // The cases go from no file, through text that does not parse, to JSON that lacks required
    // parts and finally to a valid result of another kind. Half of a valid document has lost its
    // closing brace, so it fails as JSON and not as a result.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "does not exist"},
        {"not JSON", "this is not json", "Invalid JSON file"},
        {"cut short", valid.substr(0, valid.size() / 2), "Invalid JSON file"},
        {"an array", "[1, 2, 3]", "Invalid result file"},
        {"no System Architecture", R"({"command": ["collect"], "CPU Metrics": {}})",
         "\"System Architecture\" is missing"},
        {"no processor type", R"({"command": ["collect"], "System Architecture": {"Hyper Thread": false}})",
         "has no \"Cpu Type\""},
        {"another kind", pid_text.str(),
         "The two JSON files contain different types of data and cannot be compared. The first JSON contains system "
         "data, while the second JSON contains PID data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so "missing" holds wherever it stands in the list.
        fs::remove(inputs() / "other.json");
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the program reads the file.
        if (c.text) std::ofstream(inputs() / "other.json") << *c.text;
        const ProgramRun run = diff("before.json", "other.json", out());
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        // Exactly one newline means one error line, with no trace or usage text after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(listing(out()).empty());
    }
}

}  // namespace
}  // namespace ostprof::different
