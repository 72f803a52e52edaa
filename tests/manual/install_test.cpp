// Installs this build into a temporary DESTDIR, as `make install` does, and
// runs the installed program from another directory, as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/program_run.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using testing::files_ending;
using testing::run_program;
using testing::RunOptions;

RunOptions options_for(const fs::path& cwd, std::vector<std::pair<std::string, std::string>> env = {},
                       double timeout = 0) {
    RunOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    options.timeout = timeout;
    return options;
}

// Every file and link below `root`, as absolute paths of the installed
// system (without `root`).
std::set<std::string> installed_files(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory() || entry.is_symlink()) {
            files.insert("/" + fs::relative(entry.path(), root).string());
        }
    }
    return files;
}

TEST(Install, InstalledProgramRunsFromAnyDirectory) {
    platform_test::TempTree tree;
    const fs::path root = tree.path("root");
    auto install = run_program({OSTPROF_CMAKE_COMMAND, "--install", OSTPROF_BUILD_DIR},
                               options_for({}, {{"DESTDIR", root.string()}}));
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string prefix = OSTPROF_INSTALL_PREFIX;
    const std::string config = std::string(OSTPROF_INSTALL_CONFIG_DIR) + "/config.yaml";
    const std::string libraries = prefix + "/" + OSTPROF_INSTALL_LIBRARY_DIR;
    // The program, its libraries (and not the test double), the sample
    // configuration, the manual page, the completion and the package's
    // documentation: nothing else.
    EXPECT_EQ(installed_files(root), (std::set<std::string>{
                                         prefix + "/bin/ostprof",
                                         libraries + "/libcorvo.so",
                                         libraries + "/libvarnel.so",
                                         config,
                                         prefix + "/share/man/man1/ostprof.1.gz",
                                         prefix + "/share/bash-completion/completions/ostprof",
                                         prefix + "/share/doc/ostprof/copyright",
                                         prefix + "/share/doc/ostprof/changelog.gz",
                                     }));
    EXPECT_EQ(fs::status(root / config.substr(1)).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    const fs::path program = root / (prefix + "/bin/ostprof").substr(1);
    const fs::path elsewhere = tree.mkdir("elsewhere");
    tree.mkdir("elsewhere/out");
    auto version = run_program({program.string(), "--version"}, options_for(elsewhere));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ostprof " OSTPROF_EXPECTED_VERSION "\n");

    // The dynamic loader names every library it loads: the PMU pair comes
    // from the installed folder, found without LD_LIBRARY_PATH.
    auto collect = run_program({program.string(), "collect", "-d", "2", "-o", "out"},
                               options_for(elsewhere, {{"LD_DEBUG", "files"}}, 120));
    EXPECT_EQ(collect.status, 0) << collect.err;
    EXPECT_NE(collect.out.find("Data saved successfully at"), std::string::npos) << collect.out;
    EXPECT_EQ(files_ending(elsewhere / "out", "_report.json").size(), 1u);
    EXPECT_NE(collect.err.find("file=" + (root / libraries.substr(1) / "libcorvo.so").string()), std::string::npos)
        << collect.err;
    EXPECT_EQ(collect.err.find("Failed to load"), std::string::npos) << collect.err;
    // The installed configuration was found.
    EXPECT_EQ(collect.err.find("No config file is found"), std::string::npos) << collect.err;

    // Without it, the warning names where it belongs.
    fs::remove(root / config.substr(1));
    auto without = run_program({program.string(), "collect", "-d", "1", "-o", "out"},
                               options_for(elsewhere, {}, 120));
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_NE(without.err.find("No config file is found. Please check whether " + (root / config.substr(1)).string() +
                               " is maliciously modified."),
              std::string::npos)
        << without.err;
}

}  // namespace
}  // namespace ostprof
