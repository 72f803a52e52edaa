// Text crossing the library boundary: NUL-terminated UTF-8.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace corvo {

// A library text that is not valid UTF-8.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a library text; a null pointer gives absent. Throws DecodeError on
// invalid UTF-8.
std::optional<std::string> decode_text(const char* text);
// As above, with a null pointer read as empty text.
std::string decode_text_or_empty(const char* text);

}  // namespace corvo
