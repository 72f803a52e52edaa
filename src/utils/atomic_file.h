// Writing output files whole or not at all. Every file the program writes
// goes through write_file_atomically: the content is written through one
// descriptor into a temporary file beside the target, given its permission
// bits and flushed to disk, then moved into place in one step, and the
// directory is flushed too, so that a crash right after the move cannot
// leave an empty file under the final name. Where the file system allows
// it, a new file is written without any name (O_TMPFILE) and linked to its
// final name at the end, so a run killed while saving leaves nothing; the
// link also refuses a taken name.
//
// Result files never replace an existing file: when the name is taken the
// file gets the first free name of "name_1.ext", "name_2.ext", ..., chosen by
// the kernel in the same step that publishes it, so two writers finishing at
// once both keep their files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "utils/unique_handles.h"

namespace ostprof {

enum class ExistingFile {
    Keep,     // a taken name moves the new file to the next free name
    Replace,  // the new file replaces the old one (files rewritten in place)
};

// Writes a file through `write` and returns the path it was published
// under. `mode` is set exactly (the umask does not apply). With Replace the
// new file takes the owner and group of the file it replaces (where the
// writer may give them away, as the superuser may). A symbolic link
// at `path` is refused with Replace and treated as a taken name with Keep;
// it is never followed. `before_publish`, when given, runs once the content
// is on disk and just before it takes its name: a last chance to abandon the
// file. Any exception of `write` or `before_publish` (an interrupt included)
// or of the file system removes the temporary file and is passed on; the
// error text names `path`.
std::string write_file_atomically(const std::string& path, mode_t mode, const std::function<void(std::ostream&)>& write,
                                  ExistingFile existing = ExistingFile::Keep,
                                  const std::function<void()>& before_publish = {});

// A name beside `path` for the temporary file of one write, unique per
// process and per call, so concurrent writers of one name never share it.
std::string temporary_file_name(const std::string& path);

// Gives a finished file that was written under `temp` (in the directory of
// `path`) its final name: `path`, or the first free numbered name when that
// is taken, never replacing a file; the directory is flushed. Returns the
// name it was published under. On failure `temp` is left to the caller.
// For files that another writer fills by name (the workbook library);
// everything else uses write_file_atomically.
std::string publish_new_file(const std::string& temp, const std::string& path);

// A file without a name in the directory of `path`, for a writer that
// fills a file by name (the workbook library): `name` ("/proc/self/fd/N")
// opens it. Mode `mode`. Nothing when the file system cannot make one; the
// caller then uses temporary_file_name and publish_new_file.
struct UnnamedFile {
    UniqueFd fd;
    std::string name;
};
std::optional<UnnamedFile> create_unnamed_file(const std::string& path, mode_t mode);

// Flushes the unnamed file `fd` to disk and gives it its final name like
// publish_new_file: `path`, or the first free numbered name, never
// replacing a file. Returns the name.
std::string publish_unnamed_file(int fd, const std::string& path);

// "dir/name_3.ext" for ("dir/name.ext", 3); the suffix goes before the last
// extension of the file name, or at the end when it has none.
std::string numbered_file_name(const std::string& path, int number);

}  // namespace ostprof
