/*
 * Checks the log lines written by timed calls and timed blocks, and that a wrapped function still
 * returns its result and passes on its exception.
 */
#include "utils/execution_timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/capture.h"

namespace ostprof {
namespace {

TEST(ExecutionTimer, LogsSuccessfulCallsAndBlocksOnlyAtDebug) {
    ostprof::testing::LogCapture capture;
    init_log(LogLevel::DEBUG);
    auto timed = ExecutionTimer::time_it("MicroarchInfo interval_collect", [](int x) { return x * 2; });
    EXPECT_EQ(timed(21), 42);
    {
        // The block ends the segment's life, which puts its line after the call's.
        auto segment = ExecutionTimer::time_segment("parse");
    }
    auto failing = ExecutionTimer::time_it("broken", []() -> int { throw std::runtime_error("no"); });
    EXPECT_THROW(failing(), std::runtime_error);
    // The pattern must match the whole text, so a line for the throwing call would fail it.
    EXPECT_THAT(capture.text(), ::testing::MatchesRegex("\\[DEBUG\\] \\[MicroarchInfo interval_collect\\] executed in "
                                                        "[0-9]+\\.[0-9]{4}s\n\\[DEBUG\\] \\[parse\\] executed in "
                                                        "[0-9]+\\.[0-9]{4}s\n"));
}

}  // namespace
}  // namespace ostprof
