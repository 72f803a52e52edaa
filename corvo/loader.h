// Loading of the PMU library (libcorvo.so) and the symbol library
// (libvarnel.so). The program loads them on its first call into the binding,
// from default_library_dir(), the symbol library first, both with global
// visibility. When that fails the call raises NativeLibraryError: the
// collector that needed the libraries is left out and the rest of the run
// goes on; a later call tries again. Tests may load another pair (the
// scripted double) or point the loader elsewhere before the first call into
// the binding.
#pragma once

#include <string>

#include "utils/exceptions.h"

namespace corvo {

inline constexpr const char* VARNEL_LIBRARY_NAME = "libvarnel.so";
inline constexpr const char* CORVO_LIBRARY_NAME = "libcorvo.so";

// A library that could not be loaded, or that lacks entry points of the
// binding. Text: "Failed to load <path>: <loader's reason>" or "The PMU
// libraries lack the entry points <names> (<path>)".
class NativeLibraryError : public ostprof::OstprofError {
public:
    NativeLibraryError(const std::string& text, std::string path, std::string why)
        : ostprof::OstprofError(text), library_path(std::move(path)), reason(std::move(why)) {}
    std::string library_path;
    // What the dynamic loader said (dlerror), or the missing entry points.
    std::string reason;
};

// The directory the libraries are loaded from by default: the installed
// program's private library folder (lib/ostprof beside its bin), else
// <build>/lib beside <build>/bin, else the executable's own directory.
std::string default_library_dir();

// The directory the first call into the binding loads the libraries from;
// empty (the default) means default_library_dir(). Has no effect once a pair
// is loaded.
void set_library_dir(const std::string& dir);

// Loads the two libraries from the given files and makes them the ones the
// binding calls. Raises NativeLibraryError when a file cannot be loaded or
// lacks an entry point; the previous libraries then stay in use.
void require_native_libraries(const std::string& varnel_path, const std::string& corvo_path);

// The same, returning false (with `error` filled) instead of raising.
bool load_native_libraries(const std::string& varnel_path, const std::string& corvo_path,
                           std::string* error = nullptr);

// True once a pair of libraries is loaded.
bool native_libraries_loaded();

}  // namespace corvo
