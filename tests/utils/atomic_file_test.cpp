/*
 * Exercises numbered_file_name and write_file_atomically against real directories. The tests write
 * through a callback, then compare the directory listing and the file contents, so a leftover
 * temporary file shows up as an extra name. They cover racing processes, exact modes, symbolic
 * links, exceptions, a killed writer and a full disk. Child processes are forked where a race or a
 * SIGKILL is needed, and tests that depend on the file system or on mount rights skip themselves
 * when those are lacking.
 */
#include "utils/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform_test_support.h"
#include "utils/public_method.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using platform_test::TempTree;

// A file that cannot be opened reads as an empty text, which the content checks then report.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hidden files are listed too, so a temporary file with a leading dot would not go unnoticed. The
// set makes the result independent of directory order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The cases fix what counts as an extension: a dot in a directory name does not, nor does the
// leading dot of a hidden file, and of tar.gz only gz does.
TEST(AtomicFile, NumberedNamesGoBeforeTheLastExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/out/2025_01_09_15_04_05_report.json", "/out/2025_01_09_15_04_05_report_2.json"},
        {"/out/x_stability.log", "/out/x_stability_2.log"},
        {"/out.d/plain", "/out.d/plain_2"},
        {"/out/.hidden", "/out/.hidden_2"},
        {"name.tar.gz", "name.tar_2.gz"},
    };
    for (const auto& [path, numbered] : cases) EXPECT_EQ(numbered_file_name(path, 2), numbered) << path;
}

TEST(AtomicFile, ConcurrentWritersOfOneNameEachKeepTheirFile) {
    TempTree tree;
    const std::string path = tree.path("same_report.json").string();
    constexpr int kWriters = 4;
    // The pipe is a starting gate: nothing is ever written to it, and a read returns only at end
    // of file, once the parent and all children have closed their write ends.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            // All writers start together when the gate closes.
            while (::read(gate[0], &byte, 1) > 0) {
            }
            // The child leaves through _exit, so it neither runs destructors for its copy of the
            // test's objects nor returns into the test runner. Its exit code tells success (0)
            // from an exception (2) and an empty returned name (3).
            try {
                std::string written = write_file_atomically(path, 0600, [&](std::ostream& out) {
                    out << "writer " << w << "\n" << std::string(200000, static_cast<char>('a' + w));
                });
                ::_exit(written.empty() ? 3 : 0);
            } catch (...) {
                ::_exit(2);
            }
        }
        writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Four writers must give four names, the plain one and _1 to _3; a missing name would mean
    // that one writer overwrote another.
    EXPECT_EQ(names_in(tree.root()), (std::set<std::string>{"same_report.json", "same_report_1.json",
                                                            "same_report_2.json", "same_report_3.json"}));
    std::set<char> fills;
    for (const auto& name : names_in(tree.root())) {
        std::string content = read_all(tree.path(name));
        // The first line, such as "writer 0", takes 9 bytes with its newline, and the fill
        // follows. From offset 9 on every byte must equal the last one, or two writers shared a
        // file.
        ASSERT_EQ(content.size(), 9u + 200000u) << name;
        fills.insert(content.back());
        EXPECT_EQ(content.find_first_not_of(content.back(), 9), std::string::npos) << name << " is mixed";
    }
    // Four different fill letters in four files show that each writer's content survived exactly
    // once.
    EXPECT_EQ(fills.size(), 4u);
}

TEST(AtomicFile, ModeIsExactAndReplaceRefusesALink) {
    TempTree tree;
    // This mask would turn 0644 into 0600, so the check below passes only if the mode is set
    // regardless of it. The mask belongs to the whole process and is restored before the first
    // ASSERT, which could leave the test early.
    const mode_t old_mask = ::umask(077);
    const std::string path = tree.path("pa_data.json").string();
    write_file_atomically(path, 0644, [](std::ostream& out) { out << "one"; }, ExistingFile::Replace);
    write_file_atomically(path, 0644, [](std::ostream& out) { out << "two"; }, ExistingFile::Replace);
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(read_all(path), "two");
    EXPECT_EQ(names_in(tree.root()).size(), 1u);

    const std::string link = tree.path("link.json").string();
    // The link dangles on purpose: if the write followed it, victim would come into being, which
    // the last check would notice.
    fs::create_symlink(tree.path("victim"), link);
    EXPECT_THROW(write_file_atomically(link, 0600, [](std::ostream& out) { out << "x"; }, ExistingFile::Replace),
                 SymbolicLinkException);
    EXPECT_FALSE(fs::exists(tree.path("victim")));
}

