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

// The loaded entry points; loads the libraries beside the program on first
// use and ends the program with an error message when that fails.
const NativeApi& api();

}  // namespace corvo
