// Test helpers: capture what the logger writes.
#pragma once

#include <string>

namespace ostprof::testing {

// Redirects the root logger into a temporary file for the lifetime of the
// object and resets logging state before and after.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    size_t count(const std::string& needle) const {
        const std::string all = text();
        size_t n = 0;
        for (size_t pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
        return n;
    }

private:
    int fd_;
    std::string path_;
};

std::string read_file(const std::string& path);

}  // namespace ostprof::testing