TEST(AtomicFile, AnAbandonedWriteLeavesNothing) {
    TempTree tree;
    const std::string path = tree.path("r.json").string();
    EXPECT_THROW(write_file_atomically(path, 0600,
                                       [](std::ostream& out) {
                                           out << std::string(100000, 'x');
                                           throw std::runtime_error("stop");
                                       }),
                 std::runtime_error);
    // The second case fails later, after the content is complete, through the callback passed
    // last. One listing at the end covers both cases: neither the target nor a temporary file may
    // remain.
    EXPECT_THROW(write_file_atomically(
                     path, 0600, [](std::ostream& out) { out << "complete"; }, ExistingFile::Keep,
                     [] { throw std::runtime_error("interrupted before the rename"); }),
                 std::runtime_error);
    EXPECT_TRUE(names_in(tree.root()).empty());
}

TEST(AtomicFile, AWriterKilledWhileSavingLeavesNoTemporaryFile) {
    TempTree tree;
    {
        // The test needs O_TMPFILE, which not every file system supports, so it is tried first.
        const int probe = ::open(tree.root().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
        ::close(probe);
    }
    const std::string path = tree.path("r_report.json").string();
    // While the content is written the file has no name at all.
    size_t seen_while_writing = 99;
    write_file_atomically(path, 0600, [&](std::ostream& out) {
        out << std::string(100000, 'x');
        // Pushes the data out of the stream buffer, so the names are counted while the file
        // already has content.
        out.flush();
        seen_while_writing = names_in(tree.root()).size();
    });
    // The start value 99 would remain if the callback never ran, so 0 also proves that it did.
    EXPECT_EQ(seen_while_writing, 0u);
    // A taken name is refused by the link itself: the next free name.
    EXPECT_EQ(write_file_atomically(path, 0600, [](std::ostream& out) { out << "second"; }),
              tree.path("r_report_1.json").string());
    // Clears both names, so that the final listing shows only what the killed child left behind.
    fs::remove(tree.path("r_report.json"));
    fs::remove(tree.path("r_report_1.json"));
    // SIGKILL in the middle of a save, with data written: nothing stays.
    const pid_t pid = ::fork();
    // SIGKILL cannot be caught, so no cleanup code runs in the child; only a file without a name
    // vanishes by itself.
    if (pid == 0) {
        write_file_atomically(path, 0600, [](std::ostream& out) {
            out << std::string(1 << 20, 'x');
            out.flush();
            ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Makes sure the child died from the signal and did not finish its save and exit normally.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(names_in(tree.root()).empty());
}

TEST(AtomicFile, AFullFileSystemIsAnErrorAndLeavesNothing) {
    TempTree tree;
    const fs::path mount_point = tree.path("small");
    fs::create_directory(mount_point);
    // Mounting needs privileges that a normal user lacks, hence the skip. The size limit makes the
    // disk fill up after 64 KiB without touching the real one.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    const std::string path = (mount_point / "r.json").string();
    try {
        write_file_atomically(path, 0600, [](std::ostream& out) { out << std::string(1 << 20, 'x'); });
        // ADD_FAILURE and the EXPECT checks do not leave the test, so the unmount at the end is
        // still reached.
        ADD_FAILURE() << "a megabyte fitted into 64 KiB";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("No space left on device"));
    }
    // Has to come before the unmount: afterwards the path shows the empty directory underneath,
    // and the check would pass whatever was left.
    EXPECT_TRUE(names_in(mount_point).empty());
    ::umount(mount_point.c_str());
}

}  // namespace
}  // namespace ostprof
