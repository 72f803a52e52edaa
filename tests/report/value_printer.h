// Readable test failure output for table cells.
#pragma once

#include <ostream>

#include "utils/value.h"

namespace ostprof {

// googletest finds this by argument-dependent lookup, so it belongs in the namespace of Value.
// Quotes and type tags let a failure tell "7", 7 and 7.0 apart.
inline void PrintTo(const Value& value, std::ostream* out) {
    if (value.is_string()) {
        *out << '"' << value.as_string() << '"';
    } else if (value.is_int()) {
        *out << value.as_int() << " (int)";
    } else if (value.is_double()) {
        *out << value.to_text() << " (double)";
    } else if (value.is_absent()) {
        *out << "(absent)";
    } else {
        *out << value.to_text();
    }
}

}  // namespace ostprof
