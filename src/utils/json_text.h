// The layout of every JSON file the program writes, as a streaming writer:
// four-blank indentation (or one line with ", " between members when the
// indentation is negative), one member per line, ": " after keys, empty
// containers as {} and [], characters outside ASCII as \u escapes (bytes
// that are not UTF-8 as \ufffd), integers plainly, doubles in shortest
// round-trip form with ".0" for whole values (12.0, 1e-05), NaN and
// infinities as null. The result file writer and the writer of generic JSON
// values both go through it, so the layout is defined once.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "utils/value.h"

namespace ostprof {

// Called every few hundred written values; throwing from it abandons the
// write (used to honour an interrupt while a large file is written).
using WriteCheckpoint = std::function<void()>;

class JsonTextWriter {
public:
    JsonTextWriter(std::ostream& out, int indent = 4, const WriteCheckpoint& checkpoint = {});
    ~JsonTextWriter();
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the current object.
    void key(std::string_view name);

    void null();
    void boolean(bool b);
    void integer(int64_t i);
    void unsigned_integer(uint64_t u);
    void number(double d);
    void string(std::string_view s);
    // A table cell: absent as null, the other kinds as themselves.
    void value(const Value& v);

    // Hands everything written so far to the stream.
    void flush();

private:
    void before_value();
    void newline(size_t depth);
    void escape(uint32_t code_point);
    void string_body(std::string_view s);
    void maybe_flush();

    std::ostream& out_;
    int indent_;
    // A copy: the default argument is a temporary that ends with the constructor.
    WriteCheckpoint checkpoint_;
    size_t count_ = 0;
    std::string text_;
    // One flag per open container: whether it has a member yet.
    std::vector<bool> has_member_;
    bool after_key_ = false;
};

}  // namespace ostprof
