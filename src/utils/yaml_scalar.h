// The types a YAML 1.1 safe loader gives to values, which config.yaml is
// written for: plain scalars such as yes/on/off (booleans), 0b101, 010, 0x1f
// and 1:30 (sexagesimal) integers, .5 and 1.5e+3 floats, ~ (null) and dates;
// explicit tags, which must fit their text; and which documents count as
// empty. yaml-cpp itself only splits the text into nodes.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostprof {

enum class YamlKind { Null, Bool, Int, Float, Str, Date, DateTime, List, Dict };

// The loader's name of a kind, as warnings show it: "null", "bool", "int",
// "float", "str", "date", "datetime", "list", "dict".
const char* yaml_kind_name(YamlKind kind);

// A scalar whose explicit tag does not fit its text: the file is malformed.
class YamlValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct YamlScalar {
    YamlKind kind = YamlKind::Null;
    bool boolean = false;       // for Bool
    int64_t integer = 0;        // for Int, unless out of range
    bool out_of_range = false;  // an Int beyond 64 bits
    std::string text;           // the scalar as written
};

// The value of a plain (untagged, unquoted) scalar text.
YamlScalar resolve_plain_scalar(const std::string& text);

// The value of a node: sequences and mappings only report their kind;
// quoted and "!"-tagged scalars are texts; explicitly tagged scalars keep
// their tag's kind and throw YamlValueError when the text does not fit it.
YamlScalar resolve_yaml_node(const YAML::Node& node);

// True for a document the loader reads as false: nothing, null, false, 0,
// 0.0, an empty text, mapping or sequence.
bool is_empty_yaml_document(const YAML::Node& doc);

}  // namespace ostprof
