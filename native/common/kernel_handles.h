// Move-only owners of the kernel resources that the PMU and symbol libraries
// hold: a file descriptor, an open directory, a stdio stream and a shared
// memory mapping. Each releases its resource exactly once, when it is
// destroyed or reset; a moved-from owner holds nothing. Header-only, so that
// both libraries (and their tests) use the same owners without sharing code
// across the library boundary.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <utility>

namespace native_common {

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

// A stdio stream from fopen(3).
class UniqueFile {
public:
    UniqueFile() noexcept = default;
    explicit UniqueFile(std::FILE* file) noexcept : file_(file) {}
    UniqueFile(UniqueFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) reset(std::exchange(other.file_, nullptr));
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile() { reset(); }

    static UniqueFile open(const char* path, const char* mode) noexcept { return UniqueFile(std::fopen(path, mode)); }

    std::FILE* get() const noexcept { return file_; }
    explicit operator bool() const noexcept { return file_ != nullptr; }
    void reset(std::FILE* file = nullptr) noexcept {
        std::FILE* old = std::exchange(file_, file);
        if (old != nullptr) std::fclose(old);
    }

private:
    std::FILE* file_ = nullptr;
};

// A shared, writable mapping of a file descriptor (a perf ring buffer).
class MappedRegion {
public:
    MappedRegion() noexcept = default;
    MappedRegion(MappedRegion&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    MappedRegion& operator=(MappedRegion&& other) noexcept {
        if (this != &other) {
            reset();
            base_ = std::exchange(other.base_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;
    ~MappedRegion() { reset(); }

    // Maps `length` bytes of `fd` from offset 0; an empty region (errno set)
    // when the kernel refuses.
    static MappedRegion map_shared(int fd, size_t length) noexcept {
        MappedRegion region;
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base != MAP_FAILED) {
            region.base_ = base;
            region.length_ = length;
        }
        return region;
    }

    // Maps `length` bytes of `fd` from `offset` (page aligned) with `prot`
    // (a perf AUX area); an empty region (errno set) when the kernel refuses.
    static MappedRegion map_shared_at(int fd, size_t length, off_t offset, int prot) noexcept {
        MappedRegion region;
        void* base = ::mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
        if (base != MAP_FAILED) {
            region.base_ = base;
            region.length_ = length;
        }
        return region;
    }

    void* get() const noexcept { return base_; }
    size_t length() const noexcept { return length_; }
    explicit operator bool() const noexcept { return base_ != nullptr; }
    void reset() noexcept {
        if (base_ != nullptr) ::munmap(base_, length_);
        base_ = nullptr;
        length_ = 0;
    }

private:
    void* base_ = nullptr;
    size_t length_ = 0;
};

}  // namespace native_common
