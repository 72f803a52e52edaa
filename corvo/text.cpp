/*
 * Copies library strings into std::string after a UTF-8 check; decode_text_or_empty goes through
 * decode_text, so both reject bad bytes and differ only on a null pointer.
 */
#include "corvo/text.h"

#include <cstring>
#include <string_view>

#include "utils/text.h"

namespace corvo {

std::optional<std::string> decode_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text, std::strlen(text));
    if (!ostprof::is_valid_utf8(view)) throw DecodeError("'utf-8' codec can't decode library text");
    return std::string(view);
}

std::string decode_text_or_empty(const char* text) {
    auto t = decode_text(text);
    return t ? *t : std::string();
}

}  // namespace corvo
