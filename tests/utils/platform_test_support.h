// Helpers for the platform tests: a temporary directory tree that removes
// itself, and a capture of everything the root logger writes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/capture.h"
#include "utils/logger.h"

namespace ostprof::platform_test {

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostprof_test_XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = made;
    }
    ~TempTree() {
        std::error_code ec;
        // Restore permissions that a test took away so everything can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink()) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                                std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

    // Writes a file, creating its parent directories.
    std::filesystem::path write(const std::string& relative, const std::string& content) const {
        auto p = root_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << content;
        return p;
    }
    std::filesystem::path mkdir(const std::string& relative) const {
        auto p = root_ / relative;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::filesystem::path root_;
};

// Sends the root logger's output (all levels) to a temporary file while alive.
class LogCapture : public ostprof::testing::LogCapture {
public:
    LogCapture() { init_log(LogLevel::DEBUG); }
};

}  // namespace ostprof::platform_test

namespace ostprof::platform_test {

// Changes the current directory for the life of the object.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedChdir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::filesystem::path old_;
};

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace ostprof::platform_test

#include <sys/wait.h>

#include <functional>

namespace ostprof::platform_test {

// Runs `body` in a forked child with the identity of an unprivileged user
// (nobody, 65534) and returns its exit status, or -1 when the child could not
// drop its privileges or died. Used to test the permission checks, which the
// superuser always passes.
inline int run_unprivileged(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(250);
        int rc = 251;
        try {
            rc = body();
        } catch (...) {
            rc = 252;
        }
        ::_exit(rc);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 250 ? -1 : WEXITSTATUS(status);
}

}  // namespace ostprof::platform_test
