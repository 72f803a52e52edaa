/*
 * Feeds option values and paths to the parameter checks and compares what they return, or the code
 * and message they refuse with. failure_of turns a thrown ParamsCheckException into an optional
 * Failure, so an empty result means the input was accepted. Path tests build their files in a
 * TempTree, and those with relative paths also switch the current directory for a while.
 * Permission tests run the check in a forked child under another user, because root would pass it,
 * and learn the outcome from the exit status alone.
 */
#include "utils/params_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <map>

#include "platform_test_support.h"
#include "support/capture.h"
#include "commands/stability_check_command.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using platform_test::LogCapture;
using platform_test::ScopedChdir;
using platform_test::TempTree;

// A refusal copied into plain strings, so it stays usable after the exception object is gone.
struct Failure {
    std::string code;  // empty: no code
    std::string message;
};

// Runs `call` and returns the ParamsCheckException it threw, if any.
template <typename F>
std::optional<Failure> failure_of(F&& call) {
    try {
        // The result of the call is dropped. Other exception types pass through: gtest then
        // reports them as a test failure, and inside run_unprivileged they become exit status 252.
        call();
    } catch (const ParamsCheckException& e) {
        return Failure{e.error_code.value_or(""), e.info};
    }
    return std::nullopt;
}

constexpr const char* kAdvice =
    "It is advisable to set the interval to no more than one-tenth of the total collection duration.";

TEST(CheckDurationAndInterval, CasesInOrder) {
    struct Case {
        int64_t duration;
        double interval;
        std::string code;  // empty: accepted
        std::string message;
        bool warns;
    };
    // Rows that break several rules fix the order of the checks. 0 with 1.0 is not positive and
    // also smaller than the interval, and -3 with 0.5 has a bad interval on top; both must report
    // the duration. The NaN row matters because comparisons with NaN are false, so a test written
    // as interval < 1 would let it through.
    const Case cases[] = {
        {10, 20.0, "10000011", "The value of duration cannot be smaller than that of interval.", false},
        {2147483647, 0.5, "10000000", "Interval must be a positive integer or float greater than 1.", false},
        {10, 0.99, "10000000", "Interval must be a positive integer or float greater than 1.", false},
        {10, std::nan(""), "10000000", "Interval must be a positive integer or float greater than 1.", false},
        {10, -1.0, "10000000", "Interval must be a positive integer or float greater than 1.", false},
        {0, 1.0, "10000010", "Duration must be a positive integer.", false},
        {-3, 0.5, "10000010", "Duration must be a positive integer.", false},
        {5, 5.5, "10000011", "The value of duration cannot be smaller than that of interval.", false},
        {10, 1.0, "", "", false},
        {10, 2.0, "", "", true},
        {10, 10.0, "", "", true},
        {20, 2.0, "", "", false},
        {2147483647, 1.0, "", "", false},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so that a warning logged for an earlier row is not counted for
        // this one.
        LogCapture log;
        auto failure = failure_of([&] { check_duration_and_interval(c.duration, c.interval); });
        if (c.code.empty()) {
            EXPECT_FALSE(failure) << c.duration << " " << c.interval;
        } else {
            // ASSERT rather than EXPECT, because the lines below dereference the optional and must
            // not run when it is empty.
            ASSERT_TRUE(failure) << c.duration << " " << c.interval;
            EXPECT_EQ(failure->code, c.code);
            EXPECT_EQ(failure->message, c.message);
        }
        // The warning does not refuse the values. Exactly one-tenth is still quiet: 10 with 1.0
        // and 20 with 2.0 log nothing, while 10 with 2.0 warns. Refused rows must not warn either.
        EXPECT_EQ(log.contains(std::string("[WARNING] ") + kAdvice), c.warns) << c.duration << " " << c.interval;
    }
}

