/*
 * Points the logger at a fresh temporary file and reads that file back from disk by its path on
 * every query, so each query sees what has been written up to then.
 */
#include "support/capture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utils/logger.h"

namespace ostprof::testing {

LogCapture::LogCapture() {
    // mkstemp overwrites the X's in place, hence a writable array.
    char name[] = "/tmp/ostprof_log_XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    reset_logging_for_testing();
    set_log_fd_for_testing(fd_);
}

LogCapture::~LogCapture() {
    reset_logging_for_testing();
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::string LogCapture::text() const { return read_file(path_); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace ostprof::testing
