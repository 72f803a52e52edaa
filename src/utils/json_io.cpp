#include "utils/json_io.h"

#include <charconv>
#include <cmath>
#include <type_traits>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

constexpr size_t kCheckpointEvery = 512;

// Appends to a string and hands it to the stream in large chunks: writing
// character by character through the stream costs more than formatting.
class Buffer {
public:
    explicit Buffer(std::ostream& out) : out_(out) { text_.reserve(kChunk + 4096); }
    ~Buffer() { flush(); }
    Buffer& operator<<(char c) {
        text_ += c;
        return maybe_flush();
    }
    Buffer& operator<<(const char* s) {
        text_ += s;
        return maybe_flush();
    }
    Buffer& operator<<(const std::string& s) {
        text_ += s;
        return maybe_flush();
    }
    template <typename Int>
    Buffer& operator<<(Int v) requires std::is_integral_v<Int> {
        char tmp[32];
        auto res = std::to_chars(tmp, tmp + sizeof(tmp), v);
        text_.append(tmp, static_cast<size_t>(res.ptr - tmp));
        return maybe_flush();
    }
    void spaces(size_t n) { text_.append(n, ' '); }
    void append_number(double d) {
        append_double(text_, d);
        maybe_flush();
    }
    void flush() {
        if (!text_.empty()) {
            out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
            text_.clear();
        }
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    Buffer& maybe_flush() {
        if (text_.size() >= kChunk) flush();
        return *this;
    }
    std::ostream& out_;
    std::string text_;
};

class Writer {
public:
    Writer(std::ostream& out, int indent, const WriteCheckpoint& checkpoint)
        : out_(out), indent_(indent), checkpoint_(checkpoint) {}

    void write(const Json& v, int depth) {
        if (checkpoint_ && ++count_ % kCheckpointEvery == 0) checkpoint_();
        switch (v.type()) {
            case Json::value_t::null: out_ << "null"; break;
            case Json::value_t::boolean: out_ << (v.get<bool>() ? "true" : "false"); break;
            case Json::value_t::number_integer: out_ << v.get<int64_t>(); break;
            case Json::value_t::number_unsigned: out_ << v.get<uint64_t>(); break;
            case Json::value_t::number_float: write_double(v.get<double>()); break;
            case Json::value_t::string: write_string(v.get_ref<const std::string&>()); break;
            case Json::value_t::array: write_array(v, depth); break;
            case Json::value_t::object: write_object(v, depth); break;
            case Json::value_t::binary:
            case Json::value_t::discarded: out_ << "null"; break;
        }
    }

private:
    void newline(int depth) {
        if (indent_ < 0) return;
        out_ << '\n';
        out_.spaces(static_cast<size_t>(depth * indent_));
    }

    void write_array(const Json& v, int depth) {
        if (v.empty()) {
            out_ << "[]";
            return;
        }
        out_ << '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out_ << (indent_ < 0 ? ", " : ",");
            first = false;
            newline(depth + 1);
            write(item, depth + 1);
        }
        newline(depth);
        out_ << ']';
    }

    void write_object(const Json& v, int depth) {
        if (v.empty()) {
            out_ << "{}";
            return;
        }
        out_ << '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out_ << (indent_ < 0 ? ", " : ",");
            first = false;
            newline(depth + 1);
            write_string(it.key());
            out_ << ": ";
            write(it.value(), depth + 1);
        }
        newline(depth);
        out_ << '}';
    }

    void write_double(double d) {
        // JSON has no NaN or infinity; such a value is written as null so the
        // file stays readable.
        if (std::isnan(d) || std::isinf(d)) {
            out_ << "null";
            return;
        }
        out_.append_number(d);
    }

    void write_escape(uint32_t cp) {
        char tmp[16];
        std::snprintf(tmp, sizeof(tmp), "\\u%04x", cp);
        out_ << tmp;
    }

    void write_string(const std::string& s) {
        out_ << '"';
        size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                switch (c) {
                    case '"': out_ << "\\\""; break;
                    case '\\': out_ << "\\\\"; break;
                    case '\n': out_ << "\\n"; break;
                    case '\r': out_ << "\\r"; break;
                    case '\t': out_ << "\\t"; break;
                    case '\b': out_ << "\\b"; break;
                    case '\f': out_ << "\\f"; break;
                    default:
                        if (c < 0x20 || c == 0x7f) {
                            write_escape(c);
                        } else {
                            out_ << static_cast<char>(c);
                        }
                }
                ++i;
                continue;
            }
            // Characters beyond ASCII are escaped; an invalid byte becomes U+FFFD.
            const Utf8Unit unit = decode_utf8(s, i);
            i += unit.size;
            if (!unit.valid) {
                write_escape(0xFFFD);
                continue;
            }
            uint32_t cp = unit.code_point;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                write_escape(0xD800 + (cp >> 10));
                write_escape(0xDC00 + (cp & 0x3FF));
            } else {
                write_escape(cp);
            }
        }
        out_ << '"';
    }

    Buffer out_;
    int indent_;
    const WriteCheckpoint& checkpoint_;
    size_t count_ = 0;
};

}  // namespace

void write_json(std::ostream& out, const Json& value, int indent, const WriteCheckpoint& checkpoint) {
    Writer writer(out, indent, checkpoint);
    writer.write(value, 0);
}

std::string dump_json(const Json& value, int indent, const WriteCheckpoint& checkpoint) {
    std::ostringstream out;
    write_json(out, value, indent, checkpoint);
    return out.str();
}

Json parse_json(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(e.what());
    }
}

Json read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream buf;
    buf << in.rdbuf();
    return parse_json(buf.str());
}

Json to_json(const Value& value) {
    if (value.is_absent()) return nullptr;
    if (value.is_bool()) return value.as_bool();
    if (value.is_int()) return value.as_int();
    if (value.is_double()) return value.as_double();
    return value.as_string();
}

Value from_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<int64_t>();
        case Json::value_t::number_unsigned: return static_cast<int64_t>(value.get<uint64_t>());
        case Json::value_t::number_float: return value.get<double>();
        case Json::value_t::string: return value.get<std::string>();
        default: return Value();
    }
}

}  // namespace ostprof
