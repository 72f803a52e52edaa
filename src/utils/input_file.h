// Opening the files the program reads as input (result files, application
// logs, templates). Only regular files are read: a FIFO would block the
// open or the read forever, and a device such as /dev/zero never ends. The
// file is opened without blocking, its type is checked on the opened
// descriptor (so a name swapped between a check and the open changes
// nothing), and only then is it read, up to the size it had when opened:
// a log that grows while it is read is read as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "utils/unique_handles.h"

namespace ostprof {

struct InputFile {
    UniqueFd fd;       // blocking reads again
    size_t size = 0;   // bytes when opened
};

// Why `path` cannot be read as an input file, in one sentence naming it,
// or nothing when it can be opened as a regular file. Says what the file
// is when it is not a regular file, and tells a dangling link or a link
// loop from a missing or unreadable file.
std::optional<std::string> input_file_problem(const std::string& path);

// Opens `path` for reading. Throws InputFileError with the text of
// input_file_problem when it is not a readable regular file.
InputFile open_input_file(const std::string& path);

// What a file of `mode` is, for messages: "a FIFO", "a character device",
// "a directory", ...
std::string file_kind_text(mode_t mode);

class InputFileError : public std::exception {
public:
    explicit InputFileError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace ostprof