TEST(CheckStabilityOptions, CasesInOrder) {
    struct Case {
        int64_t duration;
        int64_t interval;
        std::string code;
        std::string message;
    };
    // 121 with 0 breaks two rules and must report the duration, so the range check comes first.
    // Both ends of the range, 10 and 120, are accepted, and so is an interval equal to the
    // duration, as in 10 with 10.
    const Case cases[] = {
        {9, 1, "10000010", "Duration must be not smaller than 10 and not greater than 120."},
        {121, 0, "10000010", "Duration must be not smaller than 10 and not greater than 120."},
        {30, 0, "10000010", "Interval must be a positive integer."},
        {30, -2, "10000010", "Interval must be a positive integer."},
        {30, 31, "10000011", "Duration should be greater than interval."},
        {10, 10, "", ""},
        {120, 60, "", ""},
    };
    for (const auto& c : cases) {
        auto failure = failure_of([&] { commands::StabilityCheckCommand::check_options(c.duration, c.interval); });
        if (c.code.empty()) {
            EXPECT_FALSE(failure) << c.duration << " " << c.interval;
            continue;
        }
        ASSERT_TRUE(failure) << c.duration << " " << c.interval;
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(failure->message, c.message);
    }
}

TEST(CheckDirectory, AbsentEmptyRelativeAndAbsolute) {
    TempTree tree;
    tree.mkdir("out");
    // An absent option and an empty one are treated alike: no directory and no exception.
    EXPECT_EQ(check_directory(std::nullopt, "output"), std::nullopt);
    EXPECT_EQ(check_directory(std::string(), "output"), std::nullopt);
    EXPECT_EQ(check_directory(tree.path("out").string(), "output"), tree.path("out").string());
    // Declared after the tree and so destroyed before it: the process leaves the directory before
    // it is deleted.
    ScopedChdir cd(tree.root());
    // Read back from the system instead of taken from tree.root(), since the two differ when the
    // temporary directory is reached through a symbolic link.
    std::string cwd = fs::current_path().string();
    // Joined to the current directory but not normalised.
    EXPECT_EQ(check_directory(std::string("out/../out"), "output"), cwd + "/out/../out");
    EXPECT_EQ(check_directory(std::string("."), "output"), cwd + "/.");
}

TEST(CheckDirectory, RejectionsNameTheParameter) {
    TempTree tree;
    tree.write("file.txt", "x");
    // The target is never created. An existence test that follows links therefore finds nothing,
    // and the link is reported like a missing directory.
    fs::create_symlink(tree.path("gone"), tree.path("dangling"));
    struct Case {
        std::string dir;
        std::string param;
        std::string message;
    };
    // The two file.txt rows differ only in param, which shows that the name in the message comes
    // from the caller. The relative row is looked up from wherever the tests are started.
    const Case cases[] = {
        {tree.path("missing").string(), "output", "The output directory does not exist."},
        {"relative/missing", "output", "The output directory does not exist."},
        {tree.path("dangling").string(), "output", "The output directory does not exist."},
        {tree.path("file.txt").string(), "output", "The output must be a directory."},
        {tree.path("file.txt").string(), "mysql", "The mysql must be a directory."},
    };
    for (const auto& c : cases) {
        auto failure = failure_of([&] { check_directory(c.dir, c.param); });
        ASSERT_TRUE(failure) << c.dir;
        EXPECT_EQ(failure->code, "10000030");
        EXPECT_EQ(failure->message, c.message);
    }
}

