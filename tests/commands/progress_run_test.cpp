// What `collect` shows while it collects, run as users run it: on a terminal
// one progress line redraws itself until the rounds are over; through a pipe
// (a log, a file) the same run writes no carriage return at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/program_run.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ostprof::testing::ProgramRun;
using ostprof::testing::RunOptions;
using platform_test::TempTree;

TEST(CollectProgress, ATerminalSeesOneRedrawnLineAPipeNoCarriageReturn) {
    TempTree tree;
    // Without sub-reports, which would print every interval themselves.
    const auto config = tree.write("config.yaml", "micro:\n  sub_report_enabled: false\n");
    const std::vector<std::string> args = {"collect", "-d", "2", "-i", "1", "-c", config.string(),
                                           "-o", tree.root().string()};
    RunOptions options{tree.root(), {{"COLUMNS", "120"}}, 120};

    options.terminal = true;
    const ProgramRun terminal = ostprof::testing::run_program(ostprof::testing::ostprof_argv(args), options);
    ASSERT_EQ(terminal.status, 0) << terminal.out << terminal.err;
    const std::regex line("\rCollecting: [0-9]+ s of 2 s, [0-9]+ intervals? taken");
    EXPECT_TRUE(std::regex_search(terminal.out, line)) << terminal.out;
    // The line is ended before the next step speaks, with the last count.
    const std::regex last("\rCollecting: [0-9]+ s of 2 s, [12] intervals? taken\nStarting to parse data");
    EXPECT_TRUE(std::regex_search(terminal.out, last)) << terminal.out;
    EXPECT_THAT(terminal.out, HasSubstr("Data saved successfully at "));

    options.terminal = false;
    const ProgramRun pipe = ostprof::testing::run_program(ostprof::testing::ostprof_argv(args), options);
    ASSERT_EQ(pipe.status, 0) << pipe.out << pipe.err;
    EXPECT_THAT(pipe.out, Not(HasSubstr("\r")));
    EXPECT_THAT(pipe.out, Not(HasSubstr("Collecting: ")));
    EXPECT_THAT(pipe.out, HasSubstr("Data saved successfully at "));
}

}  // namespace
}  // namespace ostprof
