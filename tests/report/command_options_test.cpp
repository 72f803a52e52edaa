/*
 * Checks what CommandOptions recovers from the recorded words of a collect command: the interval,
 * whether a process was followed, the launched workload and the resulting type. Both tests put
 * their input in a ResultDocument, construct the options from it and compare the public fields.
 * The first walks a table of command lines, so another form needs just one more row. The second
 * gives no command at all and also reads the log, because that input must warn and still leave
 * usable defaults.
 */
#include "report/command_options.h"

#include <gtest/gtest.h>

#include "report/result_document.h"
#include "support/capture.h"
#include "utils/logger.h"

namespace ostprof {
namespace {

ResultDocument doc_with_command(std::vector<std::string> words) {
    ResultDocument doc;
    doc.command = std::move(words);
    return doc;
}

TEST(CommandOptions, RecoversHowTheCollectionWasStarted) {
    struct Case {
        std::vector<std::string> cmd;
        double interval;
        bool pid;
        std::string launch_app;
        std::string type;
        bool is_sys;
    };
    // An -i with no value after it leaves the interval at 1.0, while the shortened --inter 4 is
    // taken as --interval and gives 4.0.
    const Case cases[] = {
        {{"collect", "-d", "10", "-i", "2", "-o", "out", "app", "-x"}, 2.0, false, "app -x", "application", false},
        {{"collect", "--pid", "42", "--interval", "2"}, 2.0, true, "", "PID", false},
        {{"collect", "-p", "42", "-i", "2"}, 2.0, true, "", "PID", false},
        {{"collect", "-d", "10"}, 1.0, false, "", "system", true},
        {{"collect", "-i"}, 1.0, false, "", "system", true},
        {{"collect", "--interval=0.5", "-l", "0"}, 0.5, false, "", "system", true},
        {{"collect", "-i3"}, 3.0, false, "", "system", true},
        {{"collect", "--inter", "4"}, 4.0, false, "", "system", true},
        // Words of the workload are the workload's own, not collect options.
        {{"collect", "-d", "10", "stress", "-i", "4"}, 1.0, false, "stress -i 4", "application", false},
    };
    for (const auto& c : cases) {
        CommandOptions o(doc_with_command(c.cmd));
        // Two-word commands have no second argument to show, so their trace is the last word
        // alone, such as -i3.
        SCOPED_TRACE(c.cmd.size() > 2 ? c.cmd[1] + " " + c.cmd[2] : c.cmd.back());
        EXPECT_EQ(o.interval, c.interval);
        EXPECT_EQ(o.pid, c.pid);
        EXPECT_EQ(o.launch_app, c.launch_app);
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.is_sys_collect, c.is_sys);
    }
}

TEST(CommandOptions, MissingCommandWarnsAndDefaults) {
    ostprof::testing::LogCapture capture;
    init_log(LogLevel::INFO);
    CommandOptions o(ResultDocument{});
    EXPECT_FALSE(o.cmd.has_value());
    EXPECT_EQ(o.interval, 1.0);
    EXPECT_TRUE(o.is_sys_collect);
    EXPECT_EQ(capture.text(), "[WARNING] Failed to obtain the command.\n");
}

}  // namespace
}  // namespace ostprof
