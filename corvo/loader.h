// Loading of the PMU library (libcorvo.so) and the symbol library
// (libvarnel.so). The program loads them from <dir of the executable>/../lib
// (or the executable's own directory), the symbol library first, both with
// global visibility. Tests may load another pair (the scripted double)
// before the first call into the binding.
#pragma once

#include <string>

namespace corvo {

inline constexpr const char* VARNEL_LIBRARY_NAME = "libvarnel.so";
inline constexpr const char* CORVO_LIBRARY_NAME = "libcorvo.so";

// Directories searched for the libraries, in order.
std::string default_library_dir();

// Loads the two libraries from the given files and makes them the ones the
// binding calls. Returns false (with `error` filled) when a file cannot be
// loaded or lacks an entry point; the previous libraries then stay in use.
bool load_native_libraries(const std::string& varnel_path, const std::string& corvo_path,
                           std::string* error = nullptr);

// True once a pair of libraries is loaded.
bool native_libraries_loaded();

}  // namespace corvo
