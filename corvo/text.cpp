#include "corvo/text.h"

#include <cstdint>
#include <cstring>

namespace corvo {

namespace {

bool valid_utf8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

std::optional<std::string> decode_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    size_t n = std::strlen(text);
    if (!valid_utf8(reinterpret_cast<const unsigned char*>(text), n)) {
        throw DecodeError("'utf-8' codec can't decode library text");
    }
    return std::string(text, n);
}

std::string decode_text_or_empty(const char* text) {
    auto t = decode_text(text);
    return t ? *t : std::string();
}

}  // namespace corvo
