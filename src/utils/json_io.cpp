/*
 * Converts between JSON text, generic Json values and table cells. Writing walks the value
 * recursively and hands each node to a JsonTextWriter, which lays out and buffers the text.
 * Reading loads the whole file into memory before parsing it.
 */
#include "utils/json_io.h"

#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>


namespace ostprof {

namespace {

// Each key is followed directly by its value and each begin by its end, which the writer relies on
// to place commas and indentation.
void write_value(JsonTextWriter& w, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: w.null(); break;
        case Json::value_t::boolean: w.boolean(v.get<bool>()); break;
        case Json::value_t::number_integer: w.integer(v.get<int64_t>()); break;
        case Json::value_t::number_unsigned: w.unsigned_integer(v.get<uint64_t>()); break;
        case Json::value_t::number_float: w.number(v.get<double>()); break;
        case Json::value_t::string: w.string(v.get_ref<const std::string&>()); break;
        case Json::value_t::array:
            w.begin_array();
            for (const auto& item : v) write_value(w, item);
            w.end_array();
            break;
        case Json::value_t::object:
            w.begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                write_value(w, it.value());
            }
            w.end_object();
            break;
        // Neither kind has a JSON notation, so null stands in and the text stays parsable.
        case Json::value_t::binary:
        case Json::value_t::discarded: w.null(); break;
    }
}

}  // namespace

void write_json(std::ostream& out, const Json& value, int indent, const WriteCheckpoint& checkpoint) {
    JsonTextWriter writer(out, indent, checkpoint);
    write_value(writer, value);
    // Flushed here because an exception from the stream could not leave the writer's destructor
    // without ending the program.
    writer.flush();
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
        // parse_error does not derive from std::runtime_error, so handlers of the latter would
        // miss it without this conversion.
        throw std::runtime_error(e.what());
    }
}

Json read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream buf;
    // An empty file gives empty text, which parse_json rejects.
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
        // The parser types non-negative integers as unsigned: 5 arrives here, -5 in the case
        // above.
        case Json::value_t::number_unsigned: return Value(value.get<uint64_t>());
        case Json::value_t::number_float: return value.get<double>();
        case Json::value_t::string: return value.get<std::string>();
        default: return Value();
    }
}

}  // namespace ostprof
