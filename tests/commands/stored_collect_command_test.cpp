#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "utils/params_check.h"
#include "utils/process_args.h"

namespace ostprof::commands {
namespace {

// A result file stores the words of its `collect` run; reading them back must
// give the values that run parsed, including the forms the parser accepts
// beyond plain numbers (digit separators, blanks, prefixes, attached values).
TEST(StoredCollectCommand, ReadsBackWhatTheRunParsed) {
    const std::string config_path = std::string(OSTPROF_BIN_DIR) + "/config.yaml";
    const std::vector<std::vector<std::string>> accepted = {
        {"collect"},
        {"collect", "-d", "10", "-i", "2", "-o", "/tmp", "sleep", "1"},
        {"collect", "--interval", "1_0", "-d", "1_000"},
        {"collect", "-i", " 2 ", "--du=5", "-p", "1"},
        {"collect", "--int", "0.5", "-p42", "-d7"},
        {"collect", "-i", "-2", "-l", "0", "--", "sleep", "-i", "3"},
        {"collect", "--pid=9", "--config", config_path},
    };
    auto registry = make_registry();
    auto parser = get_argumemt_parser("ostprof", registry);
    for (const auto& words : accepted) {
        SCOPED_TRACE(words.size() > 1 ? words[1] + " " + words[2] : words[0]);
        ParsedArgs run;
        try {
            run = parser->parse_args(words);
        } catch (const ParseFailure& failure) {
            ADD_FAILURE() << "the parser refused the line: " << failure.message;
            continue;
        }
        const StoredCollectCommand stored = read_stored_collect_command(words);
        auto given_double = [&](const char* dest) {
            return run.was_given(dest) ? run.get_double(dest) : std::nullopt;
        };
        EXPECT_EQ(stored.interval, given_double("interval"));
        EXPECT_EQ(stored.duration, given_double("duration"));
        EXPECT_EQ(stored.pid, run.has("pid"));
        // The run resolved the workload's program to its path; the stored
        // words keep it as typed.
        std::vector<std::string> workload = stored.workload;
        if (!workload.empty()) workload[0] = resolve_workload_program(workload[0]);
        EXPECT_EQ(workload, run.get_list("workload"));
    }
}

}  // namespace
}  // namespace ostprof::commands
