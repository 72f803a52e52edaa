// Generic JSON values for the program's files other than the result file
// (which has its own typed writer and loader, report/result_file.h). Values
// are ordered: key order is kept and integers stay apart from doubles. The
// text is laid out by JsonTextWriter (utils/json_text.h), the same layout as
// the result file.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <string>

#include "utils/json_fwd.h"
#include "utils/json_text.h"
#include "utils/value.h"

namespace ostprof {

std::string dump_json(const Json& value, int indent = 4, const WriteCheckpoint& checkpoint = {});
void write_json(std::ostream& out, const Json& value, int indent = 4, const WriteCheckpoint& checkpoint = {});

// Parses JSON text; throws std::runtime_error with the parser's message.
Json parse_json(const std::string& text);
Json read_json_file(const std::string& path);

// Conversions between table cells and JSON values. An unsigned number
// beyond the 64-bit integer range becomes the nearest double; arrays and
// objects have no cell value and become absent.
Json to_json(const Value& value);
Value from_json(const Json& value);

}  // namespace ostprof
