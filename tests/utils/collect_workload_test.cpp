// The workload path of `collect` end to end, through the real executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform_test_support.h"
#include "support/program_run.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using platform_test::TempTree;

using ostprof::testing::ProgramRun;
using ostprof::testing::run_ostprof;

// Signal 0 delivers nothing and only checks that the pid can be signalled. A zombie still counts
// as existing, which is why callers also look at state_of.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Returns the one-letter state from /proc, or an empty string when the process is gone, because
// the read then leaves the line empty.
std::string state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // search is for the last one. In "12 (sh) S 1" it is at index 6 and the state at index 8.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

// The shell waits for a 30 second sleep, far longer than the 2 second collection, so both
// processes are gone afterwards only if the run stopped them.
TEST(CollectWorkload, RunsTheWorkloadAndLeavesNoProcessBehind) {
    TempTree tree;
    auto pid_file = tree.path("workload.pid");
    // The workload records its pid and that of a background child of its own.
    ProgramRun run = run_ostprof({"collect", "-d", "2", "-l", "0", "sh", "-c",
                           "sleep 30 & echo $$ $! > " + pid_file.string() + "; wait"},
                          tree.root(), 0);
    // The stand-in collection waits the whole duration for this workload.
    std::ifstream in(pid_file);
    // The zeros matter if the file is missing or incomplete: the assertions below then end the
    // test before kill is called with pid 0, which would address the test's own process group and
    // succeed.
    pid_t workload = 0, background = 0;
    in >> workload >> background;
    ASSERT_GT(workload, 0) << run.err;
    ASSERT_GT(background, 0) << run.err;
    EXPECT_NE(run.err.find("[DEBUG] The child process received the notification and started the application."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("is stopped successfully!"), std::string::npos) << run.err;
    EXPECT_FALSE(process_exists(workload) && state_of(workload) != "Z") << run.err;
    // The background child got SIGTERM with its group (a zombie left to init at most).
    for (int i = 0; i < 200 && process_exists(background) && state_of(background) != "Z"; ++i) {
        // 200 rounds of 10 ms allow about two seconds for the signal to take effect.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(process_exists(background) && state_of(background) != "Z");
}

// The script exists and is executable, but its interpreter does not exist, so the failure comes
// from exec itself and not from an earlier look at the file.
TEST(CollectWorkload, ExecFailureEndsWithStatusOneAndTheLaunchError) {
    TempTree tree;
    auto script = tree.write("broken.sh", "#!/nonexistent/interpreter\n");
    fs::permissions(script, fs::perms::owner_all);
    ProgramRun run = run_ostprof({"collect", "-d", "3", script.string(), "x"}, tree.root(), 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("[ERROR] Failed to launch the application " + script.string() + "x. The error message is "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[ERROR] Failed to launch the application, exiting data collection\n"), std::string::npos)
        << run.err;
}

TEST(CollectWorkload, CheckFailingAfterTheLaunchNeverRunsTheWorkload) {
    TempTree tree;
    // The workload is a touch of this path, so the file's existence proves that the workload ran.
    auto marker = tree.path("ran");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"-d", "10", "-i", "20"}, "[ERROR] The value of duration cannot be smaller than that of interval.\n"},
        {{"-d", "3", "-o", tree.path("missing").string()}, "[ERROR] The output directory does not exist.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"collect"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"touch", marker.string()});
        auto start = std::chrono::steady_clock::now();
        ProgramRun run = run_ostprof(args, tree.root(), 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The options ask for 10 and 3 seconds, so ending sooner shows that the run did not sit
        // out the duration.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        // A workload released by mistake might still be starting; the pause gives it time to
        // create the marker before the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST(CollectWorkload, UnknownProgramIsASyntaxError) {
    TempTree tree;
    ProgramRun run = run_ostprof({"collect", "-d", "5", "nosuchprog_ostprof"}, tree.root(), 0);
    EXPECT_EQ(run.status, 2);
    // The message holds the resolved directory, so the expected path is made canonical in case the
    // temporary directory is reached through a link.
    EXPECT_NE(run.err.find("ostprof collect: error: argument workload: The file " + fs::canonical(tree.root()).string() +
                           "/nosuchprog_ostprof does not exist.\n"),
              std::string::npos)
        << run.err;
}

TEST(CollectWorkload, MisspeltConfigKeyOnlyWarns) {
    TempTree tree;
    auto config = tree.write("c.yaml", "micro:\n  enabeld: false\n");
    ProgramRun run = run_ostprof({"collect", "-d", "2", "-c", config.string(), "true"}, tree.root(), 0);
    EXPECT_NE(run.err.find("[WARNING] Invalid config field 'enabeld' in section 'micro'. Did you mean ['enabled']?\n"),
              std::string::npos)
        << run.err;
    // A list at the top level cannot be read as sections, so it ends the run, unlike the unknown
    // key above.
    auto bad = tree.write("bad.yaml", "- a\n- b\n");
    ProgramRun failed = run_ostprof({"collect", "-d", "2", "-c", bad.string(), "true"}, tree.root(), 0);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("must be a mapping"), std::string::npos) << failed.err;
}

TEST(CollectWorkload, SampleConfigBesideTheExecutableIsReadWithoutWarnings) {
    ASSERT_TRUE(fs::is_regular_file(std::string(OSTPROF_BIN_DIR) + "/config.yaml"));
    TempTree tree;
    ProgramRun run = run_ostprof({"collect", "-d", "2", "-l", "0", "true"}, tree.root(), 0);
    EXPECT_EQ(run.err.find("No config file is found"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Invalid config field"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Use default config"), std::string::npos) << run.err;
    // The three absences above would also hold for a run that ended at once; this line shows that
    // it got as far as starting the workload.
    EXPECT_NE(run.err.find("The child process received the notification"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ostprof
