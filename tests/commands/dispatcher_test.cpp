/*
 * Exercises the command line at three depths. Whole invocations go through main with string
 * streams in place of the terminal, and are judged by exit status, standard output and standard
 * error. Argument values are read from the real parser without running a command. Exception
 * handling and log levels are tested by handing dispatch a registry that holds a single scripted
 * command, while a log capture collects what is logged.
 */
#include "commands/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "commands/stability_check_command.h"
#include "support/capture.h"
#include "utils/collect_options.h"
#include "utils/logger.h"
#include "utils/exceptions.h"
#include "utils/params_check.h"

namespace ostprof::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What a caller of the program can observe from one run; the two streams are kept apart because
// tests check that errors leave standard output empty.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// `terminals`: whether standard output and error count as terminals.
Outcome run_main(const std::vector<std::string>& args, const char* columns = "80", bool terminals = true) {
    // The page width is passed through the environment, which the whole process shares, so two of
    // these calls must not run at once in different threads.
    setenv("COLUMNS", columns, 1);
    std::ostringstream out;
    std::ostringstream err;
    // The program is given as a full path, yet the expected texts begin with plain "ostprof": only
    // the last path component may show up in messages. Both streams get the same terminal flag
    // here; tests that need them to differ call main themselves.
    int status = main(args, "/usr/local/bin/ostprof", DispatchStreams{out, err, terminals, terminals});
    unsetenv("COLUMNS");
    return {status, out.str(), err.str()};
}

// Parses against the real set of subcommands and stops there, so a test can look at typed values
// and defaults without starting a collection.
ParsedArgs parse(const std::vector<std::string>& args) {
    auto registry = make_registry();
    auto parser = get_argumemt_parser("ostprof", registry);
    return parser->parse_args(args);
}

TEST(Dispatcher, HelpPagesMatchTheGoldenText) {
    struct Case {
        std::vector<std::string> args;
        const char* golden;
        const char* columns;
    };
    // The last case asks for help after a complete option and on a 42-column page, covering both
    // the narrow wrapping and a help flag that is not the first word.
    const Case cases[] = {
        {{"--help"}, "top_80.txt", "80"},
        {{"collect", "--help"}, "collect_80.txt", "80"},
        {{"report", "-h"}, "report_80.txt", "80"},
        {{"diff", "--help"}, "diff_80.txt", "80"},
        {{"stability-check", "--help"}, "stability-check_80.txt", "80"},
        {{"collect", "-d", "5", "-h"}, "collect_42.txt", "42"},
    };
    for (const auto& c : cases) {
        Outcome o = run_main(c.args, c.columns);
        EXPECT_EQ(o.status, 0);
        // The comparison is exact, down to spaces and the bold codes, since run_main reports
        // terminals by default. A deliberate change to a help text needs its golden file changed
        // with it.
        EXPECT_EQ(o.out, ostprof::testing::read_file(std::string(OSTPROF_FIXTURES_DIR) + "/help/" + c.golden)) << c.golden;
    }
}

TEST(Dispatcher, HelpAndUsageAreBoldOnlyOnATerminal) {
    // The same pages without the escape codes when the stream is a file or
    // a pipe.
    const std::vector<std::string> helps[] = {{"collect", "--help"}, {"report", "-h"}, {"diff", "--help"},
                                              {"stability-check", "--help"}};
    for (const auto& args : helps) {
        Outcome styled = run_main(args, "80", true);
        Outcome plain = run_main(args, "80", false);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.out.find('\033'), std::string::npos) << plain.out;
        std::string unstyled = styled.out;
        for (const std::string code : {"\033[1m", "\033[0m"}) {
            // Each pass removes one occurrence and searches again from the start until none is
            // left; what remains must equal the plain page, so styling may not alter wrapping or
            // spacing.
            for (size_t pos; (pos = unstyled.find(code)) != std::string::npos;) unstyled.erase(pos, code.size());
        }
        EXPECT_EQ(plain.out, unstyled) << args[0];
        EXPECT_THAT(plain.out, HasSubstr("\nUSAGE\n    ostprof " + args[0] + " [-h]"));
    }
    // The usage block of an error follows standard error.
    std::ostringstream out, err;
    // A -d without its value is a usage error, which prints the usage block on standard error.
    // Here only standard output counts as a terminal, so the block must stay plain; the second
    // call swaps the flags and expects bold.
    EXPECT_EQ(main({"collect", "-d"}, "ostprof", DispatchStreams{out, err, true, false}), 2);
    EXPECT_THAT(err.str(), StartsWith("USAGE\n    ostprof collect [-h]"));
    std::ostringstream out2, err2;
    EXPECT_EQ(main({"collect", "-d"}, "ostprof", DispatchStreams{out2, err2, false, true}), 2);
    EXPECT_THAT(err2.str(), StartsWith("\033[1mUSAGE\033[0m\n"));
}

