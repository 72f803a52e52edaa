/*
 * Checks which kind and value a YAML scalar gets: first plain texts from a table, then parsed
 * nodes whose quotes or tags change the answer, and last whole documents that count as empty. The
 * rules are those of YAML 1.1, so "yes" is a boolean and "010" is octal. An integer beyond 64 bits
 * keeps its kind and is only marked as out of range.
 */
#include "utils/yaml_scalar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostprof {
namespace {

struct PlainCase {
    std::string text;
    YamlKind kind;
    std::optional<int64_t> integer = std::nullopt;  // for Int: the value, or absent when out of range
};

TEST(YamlPlainScalar, TypesTextsAsAYaml11LoaderDoes) {
    // Colons separate base-60 digits: "1:30" is 1 * 60 + 30 = 90, and a sign covers the whole, so
    // "-2:00" is -120. "08" is text because 8 is no octal digit, and "1e3" because a float needs a
    // dot. The last row lands exactly on the limit: 2562047788015215 * 3600 + 30 * 60 + 7 =
    // INT64_MAX.
    const PlainCase cases[] = {
        {"yes", YamlKind::Bool}, {"Off", YamlKind::Bool}, {"y", YamlKind::Str}, {"TRUE", YamlKind::Bool},
        {"tRUE", YamlKind::Str}, {"~", YamlKind::Null}, {"", YamlKind::Null}, {"Null", YamlKind::Null},
        {"1.5", YamlKind::Float}, {".5", YamlKind::Float}, {"1.5e+3", YamlKind::Float}, {"1e3", YamlKind::Str},
        {"-.inf", YamlKind::Float}, {".NaN", YamlKind::Float}, {"1:30.5", YamlKind::Float},
        {"2025-01-09", YamlKind::Date}, {"2025-01-09 15:04:05", YamlKind::DateTime},
        {"0", YamlKind::Int, 0}, {"-17", YamlKind::Int, -17}, {"+5", YamlKind::Int, 5},
        {"1_000", YamlKind::Int, 1000}, {"010", YamlKind::Int, 8}, {"0b101", YamlKind::Int, 5},
        {"0x1f", YamlKind::Int, 31}, {"-0x10", YamlKind::Int, -16}, {"1:30", YamlKind::Int, 90},
        {"1:0:0", YamlKind::Int, 3600}, {"-2:00", YamlKind::Int, -120}, {"08", YamlKind::Str},
        {"9223372036854775807", YamlKind::Int, INT64_MAX}, {"-9223372036854775808", YamlKind::Int, INT64_MIN},
        {"9223372036854775808", YamlKind::Int, std::nullopt}, {"-9223372036854775809", YamlKind::Int, std::nullopt},
        {"0x10000000000000000", YamlKind::Int, std::nullopt},
        // Sexagesimal values beyond 64 bits: a huge leading part, or a
        // leading part that only overflows once multiplied.
        {"99999999999999999999:00", YamlKind::Int, std::nullopt},
        {"-99999999999999999999:00", YamlKind::Int, std::nullopt},
        {"3000000000000000:00:00", YamlKind::Int, std::nullopt},
        {"2562047788015215:30:07", YamlKind::Int, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        YamlScalar s = resolve_plain_scalar(c.text);
        // Compares names, not enum values, so that a failure prints readable kinds.
        EXPECT_EQ(yaml_kind_name(s.kind), std::string(yaml_kind_name(c.kind)));
        EXPECT_EQ(s.text, c.text);
        // The range flag and the integer are checked for Int rows only.
        if (c.kind != YamlKind::Int) continue;
        EXPECT_EQ(s.out_of_range, !c.integer.has_value());
        if (c.integer) {
            EXPECT_EQ(s.integer, *c.integer);
        }
    }
    EXPECT_TRUE(resolve_plain_scalar("On").boolean);
    EXPECT_FALSE(resolve_plain_scalar("no").boolean);
}

TEST(YamlNode, QuotesAndTagsDecideTheKind) {
    YAML::Node doc = YAML::Load(
        "quoted: \"true\"\nbang: ! 12\nlist: [1]\nmap: {a: 1}\nempty:\n"
        "tagged_int: !!int 0x10\ntagged_str: !!str 12\ntagged_stamp: !!timestamp 2025-01-09\n"
        "bad_tag: !!int abc\n");
    EXPECT_EQ(resolve_yaml_node(doc["quoted"]).kind, YamlKind::Str);
    EXPECT_EQ(resolve_yaml_node(doc["bang"]).kind, YamlKind::Str);
    EXPECT_EQ(resolve_yaml_node(doc["list"]).kind, YamlKind::List);
    EXPECT_EQ(resolve_yaml_node(doc["map"]).kind, YamlKind::Dict);
    EXPECT_EQ(resolve_yaml_node(doc["empty"]).kind, YamlKind::Null);
    // The tag keeps the usual integer notations, so hexadecimal 0x10 gives 16.
    EXPECT_EQ(resolve_yaml_node(doc["tagged_int"]).integer, 16);
    EXPECT_EQ(resolve_yaml_node(doc["tagged_str"]).kind, YamlKind::Str);
    EXPECT_EQ(resolve_yaml_node(doc["tagged_stamp"]).kind, YamlKind::Date);
    // A tag that the text cannot satisfy raises an error instead of falling back to a string.
    EXPECT_THROW(resolve_yaml_node(doc["bad_tag"]), YamlValueError);
}

TEST(YamlDocument, FalseValuesCountAsEmpty) {
    // The value decides, not the spelling: hexadecimal zero and negative zero count as empty too.
    for (const char* text : {"", "~", "false", "0", "0x0", "0.0", "-0.0e+3", "\"\"", "[]", "{}", "# comment"}) {
        EXPECT_TRUE(is_empty_yaml_document(YAML::Load(text))) << text;
    }
    // "[0]" has an element and so is not empty, although that element is zero. The last number has
    // no 64-bit value but must not pass for zero.
    for (const char* text : {"true", "1", "0.5", "text", "[0]", "{a: 1}", "99999999999999999999"}) {
        EXPECT_FALSE(is_empty_yaml_document(YAML::Load(text))) << text;
    }
}

}  // namespace
}  // namespace ostprof