TEST(CheckDirectory, NotWritableForAnOrdinaryUser) {
    TempTree tree;
    // mkdtemp creates the root for its owner alone. Without read and execute for others the child
    // could not even reach logs, and the check would fail for another reason.
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    auto logs = tree.mkdir("logs");
    // Others may list and enter logs but not write to it, which leaves the missing write
    // permission as the one ground for refusal.
    fs::permissions(logs, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // With a file inside, the application check cannot refuse the directory for being empty.
    tree.write("logs/a.log", "x");
    // Failures that gtest records in a forked child never reach the parent, so the body returns a
    // number instead: 1 when the output check went wrong, 2 when the mysql check did.
    int rc = platform_test::run_unprivileged([&] {
        auto out = failure_of([&] { check_directory(logs.string(), "output"); });
        if (!out || out->message != "The output directory is not writable.") return 1;
        auto app = failure_of([&] { check_app_directory(std::make_pair("mysql", logs.string())); });
        if (!app || app->message != "The mysql directory is not writable.") return 2;
        return 0;
    });
    // A test run without root rights normally cannot switch to another user; the child then gives
    // up and -1 arrives here.
    if (rc == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(rc, 0);
}

TEST(CheckInput, ExistingReadableJsonFiles) {
    TempTree tree;
    tree.write("a.json", "{}");
    tree.write("b.JSON", "{}");
    tree.write("c.txt", "{}");
    tree.write(".json", "{}");
    tree.write("json", "{}");
    EXPECT_EQ(check_input(tree.path("a.json").string()), tree.path("a.json").string());
    // The extension is matched without regard to case, and the path comes back spelled as it was
    // given.
    EXPECT_EQ(check_input(tree.path("b.JSON").string()), tree.path("b.JSON").string());
    {
        ScopedChdir cd(tree.root());
        EXPECT_EQ(check_input("a.json"), fs::current_path().string() + "/a.json");
        auto missing = failure_of([] { check_input("nope.json"); });
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->code, "10000040");
        // The message shows the path joined to the current directory, not the bare name that was
        // passed in.
        EXPECT_EQ(missing->message, "The input path: " + fs::current_path().string() + "/nope.json does not exist.");
    }
    // A name that is nothing but .json has no extension in std::filesystem terms, just like json,
    // so both are refused together with the .txt file.
    for (std::string name : {"c.txt", ".json", "json"}) {
        auto failure = failure_of([&] { check_input(tree.path(name).string()); });
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->message, "The input file is not a JSON file.") << name;
    }
}

TEST(CheckInput, UnreadableForAnOrdinaryUser) {
    TempTree tree;
    // Execute permission alone lets the child open a path it already knows, though it cannot list
    // the directory. The refusal then has to come from the mode of the file itself.
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_exec);
    auto file = tree.write("secret.json", "{}");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    int rc = platform_test::run_unprivileged([&] {
        auto failure = failure_of([&] { check_input(file.string()); });
        return failure && failure->message == "The input file is not readable by the current user." ? 0 : 1;
    });
    if (rc == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(rc, 0);
}

