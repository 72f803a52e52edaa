/*
 * Opens a path as a read-only regular file and words each refusal as a sentence naming the path.
 * open_input_file opens first, examines the descriptor afterwards and throws InputFileError on
 * failure. input_file_problem makes the same attempt and returns the text instead, so the two
 * apply the same rules.
 */
#include "utils/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace ostprof {

namespace {

// The message for a failed open of `path` with `err`.
std::string open_failure_text(const std::string& path, int err) {
    // open() follows links, so only lstat on the path itself can tell a dangling link from a
    // missing file. The error number comes in as an argument because lstat may overwrite errno.
    struct stat link {};
    const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (err == ELOOP) return fmt::format("{} is a symbolic link loop (the links lead back to themselves).", path);
    if (err == ENOENT && is_link) {
        char target[4096];
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
        return fmt::format("{} is a dangling symbolic link: its target {} does not exist.", path, to);
    }
    if (err == ENOENT) return fmt::format("{} does not exist.", path);
    if (err == EACCES) return fmt::format("Permission denied: Does not have right to access {}. ", path);
    return fmt::format("{} cannot be read: {}", path, std::strerror(err));
}

std::string not_regular_text(const std::string& path, mode_t mode) {
    return fmt::format("{} is {}, not a regular file; only regular files are read.", path, file_kind_text(mode));
}

}  // namespace

std::string file_kind_text(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a regular file";
    return "a special file";
}

InputFile open_input_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead
    // of waiting for one. No terminal becomes the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) throw InputFileError(open_failure_text(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw InputFileError(open_failure_text(path, errno));
    if (!S_ISREG(st.st_mode)) throw InputFileError(not_regular_text(path, st.st_mode));
    // O_NONBLOCK was needed only for the open. That one bit is cleared and the other status flags
    // are kept.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw InputFileError(open_failure_text(path, errno));
    }
    InputFile file;
    file.fd = std::move(fd);
    file.size = static_cast<size_t>(st.st_size);
    return file;
}

std::optional<std::string> input_file_problem(const std::string& path) {
    try {
        // The opened file is dropped here; a later open_input_file checks the path anew.
        open_input_file(path);
    } catch (const InputFileError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace ostprof
