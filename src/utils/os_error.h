// Text of a failed system call, in the form shown to users:
// "[Errno 2] No such file or directory: '/path'".
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace ostprof {

inline std::string os_error_text(int err, const std::string& path = {}) {
    if (path.empty()) return fmt::format("[Errno {}] {}", err, std::strerror(err));
    return fmt::format("[Errno {}] {}: '{}'", err, std::strerror(err), path);
}

}  // namespace ostprof
