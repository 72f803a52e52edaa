/*
 * Reads stored collect command lines back into an interval, a duration, a pid flag and the
 * workload words. Each StoredCase row becomes a test of its own, and the single test body passes
 * the row's words to read_stored_collect_command and compares the four results. Together the rows
 * describe a lenient reader that skips what it does not understand instead of refusing the line.
 */
#include "utils/process_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostprof {
namespace {

// One stored `collect` command line and the values read back from it.
struct StoredCase {
    // Becomes the last part of the gtest name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> words;
    // Empty when the option is missing, has no value or has an unreadable one. The first readable
    // value wins: "-i 2 -i 3" gives 2, but "-i abc --interval 3" gives 3.
    std::optional<double> interval;
    std::optional<double> duration;
    // Tells whether a pid option came with a value, not which one: "abc" and the empty "--pid="
    // count, a final "-p" does not.
    bool pid;
    // Starts at the first word that is neither an option nor the value of one; later words are
    // kept untouched, even "-i" or "--pid". A "--" before it is dropped.
    std::vector<std::string> workload;
};

// gtest finds this through the argument's namespace and prints the row name instead of the raw
// bytes of the struct.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredCommandReading : public ::testing::TestWithParam<StoredCase> {};

// The values the stored-command reader has always given for these lines,
// most of which the option parser itself would refuse (unknown words,
// repeated or malformed options): result files written by any earlier run
// must keep reading the same.
TEST_P(StoredCommandReading, GivesTheValuesItAlwaysGave) {
    const StoredCase& c = GetParam();
    StoredCollectCommand read = read_stored_collect_command(c.words);
    EXPECT_EQ(read.interval, c.interval);
    EXPECT_EQ(read.duration, c.duration);
    EXPECT_EQ(read.pid, c.pid);
    EXPECT_EQ(read.workload, c.workload);
}

using W = std::vector<std::string>;
const std::optional<double> none;

// Some rows need tracing. In "-o -d 5 app", -o takes -d as its value, so 5 is the first free word
// and starts the workload, and no duration is set. In "-i=2" the attached value is "=2", which is
// no number. "-5" starts the workload, while the unknown "-x5" is skipped. "0x10" is read as 16.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredCommandReading,
    ::testing::Values(
        StoredCase{"empty", {}, none, none, false, {}},
        StoredCase{"subcommand_only", {"collect"}, none, none, false, {}},
        StoredCase{"short_options_and_workload",
                   {"collect", "-d", "10", "-i", "2", "-o", "out", "app", "-x"}, 2.0, 10.0, false, W{"app", "-x"}},
        StoredCase{"long_options", {"collect", "--pid", "42", "--interval", "2", "--duration", "6"}, 2.0, 6.0, true,
                   {}},
        StoredCase{"long_prefixes", {"collect", "--dur", "5", "--int", "3", "--p", "7"}, 3.0, 5.0, true, {}},
        StoredCase{"attached_short_values", {"collect", "-i2", "-d5", "-p42"}, 2.0, 5.0, true, {}},
        StoredCase{"attached_long_values", {"collect", "--interval=2", "--du=7"}, 2.0, 7.0, false, {}},
        StoredCase{"equals_after_a_short_option", {"collect", "-i=2", "-d", "3"}, none, 3.0, false, {}},
        StoredCase{"empty_attached_value", {"collect", "--pid=", "--interval="}, none, none, true, {}},
        StoredCase{"unknown_words_are_skipped", {"collect", "--bogus", "-x", "-x5", "-i", "2", "app"}, 2.0, none,
                   false, W{"app"}},
        StoredCase{"help_and_version_are_skipped", {"collect", "-h", "--version", "--help=x", "-d", "4"}, none, 4.0,
                   false, {}},
        StoredCase{"other_value_options_take_their_value",
                   {"collect", "-o", "/tmp/out", "-c", "my.yaml", "-l", "0", "--log-level=7", "--config=x.yaml", "-i",
                    "2"},
                   2.0, none, false, {}},
        StoredCase{"repeated_options_keep_the_first_value",
                   {"collect", "-i", "2", "-i", "3", "-d", "4", "--duration=9"}, 2.0, 4.0, false, {}},
        StoredCase{"a_malformed_value_gives_way_to_a_later_one", {"collect", "-i", "abc", "--interval", "3"}, 3.0,
                   none, false, {}},
        StoredCase{"malformed_values_are_absent", {"collect", "-i", "abc", "-d", "x"}, none, none, false, {}},
        StoredCase{"pid_counts_whatever_its_value", {"collect", "-p", "abc"}, none, none, true, {}},
        StoredCase{"numbers_of_the_wrong_kind_are_kept", {"collect", "-d", "2.5", "-i", "0x10"}, 16.0, 2.5, false,
                   {}},
        StoredCase{"an_option_at_the_end_has_no_value", {"collect", "-d", "10", "-i"}, none, 10.0, false, {}},
        StoredCase{"pid_at_the_end_has_no_value", {"collect", "-p"}, none, none, false, {}},
        StoredCase{"a_value_option_takes_the_next_word_whatever_it_is", {"collect", "-o", "-d", "5", "app"}, none,
                   none, false, W{"5", "app"}},
        StoredCase{"double_dash_ends_the_options", {"collect", "-d", "3", "--", "-i", "2"}, none, 3.0, false,
                   W{"-i", "2"}},
        StoredCase{"negative_numbers_are_values", {"collect", "-i", "-2", "-5", "x"}, -2.0, none, false,
                   W{"-5", "x"}},
        StoredCase{"a_lone_dash_starts_the_workload", {"collect", "-", "x"}, none, none, false, W{"-", "x"}},
        StoredCase{"workload_words_are_the_workloads_own", {"collect", "stress", "-i", "4", "--pid", "1"}, none, none,
                   false, W{"stress", "-i", "4", "--pid", "1"}}),
    [](const ::testing::TestParamInfo<StoredCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostprof
