#include "manual/bash_completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commands/dispatcher.h"
#include "support/program_run.h"
#include "utils/platform_test_support.h"

namespace ostprof::manual {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

// The script the build wrote, which the package installs.
const fs::path kCompletion = fs::path(OSTPROF_BIN_DIR) / "../share/bash-completion/completions/ostprof";

// What bash offers when Tab is pressed at the end of `line`, typed in `cwd`:
// the script is sourced into a plain bash, which then runs the completion
// function as readline would, with the usual word breaks.
std::vector<std::string> complete(const std::string& line, const fs::path& cwd) {
    testing::RunOptions options;
    options.cwd = cwd;
    auto run = run_program({"/bin/bash", "--norc", "--noprofile", "-c",
                            "source \"$1\" || exit 9\n"
                            "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'\n"
                            "COMP_LINE=$2\n"
                            "COMP_POINT=${#COMP_LINE}\n"
                            "_ostprof\n"
                            "printf '%s\\n' \"${COMPREPLY[@]}\"",
                            "bash", kCompletion.string(), line},
                           options);
    EXPECT_EQ(run.status, 0) << line << "\n" << run.err;
    EXPECT_EQ(run.err, "") << line;
    std::vector<std::string> words;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        if (end > start) words.push_back(run.out.substr(start, end - start));
        start = end + 1;
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

// Every option of every subcommand, and of the program itself, is offered
// after a dash, and nothing else is.
TEST(BashCompletion, OffersEveryOptionOfEverySubcommand) {
    ASSERT_TRUE(fs::exists(kCompletion)) << kCompletion;
    platform_test::TempTree tree;
    const auto registry = commands::make_registry();
    const auto parser = commands::get_argumemt_parser("ostprof", registry);

    std::vector<std::string> top_options;
    for (const auto& a : parser->arguments()) top_options.insert(top_options.end(), a.option_strings.begin(), a.option_strings.end());
    EXPECT_EQ(complete("ostprof -", tree.root()), sorted(top_options));

    std::vector<std::string> names;
    for (const auto& sub : parser->subparsers()) {
        names.push_back(sub.name);
        std::vector<std::string> options;
        for (const auto& a : sub.parser->arguments()) options.insert(options.end(), a.option_strings.begin(), a.option_strings.end());
        EXPECT_EQ(complete("ostprof " + sub.name + " -", tree.root()), sorted(options)) << sub.name;
        // After a value, the options are offered again.
        EXPECT_EQ(complete("ostprof " + sub.name + " -o /tmp -", tree.root()), sorted(options)) << sub.name;
    }
    EXPECT_EQ(complete("ostprof ", tree.root()), sorted(names));
    EXPECT_EQ(complete("ostprof st", tree.root()), std::vector<std::string>{"stability-check"});
}

TEST(BashCompletion, OffersTheValuesOptionsTake) {
    platform_test::TempTree tree;
    tree.write("a_report.json", "{}");
    tree.write("b_report.json", "{}");
    tree.write("notes.txt", "x");
    tree.write("mine.yaml", "x");
    tree.mkdir("results");
    tree.mkdir("logs");
    using V = std::vector<std::string>;
    const V types = {"flink", "general", "kafka", "mysql", "openMerrow", "redis", "spark"};
    const V directories = {"logs", "results"};
    const struct {
        std::string line;
        V expected;
    } cases[] = {
        {"ostprof collect -l ", {"0", "1", "2", "3"}},
        {"ostprof stability-check --log-level 2", {"2"}},
        {"ostprof report --parse ", types},
        {"ostprof report --parse k", {"kafka"}},
        {"ostprof report --parse kafka ", directories},
        // Result files for -i, with the directories that may hold them.
        {"ostprof report -i ", {"a_report.json", "b_report.json", "logs", "results"}},
        {"ostprof report --input a", {"a_report.json"}},
        {"ostprof diff -i a_report.json ", {"a_report.json", "b_report.json", "logs", "results"}},
        // Two values taken: the options come back.
        {"ostprof diff -i a_report.json b_report.json --", {"--help", "--input", "--log-level", "--output"}},
        {"ostprof collect -o ", directories},
        {"ostprof stability-check --output=", directories},
        {"ostprof collect -c ", {"logs", "mine.yaml", "results"}},
        // Numbers and offsets: nothing to offer.
        {"ostprof collect -d ", {}},
        {"ostprof report --log-utc-offset ", {}},
        // The workload: a program, then its arguments as files.
        {"ostprof collect -d 5 -- ./no", {"./notes.txt"}},
        {"ostprof collect -d 5 sleep ", {"a_report.json", "b_report.json", "logs", "mine.yaml", "notes.txt", "results"}},
        {"ostprof collect -d 5 sleep -", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(complete(c.line, tree.root()), c.expected) << c.line;

    // Process ids for -p.
    const auto pids = complete("ostprof collect -p 1", tree.root());
    EXPECT_NE(std::find(pids.begin(), pids.end(), "1"), pids.end());
    for (const auto& pid : pids) {
        EXPECT_TRUE(pid[0] == '1' && pid.find_first_not_of("0123456789") == std::string::npos) << pid;
    }

    // The workload's first word is a command.
    const auto commands = complete("ostprof collect -d 5 slee", tree.root());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "sleep"), commands.end());
}

TEST(BashCompletion, RegistersForTheProgramInAPlainShell) {
    auto run = run_program({"/bin/bash", "--norc", "--noprofile", "-c", "source \"$1\" && complete -p ostprof", "bash",
                            kCompletion.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "complete -F _ostprof ostprof\n");
}

}  // namespace
}  // namespace ostprof::manual