TEST(Dispatcher, VersionIsTheBuildsAndEndsWithStatusZero) {
    // The version flag wins over whatever follows it, even a subcommand name that does not exist.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--version", "collect"},
                                                 {"--version", "nosuch"}}) {
        Outcome o = run_main(args, "80", false);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string("ostprof ") + OSTPROF_EXPECTED_VERSION + "\n");
        EXPECT_EQ(o.err, "");
    }
    EXPECT_STREQ(program_version(), OSTPROF_EXPECTED_VERSION);
    // A subcommand has no version option of its own.
    Outcome sub = run_main({"collect", "--version"}, "80", false);
    // After the subcommand's name its own parser is in charge, so the same flag is an unknown
    // argument there and ends with status 2.
    EXPECT_EQ(sub.status, 2);
    EXPECT_THAT(sub.err, HasSubstr("\nostprof collect: error: unrecognized arguments: --version\n"));
}

TEST(Dispatcher, CollectHelpHasBoldHeadingsAndTheConfigSentence) {
    Outcome o = run_main({"collect", "--help"});
    for (const char* heading : {"USAGE", "DESCRIPTION", "POSITIONAL ARGUMENTS", "OPTIONAL ARGUMENTS"}) {
        EXPECT_THAT(o.out, HasSubstr(std::string("\033[1m") + heading + "\033[0m\n"));
    }
    EXPECT_THAT(o.out, HasSubstr("    Using config.yaml can carry out detailed parameter configuration. Refer to\n"
                                 "    the comments in config.yaml for details.\n\n"));
    // Every line fits the page width (80 columns minus two).
    std::istringstream lines(o.out);
    // The limit counts bytes, and a bold heading carries two invisible codes of four bytes each,
    // hence 8 more for a line that contains an escape character.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u + 8u * (line.find('\033') != std::string::npos)) << line;
}

TEST(Dispatcher, SyntaxErrorsEndWithStatusTwoAndNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A repeated option is reported in the spelling of its second use: "-d 5 --duration 6" names
    // --duration, while "--duration=5 -d6" names -d. Unknown words placed before the subcommand
    // are reported by the program's parser, together with any that come after it, as in "--bogus
    // --worse".
    const Case cases[] = {
        {{}, "ostprof: error: the following arguments are required: {collect,report,diff,stability-check}"},
        {{"collect", "-d", "5", "-d", "6"}, "ostprof collect: error: The argument -d was provided more than once"},
        {{"collect", "-d", "5", "--duration", "6"}, "ostprof collect: error: The argument --duration was provided more than once"},
        {{"collect", "--duration=5", "-d6"}, "ostprof collect: error: The argument -d was provided more than once"},
        {{"collect", "-l", "4"}, "ostprof collect: error: argument -l/--log-level: invalid choice: 4 (choose from 0, 1, 2, 3)"},
        {{"report", "-c", "-c", "-i", "x"}, "ostprof report: error: The argument -c was provided more than once"},
        {{"report", "--cpu", "-i", "x", "-c"}, "ostprof report: error: The argument -c was provided more than once"},
        {{"report"}, "ostprof report: error: the following arguments are required: -i/--input"},
        {{"diff", "-i", "a"}, "ostprof diff: error: argument -i/--input: expected 2 arguments"},
        {{"collect", "-d", "ten"}, "ostprof collect: error: argument -d/--duration: invalid int value: 'ten'"},
        {{"collect", "-i", "fast"}, "ostprof collect: error: argument -i/--interval: invalid float value: 'fast'"},
        {{"collect", "-o"}, "ostprof collect: error: argument -o/--output: expected one argument"},
        {{"collect", "-c", "/nonexistent/config.yaml"},
         "ostprof collect: error: argument -c/--config: Config file does not exist: /nonexistent/config.yaml"},
        {{"collect", "-c", "/tmp"}, "ostprof collect: error: argument -c/--config: Path is not a file: /tmp"},
        {{"collect", "--bogus"}, "ostprof collect: error: unrecognized arguments: --bogus"},
        {{"report", "-i", "x", "-z", "extra"}, "ostprof report: error: unrecognized arguments: -z extra"},
        {{"--bogus", "collect"}, "ostprof: error: unrecognized arguments: --bogus"},
        {{"--bogus", "collect", "--worse"}, "ostprof: error: unrecognized arguments: --bogus --worse"},
        {{"stability-check", "-d", "30", "-i", "1.5"},
         "ostprof stability-check: error: argument -i/--interval: invalid int value: '1.5'"},
        {{"nosuch"}, "ostprof: error: argument {collect,report,diff,stability-check}: invalid choice: 'nosuch' "
                     "(choose from 'collect', 'report', 'diff', 'stability-check')"},
    };
    for (const auto& c : cases) {
        Outcome o = run_main(c.args, "80", false);
        EXPECT_EQ(o.status, 2) << c.message;
        // The usage of the parser that reports the error: the subcommand's
        // for "ostprof {subcommand}: error", the program's otherwise.
        const std::string prog = c.message.substr(0, c.message.find(": error: "));
        if (prog == "ostprof") {
            // The two kinds of parser open differently: the program's with a lowercase one-line
            // "usage:", a subcommand's with a USAGE heading and an indented block.
            EXPECT_THAT(o.err, StartsWith("usage: ostprof [-h] [--version] {collect,")) << o.err;
        } else {
            EXPECT_THAT(o.err, StartsWith("USAGE\n    " + prog + " [-h]")) << o.err;
        }
        EXPECT_EQ(o.out, "");
        // The usage block comes first, the error line last.
        EXPECT_THAT(o.err, HasSubstr("\n" + c.message + "\n")) << o.err;
        // The size test must come first: the lengths are unsigned, so with a shorter error text
        // the subtraction would wrap round and compare would throw instead of failing the check.
        EXPECT_TRUE(o.err.size() >= c.message.size() + 1 &&
                    o.err.compare(o.err.size() - c.message.size() - 1, std::string::npos, c.message + "\n") == 0)
            << o.err;
    }
}

