// Move-only owners of the kernel resources that the collectors and the file
// writer hold: a file descriptor and an open directory. Each releases its
// resource exactly once, when destroyed or reset, also while an exception
// unwinds; a moved-from owner holds nothing.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ostprof {

// An open file descriptor; -1 when empty.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing.
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }
    // Closes now and returns the close's own error number (0 when none):
    // for files whose last write the close may still report.
    int close() noexcept {
        const int old = release();
        return old >= 0 && ::close(old) != 0 ? errno : 0;
    }

private:
    int fd_ = -1;
};

// A directory stream from opendir(3).
class UniqueDir {
public:
    UniqueDir() noexcept = default;
    explicit UniqueDir(DIR* dir) noexcept : dir_(dir) {}
    UniqueDir(UniqueDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    UniqueDir& operator=(UniqueDir&& other) noexcept {
        if (this != &other) reset(std::exchange(other.dir_, nullptr));
        return *this;
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    ~UniqueDir() { reset(); }

    static UniqueDir open(const char* path) noexcept { return UniqueDir(::opendir(path)); }

    DIR* get() const noexcept { return dir_; }
    explicit operator bool() const noexcept { return dir_ != nullptr; }
    void reset(DIR* dir = nullptr) noexcept {
        DIR* old = std::exchange(dir_, dir);
        if (old != nullptr) ::closedir(old);
    }

private:
    DIR* dir_ = nullptr;
};

}  // namespace ostprof
