// The name of the program's generic JSON value without the whole JSON
// library: headers that only pass values along include this one, and the
// code that reads or builds them includes utils/json_io.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace ostprof {

using Json = nlohmann::ordered_json;

}  // namespace ostprof
