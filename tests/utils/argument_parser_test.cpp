#include "utils/argument_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/collect_options.h"

namespace ostprof {
namespace {

using Words = std::vector<std::string>;

// The real option table of `collect`, on a parser of its own.
ArgumentParser collect_parser() {
    ArgumentParser parser("ostprof collect", "Create a collection command line task.");
    add_collect_options(parser);
    return parser;
}

std::string failure_of(const ArgumentParser& parser, const Words& words) {
    try {
        parser.parse_args(words);
    } catch (const ParseFailure& failure) {
        return failure.message;
    }
    return "";
}

TEST(ArgumentParser, NegativeNumbersAreValuesOtherDashWordsAreOptions) {
    const ArgumentParser parser = collect_parser();
    struct Case {
        const char* word;
        double interval;  // when the word is taken as -i's value
    };
    for (const Case& c : {Case{"-5", -5.0}, Case{"-0.5", -0.5}, Case{"-.5", -0.5}, Case{"-12.25", -12.25}}) {
        ParsedArgs parsed = parser.parse_args({"-i", c.word});
        EXPECT_EQ(parsed.get_double("interval"), c.interval) << c.word;
    }
    // Not negative numbers: option words, which -i refuses as its value.
    for (const char* word : {"-1.", "-1e5", "-inf", "-0x10", "-5a", "--5", "-.", "-1.2.3"}) {
        EXPECT_EQ(failure_of(parser, {"-i", word}), "argument -i/--interval: expected one argument") << word;
    }
}

// Every command line a strict parse refuses reads tolerantly, and the
// tolerant reading names the same fault among its problems.
TEST(ArgumentParser, TolerantReadingReportsWhatAStrictParseRefuses) {
    const ArgumentParser parser = collect_parser();
    const Words refused[] = {
        {"--bogus", "-d", "5"},
        {"-d", "x"},
        {"-d", "1", "--dur", "2"},
        {"-i"},
        {"-o", "-d", "5"},
        {"-l", "7"},
        {"-c", "/nonexistent/ostprof/config.yaml"},
        {"--output=a", "--output", "b"},
        {"ostprof-no-such-program-here", "-x"},
    };
    for (const Words& words : refused) {
        const std::string message = failure_of(parser, words);
        SCOPED_TRACE(words.front() + (words.size() > 1 ? " " + words[1] : ""));
        ASSERT_NE(message, "");
        ParsedArgs read;
        ASSERT_NO_THROW(read = parser.read_tolerantly(words));
        // Value checks are off when reading tolerantly, so their messages
        // are the only ones it does not repeat.
        const bool checked = words.front() == "-c" || words.front().rfind("ostprof-", 0) == 0;
        if (checked) {
            EXPECT_TRUE(read.problems.empty());
        } else {
            ASSERT_FALSE(read.problems.empty());
            EXPECT_EQ(read.problems.front(), message);
        }
    }
    // Accepted command lines read without a problem.
    EXPECT_TRUE(parser.read_tolerantly({"-d", "5", "--int=2", "-p3", "-l", "0", "--", "-x"}).problems.empty());
}

TEST(ArgumentParser, TolerantReadingKeepsValuesAsWrittenAndTheFirstAccepted) {
    const ArgumentParser parser = collect_parser();
    ParsedArgs read = parser.read_tolerantly(
        {"-c", "/nonexistent.yaml", "-p", "abc", "-d", "2.5", "-i", "x", "-i", "3", "-i", "4", "-h",
         "--log-level=9", "prog-that-is-not-there", "-i", "5"});
    EXPECT_EQ(read.get_text("config"), "/nonexistent.yaml");
    EXPECT_TRUE(read.was_given("pid"));
    EXPECT_EQ(read.get_int("pid"), std::nullopt);      // kept as the text "abc"
    EXPECT_EQ(read.get_double("duration"), 2.5);       // refused as an int, kept as a number
    EXPECT_EQ(read.get_double("interval"), 3.0);       // the first accepted value
    EXPECT_EQ(read.get_int("log_level"), std::nullopt);  // 9 is no choice; kept as the number 9
    EXPECT_EQ(read.get_double("log_level"), 9.0);
    EXPECT_EQ(read.get_list("workload"), (Words{"prog-that-is-not-there", "-i", "5"}));
    EXPECT_TRUE(read.was_given("workload"));
    EXPECT_FALSE(read.was_given("output"));
}

TEST(ArgumentParser, GivenTellsOptionsFromDefaults) {
    const ArgumentParser parser = collect_parser();
    ParsedArgs parsed = parser.parse_args({"-d", "5"});
    EXPECT_TRUE(parsed.was_given("duration"));
    EXPECT_FALSE(parsed.was_given("interval"));
    EXPECT_EQ(parsed.get_double("interval"), 1.0);  // the default all the same
    EXPECT_EQ(parsed.get_int("log_level"), 1);
    EXPECT_TRUE(parsed.get_list("workload").empty());
    EXPECT_TRUE(parsed.problems.empty());
}

}  // namespace
}  // namespace ostprof