TEST(CheckAppDirectory, EmptyDirectoryNamesTheTypeAsGiven) {
    TempTree tree;
    tree.mkdir("empty");
    tree.write("full/x.log", "x");
    // No application directory given means nothing to check.
    EXPECT_NO_THROW(check_app_directory(std::nullopt));
    EXPECT_NO_THROW(check_app_directory(std::make_pair("mysql", tree.path("full").string())));
    auto empty = failure_of([&] { check_app_directory(std::make_pair("openMerrow", tree.path("empty").string())); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->code, "10000030");
    EXPECT_EQ(empty->message,
              "The directory is empty, the directory must obtain a openMerrow output file to report.");
    // The type name is written differently in the two refusals: the empty-directory message above
    // keeps openMerrow as given, while this one has it in lower case.
    auto missing = failure_of([&] { check_app_directory(std::make_pair("openMerrow", tree.path("no").string())); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message, "The openmerrow directory does not exist.");
}

TEST(AppDirectoryFiles, WalksOwnFilesFirstThenEachSubdirectory) {
    TempTree tree;
    tree.write("logs/b.csv", "x");
    tree.write("logs/A.CSV", "x");
    tree.write("logs/sub2/e.csv", "x");
    tree.write("logs/sub1/deeper/d.csv", "x");
    tree.write("logs/sub1/c.csv", "x");
    tree.mkdir("logs/sub3");
    std::string root = tree.path("logs").string();
    // A directory's own files come first, sorted by name, then its subdirectories in name order
    // under the same rule, so sub1/c.csv precedes sub1/deeper/d.csv. The files were created in
    // another order on purpose of the comparison, and the empty sub3 adds nothing.
    const std::vector<std::string> expected = {root + "/A.CSV", root + "/b.csv", root + "/sub1/c.csv",
                                               root + "/sub1/deeper/d.csv", root + "/sub2/e.csv"};
    // The CSV-only mode gives the same list, which means that A.CSV passes with its extension in
    // capitals.
    EXPECT_EQ(app_directory_files(root, "logs", true), expected);
    EXPECT_EQ(app_directory_files(root, "logs", false), expected);
    // A root that does not exist yields an empty list here, not an exception.
    EXPECT_TRUE(app_directory_files(tree.path("nothing").string(), "nothing", true).empty());
}

TEST(AppDirectoryFiles, GeneralTemplateAcceptsOnlyCsvFiles) {
    TempTree tree;
    tree.write("logs/a.csv", "x");
    tree.write("logs/sub/notes.txt", "x");
    std::string root = tree.path("logs").string();
    // The second argument is the name shown in the message and need not match the real directory,
    // here logs. The offending file is named without its path: notes.txt, not sub/notes.txt.
    auto failure = failure_of([&] { app_directory_files(root, "my_logs", true); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, "10000050");
    EXPECT_EQ(failure->message, "notes.txt is not a csv file. Files in the my_logs directory must be CSV files.");
    EXPECT_EQ(app_directory_files(root, "my_logs", false).size(), 2u);
}

TEST(AppDirectoryFiles, UnreadableFileIsRefusedForAnOrdinaryUser) {
    TempTree tree;
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    auto logs = tree.mkdir("logs");
    fs::permissions(logs, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    auto file = tree.write("logs/redis.log", "x");
    // Both directories stay open to others, so this file mode is the only obstacle the child
    // meets.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    int rc = platform_test::run_unprivileged([&] {
        auto failure = failure_of([&] { app_directory_files(logs.string(), logs.string(), false); });
        // The comparison is exact, and the space after the final full stop belongs to the message.
        return failure && failure->code == "10000030" &&
                       failure->message == "Permission denied: Does not have right to access " + file.string() + ". "
                   ? 0
                   : 1;
    });
    if (rc == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(rc, 0);
}

TEST(AppDirectoryFiles, UnreadableSubDirectoryIsRefusedForAnOrdinaryUser) {
    // A sub-directory that cannot be listed hides its logs: refused like
    // an unreadable file, naming it, never skipped in silence.
    TempTree tree;
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    auto logs = tree.mkdir("logs");
    fs::permissions(logs, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Set explicitly because a strict umask could leave a.log closed to others, and the refusal
    // would then name the wrong path.
    fs::permissions(tree.write("logs/a.log", "x"), fs::perms::owner_all | fs::perms::others_read);
    auto sub = tree.mkdir("logs/sub");
    tree.write("logs/sub/b.log", "x");
    // Permissions go last, since b.log could not be created by an ordinary owner afterwards.
    fs::permissions(sub, fs::perms::none);
    int rc = platform_test::run_unprivileged([&] {
        // Created in the child, where the warning is logged, and read there before the child
        // exits. This is ostprof::testing::LogCapture, the base class, which the platform_test
        // version extends with a call to init_log.
        testing::LogCapture capture;
        auto failure = failure_of([&] { app_directory_files(logs.string(), logs.string(), false); });
        return failure && failure->code == "10000030" &&
                       failure->message == "Permission denied: Does not have right to access " + sub.string() + ". " &&
                       capture.contains("[WARNING] The directory " + sub.string() + " cannot be read")
                   ? 0
                   : 1;
    });
    // Given back before the skip below can leave the test, so that cleanup can enter the directory
    // again.
    fs::permissions(sub, fs::perms::owner_all);
    if (rc == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(rc, 0);
}

TEST(AppDirectoryFiles, LinksAndSpecialFilesGetTheirOwnMessages) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message;  // after the path
    };
    // Each make creates the odd entry at the path it receives; the loop is simply a link that
    // points to itself. The link to /dev/zero is described by the type of its target, a character
    // device, and not as a link.
    const std::vector<Case> cases = {
        {"gone.log", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nothing", p); },
         " is a dangling symbolic link: its target "},
        {"loop.log", [](const fs::path& p) { fs::create_symlink(p, p); }, " is a symbolic link loop"},
        {"fifo.log", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         " is a FIFO, not a regular file; only regular files are read."},
        {"zero.log", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         " is a character device, not a regular file; only regular files are read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        // An ordinary neighbour shows that a single bad entry refuses the whole directory instead
        // of being left out of the list.
        tree.write("logs/a.log", "x");
        const fs::path path = tree.path("logs") / c.name;
        c.make(path);
        auto failure = failure_of([&] { app_directory_files(tree.path("logs").string(), "logs", false); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, "10000030");
        // Only the start of the message is compared, because the dangling-link text continues
        // after "its target " with details that the table does not hold.
        EXPECT_EQ(failure->message.substr(0, path.string().size() + std::string(c.message).size()),
                  path.string() + c.message);
    }
}

TEST(CheckInput, AFifoOrADeviceIsNoInputFile) {
    TempTree tree;
    // Both names end in .json, so the refusal has to come from the file type and not from the
    // extension. Nothing writes to the FIFO, so a check that opened it for reading in the usual
    // blocking way would hang the test.
    const fs::path fifo = tree.path("x.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = tree.path("zero.json");
    fs::create_symlink("/dev/zero", zero);
    auto failure = failure_of([&] { check_input(fifo.string()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "The input path: " + fifo.string() + " is a FIFO, not a regular file.");
    failure = failure_of([&] { check_input(zero.string()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "The input path: " + zero.string() + " is a character device, not a regular file.");
}

TEST(AppDirectoryFilesOf, ExpandsADirectoryGivenRelativeToTheCurrentOne) {
    TempTree tree;
    tree.write("mysql/error.log", "x");
    tree.write("mysql/slow/slow.log", "x");
    tree.write("general/a.csv", "x");
    tree.write("general/b.txt", "x");
    tree.write("not_a_dir", "x");
    ScopedChdir cd(tree.root());
    std::string cwd = fs::current_path().string();

    // Comparing with a plain vector also demands that the optional is filled. The paths come back
    // absolute although the directory was given as a relative word.
    EXPECT_EQ(app_directory_files_of("mysql", false),
              (std::vector<std::string>{cwd + "/mysql/error.log", cwd + "/mysql/slow/slow.log"}));
    // CSV files only (the general template); the message names the directory as given.
    auto csv = failure_of([] { app_directory_files_of("general", true); });
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->message, "b.txt is not a csv file. Files in the general directory must be CSV files.");
    // Otherwise any file.
    EXPECT_EQ(app_directory_files_of("general", false)->size(), 2u);
    // A path that is no directory, or none at all, gives nothing.
    EXPECT_FALSE(app_directory_files_of("not_a_dir", false));
    // The result is an empty optional, not a filled one holding an empty list, and no exception is
    // thrown.
    EXPECT_FALSE(app_directory_files_of("", false));
}

TEST(WorkloadWord, CommandsOnPathAndFiles) {
    TempTree tree;
    auto script = tree.write("bin/tool.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    auto plain = tree.write("data/plain.txt", "x");
    // The link leads to a file without execute permission, for the last row of the table below.
    fs::create_symlink(plain, tree.path("data/link"));
    tree.mkdir("somedir_ostprof");

    // Needs a sleep program on PATH. Its directory varies between systems, so only the file name
    // and the absolute form are checked.
    std::string sleep_path = resolve_workload_program("sleep");
    EXPECT_EQ(fs::path(sleep_path).filename(), "sleep");
    EXPECT_TRUE(fs::path(sleep_path).is_absolute());

    EXPECT_EQ(resolve_workload_program(script.string()), script.string());
    ScopedChdir cd(tree.root());
    std::string cwd = fs::current_path().string();
    // A word with a slash is taken as it is when executable.
    EXPECT_EQ(resolve_workload_program("bin/tool.sh"), "bin/tool.sh");
    // Not on PATH, but a file in the current directory after resolution.
    {
        // Nested inside the outer change of directory: when this one ends, the process is back in
        // the tree root, which the messages built from cwd below rely on.
        ScopedChdir bin(tree.path("bin"));
        EXPECT_EQ(resolve_workload_program("tool.sh"), fs::current_path().string() + "/tool.sh");
    }

    struct Case {
        std::string word;
        std::string message;
    };
    // A directory does not count as a program, so somedir_ostprof is reported as missing although
    // it exists. The path in the message is normalised, turning ./somedir_ostprof/../missing into
    // cwd/missing, whereas check_directory keeps such dots. The line break at the end is part of
    // each message.
    const Case cases[] = {
        {"nosuchprog_ostprof", "The file " + cwd + "/nosuchprog_ostprof does not exist.\n"},
        {"somedir_ostprof", "The file " + cwd + "/somedir_ostprof does not exist.\n"},
        {"./somedir_ostprof/../missing", "The file " + cwd + "/missing does not exist.\n"},
        // The link is resolved, so the message names the file it points to.
        {"data/link", "The current user does not have execute permissions on " + fs::canonical(plain).string() +
                          ".\n"},
    };
    for (const auto& c : cases) {
        auto failure = failure_of([&] { resolve_workload_program(c.word); });
        ASSERT_TRUE(failure) << c.word;
        EXPECT_EQ(failure->message, c.message);
    }
}

TEST(ConfigPath, ExistingRegularFileOnly) {
    TempTree tree;
    auto file = tree.write("c.yaml", "a: 1\n");
    EXPECT_EQ(check_config_path(file.string()), file.string());
    auto missing = failure_of([&] { check_config_path(tree.path("none.yaml").string()); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message, "Config file does not exist: " + tree.path("none.yaml").string());
    // The root exists, so this refusal has to come from the test for a regular file.
    auto dir = failure_of([&] { check_config_path(tree.root().string()); });
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->message, "Path is not a file: " + tree.root().string());
}

TEST(ShowEvent, SumsCountsOrSaysNotCounted) {
    // The platform_test capture sets the logger to DEBUG, the level at which these lines are
    // written.
    LogCapture log;
    // Covers the three outcomes: 1+2+3 gives 6, while counts that add up to zero and an empty list
    // both read as not counted. The map hands out its names in sorted order, which fixes the order
    // of the lines.
    std::map<std::string, std::vector<uint64_t>> counts = {{"cycles", {1, 2, 3}}, {"idle", {0, 0}}, {"none", {}}};
    show_event(counts, 1.5);
    std::vector<std::pair<std::string, std::vector<double>>> real = {{"ratio", {0.25, 0.5}}};
    // Times are printed with four decimals, so 0.00004 shows as 0.0000. The fractional counts are
    // summed as doubles to 0.75.
    show_event(real, 0.00004);
    EXPECT_EQ(log.text(),
              "[DEBUG] Event name:cycles, event count:6, collect_time:1.5000s\n"
              "[DEBUG] Event name:idle, event count:<not counted>, collect_time:1.5000s\n"
              "[DEBUG] Event name:none, event count:<not counted>, collect_time:1.5000s\n"
              "[DEBUG] Event name:ratio, event count:0.75, collect_time:0.0000s\n");
}

}  // namespace
}  // namespace ostprof
