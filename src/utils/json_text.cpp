/*
 * Builds JSON text from a sequence of calls for containers, keys and values. Each value first goes
 * through before_value(), which places separators using has_member_, a stack with one flag per
 * open container, and after_key_, which is set between a key and its value. Text gathers in text_
 * and reaches the stream in chunks. The order of calls is not checked: the caller must pair each
 * begin with its end and follow each key with one value.
 */
#include "utils/json_text.h"

#include <charconv>
#include <cmath>
#include <ostream>

#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

// Counted in values, containers included and keys not.
constexpr size_t kCheckpointEvery = 512;
// Text is collected in a string and handed to the stream in large chunks:
// writing through the stream piece by piece costs more than formatting.
constexpr size_t kChunk = 1 << 20;

}  // namespace

JsonTextWriter::JsonTextWriter(std::ostream& out, int indent, const WriteCheckpoint& checkpoint)
    : out_(out), indent_(indent), checkpoint_(checkpoint) {
    // The extra room lets the text run a little past kChunk before a flush without reallocating.
    text_.reserve(kChunk + 4096);
}

JsonTextWriter::~JsonTextWriter() {
    // Nothing is handed on while an exception (an abandoned write) unwinds.
    if (std::uncaught_exceptions() == 0) flush();
}

void JsonTextWriter::flush() {
    if (!text_.empty()) {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
}

// Called after strings and at the end of containers. Numbers and literals add only a few bytes and
// wait for the next such call or the final flush.
void JsonTextWriter::maybe_flush() {
    if (text_.size() >= kChunk) flush();
}

void JsonTextWriter::newline(size_t depth) {
    // A negative indent keeps everything on one line; an indent of 0 still breaks lines.
    if (indent_ < 0) return;
    text_ += '\n';
    text_.append(depth * static_cast<size_t>(indent_), ' ');
}

void JsonTextWriter::before_value() {
    // Runs before any text of this value is added, so a checkpoint that throws leaves no
    // half-written value in the buffer.
    if (checkpoint_ && ++count_ % kCheckpointEvery == 0) checkpoint_();
    // key() has already placed the comma and the line break for this value.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_member_.empty()) return;
    // An array item gets here. With indent 4, the second item of an outermost array is preceded by
    // a comma, a line break and four spaces.
    if (has_member_.back()) text_ += indent_ < 0 ? ", " : ",";
    has_member_.back() = true;
    newline(has_member_.size());
}

void JsonTextWriter::key(std::string_view name) {
    // Needs an open object, since back() on an empty stack is undefined.
    if (has_member_.back()) text_ += indent_ < 0 ? ", " : ",";
    has_member_.back() = true;
    newline(has_member_.size());
    string_body(name);
    text_ += ": ";
    after_key_ = true;
}

void JsonTextWriter::begin_object() {
    before_value();
    text_ += '{';
    has_member_.push_back(false);
}

void JsonTextWriter::end_object() {
    const bool any = has_member_.back();
    // Popped before newline(), so the closing brace is indented like the line that opened the
    // object. An empty object stays {} on one line.
    has_member_.pop_back();
    if (any) newline(has_member_.size());
    text_ += '}';
    maybe_flush();
}

void JsonTextWriter::begin_array() {
    before_value();
    text_ += '[';
    has_member_.push_back(false);
}

void JsonTextWriter::end_array() {
    const bool any = has_member_.back();
    has_member_.pop_back();
    if (any) newline(has_member_.size());
    text_ += ']';
    maybe_flush();
}

void JsonTextWriter::null() {
    before_value();
    text_ += "null";
}

void JsonTextWriter::boolean(bool b) {
    before_value();
    text_ += b ? "true" : "false";
}

void JsonTextWriter::integer(int64_t i) {
    before_value();
    // The longest 64-bit value takes 20 characters, sign included. to_chars writes no terminator,
    // so the length comes from res.ptr.
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), i);
    text_.append(tmp, static_cast<size_t>(res.ptr - tmp));
}

void JsonTextWriter::unsigned_integer(uint64_t u) {
    before_value();
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), u);
    text_.append(tmp, static_cast<size_t>(res.ptr - tmp));
}

void JsonTextWriter::number(double d) {
    // JSON has no NaN or infinity; such a value is written as null so the
    // file stays readable.
    if (std::isnan(d) || std::isinf(d)) {
        // null() calls before_value() itself, so this must come before the call below or the
        // separator would be placed twice.
        null();
        return;
    }
    before_value();
    append_double(text_, d);
}

void JsonTextWriter::string(std::string_view s) {
    before_value();
    string_body(s);
    maybe_flush();
}

void JsonTextWriter::value(const Value& v) {
    if (v.is_int()) {
        integer(v.as_int());
    } else if (v.is_double()) {
        number(v.as_double());
    } else if (v.is_string()) {
        string(v.as_string());
    } else if (v.is_bool()) {
        boolean(v.as_bool());
    } else {
        null();
    }
}

void JsonTextWriter::escape(uint32_t code_point) {
    static constexpr char kHex[] = "0123456789abcdef";
    char tmp[6] = {'\\', 'u', kHex[(code_point >> 12) & 0xF], kHex[(code_point >> 8) & 0xF],
                   kHex[(code_point >> 4) & 0xF], kHex[code_point & 0xF]};
    text_.append(tmp, sizeof(tmp));
}

void JsonTextWriter::string_body(std::string_view s) {
    text_ += '"';
    size_t i = 0;
    while (i < s.size()) {
        // A run of characters written as they are, appended at once.
        size_t plain = i;
        // The run ends at a control character, a quote, a backslash or any byte from 0x7f up.
        while (plain < s.size()) {
            const unsigned char p = static_cast<unsigned char>(s[plain]);
            if (p < 0x20 || p >= 0x7f || p == '"' || p == '\\') break;
            ++plain;
        }
        if (plain > i) {
            text_.append(s.data() + i, plain - i);
            i = plain;
            if (i == s.size()) break;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': text_ += "\\\""; break;
                case '\\': text_ += "\\\\"; break;
                case '\n': text_ += "\\n"; break;
                case '\r': text_ += "\\r"; break;
                case '\t': text_ += "\\t"; break;
                case '\b': text_ += "\\b"; break;
                case '\f': text_ += "\\f"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        escape(c);
                    } else {
                        text_ += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // Characters beyond ASCII are escaped; an invalid byte becomes U+FFFD.
        const Utf8Unit unit = decode_utf8(s, i);
        // An invalid unit is skipped by its size too, so decode_utf8 must report at least one byte
        // or the loop would not end.
        i += unit.size;
        if (!unit.valid) {
            escape(0xFFFD);
            continue;
        }
        uint32_t cp = unit.code_point;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            escape(0xD800 + (cp >> 10));
            escape(0xDC00 + (cp & 0x3FF));
        } else {
            escape(cp);
        }
    }
    text_ += '"';
}

}  // namespace ostprof
