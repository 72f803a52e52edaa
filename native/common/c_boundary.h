// The boundary between the C interface of the PMU and symbol libraries and
// their C++ insides. Every exported call runs its body through
// `guarded_call`: an exception that would otherwise leave the library (and
// end the calling program) is recorded as the last error of the calling
// thread, and the call returns its failure value instead.
//
// Numbers: std::bad_alloc becomes COMMON_ERR_NOMEM ("<call>: out of
// memory"); any other exception becomes UNKNOWN_ERROR ("<call>: internal
// error: <what>", or "unknown exception" for a non-standard one).
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "libcorvo/pcerrc.h"

namespace native_common {

// Records the exception being handled as the last error and returns its
// number. Call only from inside a catch block. Allocates nothing, so that it
// still works when memory is exhausted.
inline int record_current_exception(const char* call) noexcept {
    int number = UNKNOWN_ERROR;
    const char* what = "unknown exception";
    bool out_of_memory = false;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        number = COMMON_ERR_NOMEM;
        out_of_memory = true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    char text[512];
    if (out_of_memory) {
        std::snprintf(text, sizeof text, "%s: out of memory", call);
    } else {
        std::snprintf(text, sizeof text, "%s: internal error: %s", call, what);
    }
    VarnelSetLastError(number, text);
    return number;
}

// Runs `body`; when it throws, records the error and returns `failed`.
template <typename Body>
auto guarded_call(const char* call, std::invoke_result_t<Body&> failed, Body&& body) noexcept
    -> std::invoke_result_t<Body&> {
    try {
        return body();
    } catch (...) {
        record_current_exception(call);
        return failed;
    }
}

// The same for a call without a result.
template <typename Body>
void guarded_call(const char* call, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        record_current_exception(call);
    }
}

// The same for a call whose result is an error number: it returns the
// number of the recorded error.
template <typename Body>
int guarded_errno_call(const char* call, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return record_current_exception(call);
    }
}

}  // namespace native_common
