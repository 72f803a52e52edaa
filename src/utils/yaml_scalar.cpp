/*
 * Gives YAML scalar texts their kind by matching the whole text against regular expressions in a
 * fixed order. Booleans and integers are also converted to values, while floats, dates and
 * datetimes keep just their text. For a parsed node, resolve_yaml_node settles containers, nulls
 * and quoted or string-tagged scalars itself and hands the other scalars to resolve_plain_scalar;
 * an explicit tag is then checked against the kind found there. The test for an empty document
 * builds on that result. The patterns are function-local statics, built at first use and shared by
 * later calls.
 */
#include "utils/yaml_scalar.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <string_view>

namespace ostprof {

namespace {

const std::regex& bool_pattern() {
    static const std::regex r("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
    return r;
}
// A leading zero means octal, so "010" matches but "08" fits no alternative and ends up as text.
// The base-60 form must start with 1 to 9, which leaves "0:30" a text too.
const std::regex& int_pattern() {
    static const std::regex r(
        "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
    return r;
}
// A finite float needs a dot and, if it has an exponent, a signed one: "1.5e+3" matches, while
// "1.5e3" and "1e+3" stay texts.
const std::regex& float_pattern() {
    static const std::regex r(
        "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?|"
        "[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
    return r;
}
const std::regex& null_pattern() {
    // The empty alternative at the end makes an empty text null.
    static const std::regex r("~|null|Null|NULL|");
    return r;
}
// Checks digits only, not the calendar, and wants two-digit months and days: "2024-1-5" is a text
// here, although the datetime pattern accepts such short forms when a time follows.
const std::regex& date_pattern() {
    static const std::regex r("[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]");
    return r;
}
const std::regex& datetime_pattern() {
    static const std::regex r(
        "[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]"
        "(?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?");
    return r;
}
// Floats that read as zero.
const std::regex& zero_float_pattern() {
    static const std::regex r("[-+]?0*\\.?0*(?:[eE][-+][0-9]+)?");
    return r;
}

// The magnitude of an integer text (known to match int_pattern, sign and
// underscores removed), or nothing when it needs more than 64 bits.
// Every step stays below 2^64 * 60, far inside 128 bits.
std::optional<__int128> magnitude(std::string_view text) {
    // 2^63, one more than INT64_MAX, so that the magnitude of INT64_MIN gets through. convert_int
    // rejects the same magnitude when it has no minus sign.
    constexpr __int128 limit = static_cast<__int128>(INT64_MAX) + 1;
    auto digits_in_base = [&](int base, std::string_view digits) -> std::optional<__int128> {
        __int128 value = 0;
        for (char c : digits) {
            const auto byte = static_cast<unsigned char>(c);
            // Letters map to 10 and up in either case: 'f' gives 5 + 10 = 15.
            const int d = std::isdigit(byte) ? c - '0' : std::tolower(byte) - 'a' + 10;
            value = value * base + d;
            // Tested after each digit, so the value is at most 2^63 before the next
            // multiplication, however long the text is.
            if (value > limit) return std::nullopt;
        }
        return value;
    };
    if (text.rfind("0b", 0) == 0) return digits_in_base(2, text.substr(2));
    if (text.rfind("0x", 0) == 0) return digits_in_base(16, text.substr(2));
    if (text.find(':') != std::string_view::npos) {
        // Sexagesimal: base-60 digits written in decimal and separated by
        // colons; the first one may be as long as it likes.
        __int128 value = 0;
        size_t start = 0;
        // For "1:30" the first pass gives 1 and the second 1 * 60 + 30 = 90.
        for (;;) {
            const size_t colon = text.find(':', start);
            // In the last part colon is npos; the huge length this gives is cut by substr to the
            // end of the text.
            auto part = digits_in_base(10, text.substr(start, colon - start));
            if (!part) return std::nullopt;
            value = value * 60 + *part;
            if (value > limit) return std::nullopt;
            if (colon == std::string_view::npos) return value;
            start = colon + 1;
        }
    }
    // "010" becomes "10" in base 8, which is 8. A lone "0" is left to the decimal case. The 0b and
    // 0x prefixes must be tested before this, as they start with a zero too.
    if (text.size() > 1 && text[0] == '0') return digits_in_base(8, text.substr(1));
    return digits_in_base(10, text);
}

void convert_int(std::string text, YamlScalar& out) {
    text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    std::optional<__int128> value = magnitude(text);
    // The sign is applied before the range test: "-9223372036854775808" fits, while the same
    // digits without the minus set out_of_range and leave integer at 0.
    if (value && negative) *value = -*value;
    if (!value || *value > INT64_MAX || *value < INT64_MIN) {
        out.out_of_range = true;
        return;
    }
    out.integer = static_cast<int64_t>(*value);
}

}  // namespace

const char* yaml_kind_name(YamlKind kind) {
    switch (kind) {
        case YamlKind::Null: return "null";
        case YamlKind::Bool: return "bool";
        case YamlKind::Int: return "int";
        case YamlKind::Float: return "float";
        case YamlKind::Str: return "str";
        case YamlKind::Date: return "date";
        case YamlKind::DateTime: return "datetime";
        case YamlKind::List: return "list";
        case YamlKind::Dict: return "dict";
    }
    return "str";
}

YamlScalar resolve_plain_scalar(const std::string& text) {
    YamlScalar s;
    s.text = text;
    if (std::regex_match(text, bool_pattern())) {
        s.kind = YamlKind::Bool;
        char c = text[0];
        // The first letter settles yes, no, true and false; "on" and "off" share theirs, so the
        // whole text is compared.
        s.boolean = c == 'y' || c == 'Y' || c == 't' || c == 'T' || text == "on" || text == "On" || text == "ON";
    } else if (std::regex_match(text, float_pattern())) {
        s.kind = YamlKind::Float;
    } else if (std::regex_match(text, int_pattern())) {
        s.kind = YamlKind::Int;
        convert_int(text, s);
    } else if (std::regex_match(text, null_pattern())) {
        s.kind = YamlKind::Null;
    } else if (std::regex_match(text, date_pattern())) {
        s.kind = YamlKind::Date;
    } else if (std::regex_match(text, datetime_pattern())) {
        s.kind = YamlKind::DateTime;
    } else {
        s.kind = YamlKind::Str;
    }
    return s;
}

YamlScalar resolve_yaml_node(const YAML::Node& node) {
    YamlScalar s;
    switch (node.Type()) {
        case YAML::NodeType::Sequence: s.kind = YamlKind::List; return s;
        case YAML::NodeType::Map: s.kind = YamlKind::Dict; return s;
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined: s.kind = YamlKind::Null; return s;
        case YAML::NodeType::Scalar: break;
    }
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    // yaml-cpp gives quoted scalars the tag "!" and untagged plain ones "?". This is why a quoted
    // "yes" stays a text and a bare yes becomes a boolean.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") {
        s.kind = YamlKind::Str;
        s.text = text;
        return s;
    }
    if (tag.empty() || tag == "?") return resolve_plain_scalar(text);
    static const std::map<std::string, YamlKind> explicit_tags = {
        {"tag:yaml.org,2002:bool", YamlKind::Bool}, {"tag:yaml.org,2002:int", YamlKind::Int},
        {"tag:yaml.org,2002:float", YamlKind::Float}, {"tag:yaml.org,2002:null", YamlKind::Null},
        {"tag:yaml.org,2002:timestamp", YamlKind::DateTime}};
    auto it = explicit_tags.find(tag);
    // The text is resolved as if untagged and must come out as the tag's kind: "!!float 3" throws
    // because 3 resolves to an Int. A timestamp tag also accepts a bare date, which keeps the kind
    // Date. Tags outside the map throw as well.
    YamlScalar plain = resolve_plain_scalar(text);
    if (it != explicit_tags.end() &&
        (plain.kind == it->second || (it->second == YamlKind::DateTime && plain.kind == YamlKind::Date))) {
        return plain;
    }
    throw YamlValueError(fmt::format("could not construct a value of tag '{}' from '{}'", tag, text));
}

bool is_empty_yaml_document(const YAML::Node& doc) {
    if (!doc.IsDefined() || doc.IsNull()) return true;
    if (doc.IsMap() || doc.IsSequence()) return doc.size() == 0;
    // May throw YamlValueError for a document that is one badly tagged scalar.
    YamlScalar s = resolve_yaml_node(doc);
    switch (s.kind) {
        case YamlKind::Null: return true;
        case YamlKind::Bool: return !s.boolean;
        // An out-of-range integer also holds 0, so the flag has to be checked before the value.
        case YamlKind::Int: return !s.out_of_range && s.integer == 0;
        case YamlKind::Float: return std::regex_match(s.text, zero_float_pattern());
        case YamlKind::Str: return s.text.empty();
        default: return false;
    }
}

}  // namespace ostprof
