// Reading and writing the program's JSON files. Documents are ordered JSON
// values: key order is kept and integers stay apart from doubles. The writer
// lays text out the way the result file has always looked: four-blank
// indentation, one member per line, ": " after keys, non-ASCII characters as
// \u escapes, doubles in shortest round-trip form (12.0, 1e-05).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <string>

#include "utils/value.h"

namespace ostprof {

using Json = nlohmann::ordered_json;

// Called every few hundred written values; throwing from it abandons the
// write (used to honour an interrupt while a large file is written).
using WriteCheckpoint = std::function<void()>;

std::string dump_json(const Json& value, int indent = 4, const WriteCheckpoint& checkpoint = {});
void write_json(std::ostream& out, const Json& value, int indent = 4, const WriteCheckpoint& checkpoint = {});

// Parses JSON text; throws std::runtime_error with the parser's message.
Json parse_json(const std::string& text);
Json read_json_file(const std::string& path);

// Conversions between table cells and JSON values.
Json to_json(const Value& value);
Value from_json(const Json& value);

}  // namespace ostprof
