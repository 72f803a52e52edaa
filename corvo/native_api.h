// The entry points of the PMU and symbol libraries, looked up once from the
// loaded shared objects. Internal to the binding: only its .cpp files
// include the C headers.
#pragma once

#include <string>

#include "libcorvo/pmu.h"

namespace corvo {

struct NativeApi {
#define CORVO_API_FN(name) decltype(&::name) name = nullptr;
#include "corvo/native_functions.inc"
#undef CORVO_API_FN
};

// The loaded entry points; loads the libraries on first use (see loader.h)
// and raises NativeLibraryError when that fails.
const NativeApi& api();

// The loaded entry points, or null when no pair is loaded; never loads and
// never raises. For the calls that hand arrays back: an array exists only
// when its library was loaded.
const NativeApi* loaded_api() noexcept;

}  // namespace corvo
