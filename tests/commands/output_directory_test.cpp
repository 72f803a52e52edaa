// Commands that collect before they write check where they will write first:
// a run in a directory its user may not write to is refused at once, with
// or without -o, instead of collecting for its whole duration and then
// losing the result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/program_run.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ostprof::testing::ProgramRun;
using ostprof::testing::RunOptions;
using platform_test::TempTree;

constexpr uid_t kNobody = 65534;

TEST(OutputDirectory, AnUnwritableDirectoryIsRefusedBeforeAnythingIsCollected) {
    TempTree tree;
    const fs::path locked = tree.root() / "locked";
    fs::create_directories(locked);
    RunOptions options;
    options.cwd = locked;
    options.timeout = 60;
    // The superuser may write anywhere: the run is made by an ordinary user.
    if (::geteuid() == 0) {
        options.user = kNobody;
        ::chmod(tree.root().c_str(), 0755);
        ::chmod(locked.c_str(), 0755);
    } else {
        ::chmod(locked.c_str(), 0555);
        if (::access(locked.c_str(), W_OK) == 0) GTEST_SKIP() << "this user may write into a read-only directory";
    }

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string not_writable = "The current directory " + locked.string() + " is not writable";
    const Case cases[] = {
        {"collect without -o", {"collect", "-d", "3"}, not_writable},
        {"collect with a workload", {"collect", "-d", "3", "sleep", "5"}, not_writable},
        {"collect -o the same directory", {"collect", "-d", "3", "-o", locked.string()},
         "The output directory is not writable."},
        {"stability-check without -o", {"stability-check", "-d", "10"}, not_writable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = ostprof::testing::run_program(ostprof::testing::ostprof_argv(c.args), options);
        if (run.status == 122) GTEST_SKIP() << "no unprivileged user can be taken here (setuid to nobody failed)";
        if (run.status == 120 || run.status == 121) {
            GTEST_SKIP() << "nobody cannot reach the test directory or run " << OSTPROF_BIN_DIR << "/ostprof";
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr("[ERROR] " + c.message)) << run.err;
        EXPECT_THAT(run.out, Not(HasSubstr("Starting to collect data"))) << run.out;
        EXPECT_TRUE(fs::is_empty(locked));
    }
}

}  // namespace
}  // namespace ostprof