// A misspelt option before the workload is the user's typing error, named as
// such: its value must not be taken for the workload's program.
TEST(Dispatcher, AMisspeltOptionIsNeverTakenForTheWorkload) {
    struct Case {
        std::vector<std::string> args;
        std::string unknown;
    };
    // For collect only the option itself is listed, because a following 5 can be a workload word.
    // The stability-check case lists "--duraton 30", value included. A value joined by "=" is part
    // of the same word and is shown with it.
    const Case cases[] = {
        {{"collect", "--duraton", "5"}, "--duraton"},
        {{"collect", "-d", "5", "--intervl", "2"}, "--intervl"},
        {{"collect", "--duraton=5", "sleep", "1"}, "--duraton=5"},
        {{"collect", "-x", "5"}, "-x"},
        {{"collect", "--outptu", "/tmp", "-d", "5", "sleep", "1"}, "--outptu"},
        {{"collect", "--pdi", "--conifg", "c.yaml", "sleep", "1"}, "--pdi --conifg"},
        {{"stability-check", "--duraton", "30"}, "--duraton 30"},
    };
    for (const auto& c : cases) {
        Outcome o = run_main(c.args, "80", false);
        EXPECT_EQ(o.status, 2) << c.unknown;
        // Matching the end of the text, not just a part of it, also proves that no further word,
        // such as the option's value, is listed.
        EXPECT_THAT(o.err, ::testing::EndsWith(": error: unrecognized arguments: " + c.unknown + "\n")) << o.err;
        // This would be the complaint if the stray value had been looked up as a program.
        EXPECT_THAT(o.err, ::testing::Not(HasSubstr("does not exist"))) << o.err;
    }
    // After the first non-option word every word is the workload's, however
    // it looks.
    ParsedArgs a = parse({"collect", "-d", "5", "sleep", "--duraton", "1"});
    // Only the first workload word is replaced by a resolved path; the rest are passed on as
    // typed, so the same misspelling is no error in this position.
    EXPECT_EQ(a.get_list("workload"), (std::vector<std::string>{resolve_workload_program("sleep"), "--duraton", "1"}));
    EXPECT_EQ(a.get_int("duration"), 5);
}

