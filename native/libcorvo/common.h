// Helpers shared by the parts of the PMU library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libcorvo/pcerrc.h"

namespace corvo_lib {

// Records a failure in the shared last-error state; returns -1 so that
// callers can `return fail(...)`.
int fail(int number, const std::string& message);
void succeed();
void warn(int number, const std::string& message);

// `path` (absolute) below `root`.
std::string under_root(const std::string& root, const std::string& path);

// Whole file as text; false when it cannot be read.
bool read_text(const std::string& path, std::string& out);
// First line, trailing blanks removed.
bool read_line(const std::string& path, std::string& out);
bool read_int(const std::string& path, long long& out);

// "0-3,5,8-9" -> {0,1,2,3,5,8,9}; false on malformed text.
bool parse_cpu_list(const std::string& text, std::vector<int>& out);

std::vector<std::string> list_dir(const std::string& path);
bool is_dir(const std::string& path);
bool exists(const std::string& path);

std::string trim(const std::string& s);

// An unsigned number in C notation (decimal, 0x hexadecimal, 0 octal) with
// blanks around it; false for a sign, trailing text or a value out of range.
bool parse_u64(const std::string& text, uint64_t& out);

// Monotonic clock in nanoseconds, the clock of every sample time stamp.
int64_t now_ns();

}  // namespace corvo_lib
