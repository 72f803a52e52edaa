#include "utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "utils/os_error.h"
#include "utils/public_method.h"
#include "utils/unique_handles.h"

namespace ostprof {

namespace {

// How many numbered names are tried before giving up on a directory that
// is full of them.
constexpr int kMaxNumberedNames = 100000;

// An output stream buffer on a descriptor. The first failed write is kept in
// error() and fails the stream.
class DescriptorBuf : public std::streambuf {
public:
    explicit DescriptorBuf(int fd) : fd_(fd), buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type ch) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const char* p = pbase();
        const char* end = pptr();
        while (error_ == 0 && p < end) {
            ssize_t n = ::write(fd_, p, static_cast<size_t>(end - p));
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
            } else {
                p += n;
            }
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0;
    }

    int fd_;
    std::vector<char> buffer_;
    int error_ = 0;
};

[[noreturn]] void fail(int err, const std::string& path) { throw std::runtime_error(os_error_text(err, path)); }

// Moves `temp` to `target` unless `target` exists. False when it exists.
bool publish_without_replacing(const std::string& temp, const std::string& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // File systems without the no-replace rename: a hard link is just as
    // exclusive, then the temporary name goes.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(errno, target);
    if (::link(temp.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail(errno, target);
    }
    ::unlink(temp.c_str());
    return true;
}

// Flushes the directory entry of a published file. File systems that cannot
// flush a directory say so with EINVAL; that is no failure of the file.
void sync_directory(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return;
    if (::fsync(fd.get()) != 0 && errno != EINVAL) fail(errno, path);
}

// Gives the file open on `fd` the owner and group of the regular file at
// `path`, when there is one with another owner. Only the superuser may give
// a file away: without that right the new file stays the writer's.
void keep_owner(int fd, const std::string& path) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    struct stat now {};
    if (::fstat(fd, &now) != 0) fail(errno, path);
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
    if (errno != EPERM) fail(errno, path);
}

}  // namespace

std::string numbered_file_name(const std::string& path, int number) {
    const size_t slash = path.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot <= name_start) dot = path.size();
    return path.substr(0, dot) + "_" + std::to_string(number) + path.substr(dot);
}

std::string temporary_file_name(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
}

std::string publish_new_file(const std::string& temp, const std::string& path) {
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        std::string target = number == 0 ? path : numbered_file_name(path, number);
        if (publish_without_replacing(temp, target)) {
            sync_directory(target);
            return target;
        }
    }
    fail(EEXIST, path);
}

namespace {

// Writes the content through `fd`, sets the mode and flushes it to disk.
void fill_file(int fd, mode_t mode, const std::function<void(std::ostream&)>& write, const std::string& path,
               bool keep_owner_of_path = false) {
    DescriptorBuf buf(fd);
    std::ostream out(&buf);
    write(out);
    out.flush();
    if (buf.error() != 0) fail(buf.error(), path);
    if (!out) fail(EIO, path);
    // A file rewritten in place keeps its owner and group (a reader that may
    // read it now may read the next one), given before the mode, which a
    // change of owner could clear bits of.
    if (keep_owner_of_path) keep_owner(fd, path);
    if (::fchmod(fd, mode & 07777) != 0) fail(errno, path);
    if (::fsync(fd) != 0) fail(errno, path);
}

// A file without a name in the directory of `path` (O_TMPFILE), or an
// invalid descriptor where the file system cannot make one. A run killed
// before the file is published leaves nothing behind.
UniqueFd unnamed_file(const std::string& path, mode_t mode) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777));
    if (fd) return fd;
    // Not offered by this file system or kernel: a named temporary file.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return UniqueFd();
    fail(errno, path);
}

// Gives the unnamed file `fd` the name `target`; false when the name is
// taken (a link never replaces a file). Needs /proc, which is checked
// before the first try.
bool link_unnamed(int fd, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    fail(errno, target);
}

bool proc_fd_available(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::access(self.c_str(), F_OK) == 0;
}

}  // namespace

namespace {

// Links the unnamed file `fd` to `path` or the first free numbered name.
std::string link_first_free(int fd, const std::string& path) {
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        std::string target = number == 0 ? path : numbered_file_name(path, number);
        if (link_unnamed(fd, target)) {
            sync_directory(target);
            return target;
        }
    }
    fail(EEXIST, path);
}

}  // namespace

std::optional<UnnamedFile> create_unnamed_file(const std::string& path, mode_t mode) {
    UniqueFd fd = unnamed_file(path, mode);
    if (!fd || !proc_fd_available(fd.get())) return std::nullopt;
    if (::fchmod(fd.get(), mode & 07777) != 0) fail(errno, path);
    UnnamedFile file;
    file.name = "/proc/self/fd/" + std::to_string(fd.get());
    file.fd = std::move(fd);
    return file;
}

std::string publish_unnamed_file(int fd, const std::string& path) {
    if (::fsync(fd) != 0) fail(errno, path);
    return link_first_free(fd, path);
}

std::string write_file_atomically(const std::string& path, mode_t mode, const std::function<void(std::ostream&)>& write,
                                  ExistingFile existing, const std::function<void()>& before_publish) {
    if (existing == ExistingFile::Replace) SafeFileHandler::symbolic_link(path);
    if (existing == ExistingFile::Keep) {
        UniqueFd unnamed = unnamed_file(path, mode);
        if (unnamed && proc_fd_available(unnamed.get())) {
            fill_file(unnamed.get(), mode, write, path);
            if (before_publish) before_publish();
            return link_first_free(unnamed.get(), path);
        }
    }
    const std::string temp = temporary_file_name(path);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777));
    if (fd.get() < 0) fail(errno, path);
    try {
        fill_file(fd.get(), mode, write, path, existing == ExistingFile::Replace);
        if (int err = fd.close(); err != 0) fail(err, path);
        if (before_publish) before_publish();

        if (existing == ExistingFile::Replace) {
            SafeFileHandler::symbolic_link(path);
            if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno, path);
            sync_directory(path);
            return path;
        }
        return publish_new_file(temp, path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace ostprof