TEST(Dispatcher, WorkloadTakesEveryWordAfterTheFirstNonOption) {
    ParsedArgs a = parse({"collect", "sleep", "10", "-d", "5"});
    // The first workload word is resolved to the program's path while parsing.
    const std::string sleep_path = resolve_workload_program("sleep");
    // The trailing "-d 5" belongs to sleep and must not set the duration, which therefore keeps
    // its default, the largest 32-bit signed integer.
    EXPECT_EQ(a.get_list("workload"), (std::vector<std::string>{sleep_path, "10", "-d", "5"}));
    EXPECT_EQ(a.get_int("duration"), 2147483647);
    EXPECT_EQ(a.get_double("interval"), 1.0);

    ParsedArgs b = parse({"collect", "-d", "10", "-i", "0.5", "sleep", "-x", "1"});
    EXPECT_EQ(b.get_list("workload"), (std::vector<std::string>{sleep_path, "-x", "1"}));
    EXPECT_EQ(b.get_int("duration"), 10);
    EXPECT_EQ(b.get_double("interval"), 0.5);
    // An option that was not given can be told apart from one that was, without reading a value.
    EXPECT_FALSE(b.has("pid"));
    EXPECT_EQ(b.subcommand, "collect");
    ASSERT_NE(b.entrypoint, nullptr);

    ParsedArgs c = parse({"report", "-i", "r.json", "--parse", "mysql", "/logs", "-c", "-l", "0", "-l", "3"});
    // The parse option collects words until the next one that looks like an option, so "/logs" is
    // its second value and -c starts a new option.
    EXPECT_EQ(c.get_list("parse"), (std::vector<std::string>{"mysql", "/logs"}));
    // The short -c depends on the subcommand: here it is a flag without a value, whereas for
    // collect it takes the path of a config file.
    EXPECT_TRUE(c.get_flag("cpu"));
    EXPECT_EQ(c.get_int("log_level"), 3);  // -l may repeat; the last wins

    ParsedArgs d = parse({"diff", "--input", "a.json", "b.json", "-o", "/tmp"});
    EXPECT_EQ(d.get_list("input"), (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_EQ(d.get_text("output"), "/tmp");
}

TEST(Dispatcher, SubcommandNamesComeFromClassNames) {
    // The Command suffix is dropped and an inner capital starts a new hyphenated part; a digit
    // stays attached to its word. Renaming a command class thus changes what users have to type.
    EXPECT_EQ(camel_to_kebab("CollectCommand"), "collect");
    EXPECT_EQ(camel_to_kebab("StabilityCheckCommand"), "stability-check");
    EXPECT_EQ(camel_to_kebab("Diff2Command"), "diff2");
}

// A subcommand whose run does whatever the test says.
class ScriptedCommand : public Command {
public:
    explicit ScriptedCommand(std::function<void()> action) : action_(std::move(action)) {}
    // By the naming rule tested above, this makes the subcommand "scripted", the word the tests
    // pass to dispatch.
    std::string class_name() const override { return "ScriptedCommand"; }
    std::string description() const override { return "Run a scripted outcome."; }
    // The log level option is needed by the tests that pass "-l 0" or "-l 3"; without it those
    // words would be rejected as unknown.
    void prepare_parser(ArgumentParser& parser) override { add_log_level_option(parser); }
    // The arguments are ignored, and whatever the action throws leaves through here to dispatch,
    // which has to turn it into a status.
    void run(const ParsedArgs&, const ArgumentParser&) override { action_(); }

private:
    std::function<void()> action_;
};

TEST(Dispatcher, OutcomesMapToExitStatusesAndLogLines) {
    struct Case {
        const char* name;
        std::function<void()> action;
        int status;
        std::vector<std::string> logged;      // at the default level
        std::vector<std::string> not_logged;
    };
    // An interrupted save is the one exception that still ends with status 0, and it is logged as
    // a warning; the other three give 1 and an error line. The normal case forbids any "[", so no
    // line with a level tag may appear. The numeric code of a parameter error must stay out of the
    // log.
    const Case cases[] = {
        {"normal", [] {}, 0, {}, {"["}},
        {"params", [] { throw ParamsCheckException(ParamsCheckErrorInfo::DURATION_ERROR, "Bad duration."); }, 1,
         {"[ERROR] Bad duration.\n"}, {"10000010", "stack trace"}},
        {"saving", [] { throw DataSavingError(2); }, 0,
         {"[WARNING] Exit signal received during the data saving. The data will not be saved.\n"}, {"stack trace"}},
        {"collect", [] { throw CollectError("No data was collected."); }, 1, {"[ERROR] No data was collected.\n"}, {}},
        {"other", [] { throw std::runtime_error("disk on fire"); }, 1, {"[ERROR] disk on fire\n"}, {"DEBUG"}},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps one case's lines from satisfying or breaking the
        // checks of the next.
        ostprof::testing::LogCapture capture;
        std::vector<std::unique_ptr<Command>> registry;
        // The registry owns its commands through unique_ptr, which cannot be copied out of an
        // initializer list, so the command is added with push_back.
        registry.push_back(std::make_unique<ScriptedCommand>(c.action));
        std::ostringstream out, err;
        int status = dispatch(registry, {"scripted"}, "ostprof", DispatchStreams{out, err});
        EXPECT_EQ(status, c.status) << c.name;
        std::string log = capture.text();
        // These checks do not stop the test, so one wrong mapping still lets the remaining cases
        // report theirs.
        for (const auto& l : c.logged) EXPECT_THAT(log, HasSubstr(l)) << c.name;
        for (const auto& l : c.not_logged) EXPECT_THAT(log, ::testing::Not(HasSubstr(l))) << c.name;
    }
}

TEST(Dispatcher, DebugLevelShowsTheStackTraceBeforeTheError) {
    ostprof::testing::LogCapture capture;
    std::vector<std::unique_ptr<Command>> registry;
    registry.push_back(std::make_unique<ScriptedCommand>([] { throw std::runtime_error("broken pipe dream"); }));
    std::ostringstream out, err;
    EXPECT_EQ(dispatch(registry, {"scripted", "-l", "0"}, "ostprof", DispatchStreams{out, err}), 1);
    std::string log = capture.text();
    auto trace = log.find("[DEBUG] Exception stack trace: ");
    auto error = log.find("[ERROR] broken pipe dream");
    // Both positions must be real before they are compared or used to cut the text: substr throws
    // when its start is npos.
    ASSERT_NE(trace, std::string::npos) << log;
    ASSERT_NE(error, std::string::npos) << log;
    EXPECT_LT(trace, error);
    // The trace names real frames of this program.
    EXPECT_THAT(log.substr(trace, error - trace), HasSubstr("dispatch"));
}

TEST(Dispatcher, ErrorLevelHidesInfoAndWarnings) {
    ostprof::testing::LogCapture capture;
    std::vector<std::unique_ptr<Command>> registry;
    // One message is logged at each of three levels and nothing is thrown, so only the level
    // filter decides what the capture holds.
    registry.push_back(std::make_unique<ScriptedCommand>([] {
        get_logger("test").info("chatty");
        get_logger("test").warning("careful");
        get_logger("test").error("only this");
    }));
    std::ostringstream out, err;
    // Logging an error does not make the run fail: the action returned normally, so the status
    // stays 0.
    EXPECT_EQ(dispatch(registry, {"scripted", "-l", "3"}, "ostprof", DispatchStreams{out, err}), 0);
    // Comparing the whole text shows that the two lower levels left nothing at all, not even an
    // empty line.
    EXPECT_EQ(capture.text(), "[ERROR] only this\n");
}

TEST(Dispatcher, StabilityCheckOptionChecksComeInOrder) {
    struct Case {
        int64_t duration, interval;
        const char* code;
        const char* message;
    };
    // The duration's range is checked first, then the sign of the interval, then the two against
    // each other. The last case shows the order: 5 and 0 are both out of range, and the duration's
    // message is the one reported. The comparison of the two has its own code, 10000011.
    const Case cases[] = {
        {9, 1, "10000010", "Duration must be not smaller than 10 and not greater than 120."},
        {121, 1, "10000010", "Duration must be not smaller than 10 and not greater than 120."},
        {10, 0, "10000010", "Interval must be a positive integer."},
        {10, 11, "10000011", "Duration should be greater than interval."},
        {5, 0, "10000010", "Duration must be not smaller than 10 and not greater than 120."},
    };
    for (const auto& c : cases) {
        try {
            StabilityCheckCommand::check_options(c.duration, c.interval);
            // Reached only when nothing was thrown; without it, options wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << "accepted " << c.duration << "/" << c.interval;
        } catch (const ParamsCheckException& e) {
            EXPECT_EQ(e.error_code, c.code);
            EXPECT_EQ(e.info, c.message);
        }
    }
    EXPECT_NO_THROW(StabilityCheckCommand::check_options(120, 12));  // the /10 rule is not enforced
    // Equal values are accepted, so one interval may fill the whole duration; 11 against 10 is
    // already refused.
    EXPECT_NO_THROW(StabilityCheckCommand::check_options(10, 10));
}

}  // namespace
}  // namespace ostprof::commands
