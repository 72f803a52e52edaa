/*
 * Checks the JSON writer and reader used for result files: layout, escaping, number format, key
 * order, and stopping halfway. Documents are built in memory, written by dump_json and compared as
 * exact text or read back by parse_json.
 */
#include "utils/json_io.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostprof {
namespace {

TEST(JsonIo, WritesTheResultFileLayout) {
    Json doc = Json::object();
    doc["command"] = Json::array({"collect", "-d", "5"});
    doc["System Architecture"] = {{"Cpu Type", "TypeAMDX86"}, {"Hyper Thread", false}, {"CPU-NUM", 2}};
    // Nested braces made of pairs that start with a string become objects, so "data" is an object
    // keyed by the timestamp, while the two plain strings of "header" stay an array.
    doc["CPU Metrics"] = {{"Load_avg",
                           {{"header", {"ldavg-1", "ldavg-5"}},
                            {"data", {{"1765633722.5123458", Json::array({Json::array({0.1, 12.0})})}}}}}};
    doc["Hotspot"] = Json::object();
    doc["empty"] = Json::array();
    doc["none"] = nullptr;
    const char* expected = R"({
    "command": [
        "collect",
        "-d",
        "5"
    ],
    "System Architecture": {
        "Cpu Type": "TypeAMDX86",
        "Hyper Thread": false,
        "CPU-NUM": 2
    },
    "CPU Metrics": {
        "Load_avg": {
            "header": [
                "ldavg-1",
                "ldavg-5"
            ],
            "data": {
                "1765633722.5123458": [
                    [
                        0.1,
                        12.0
                    ]
                ]
            }
        }
    },
    "Hotspot": {},
    "empty": [],
    "none": null
})";
    // The default layout indents by four spaces, keeps keys in the order they were added and
    // writes empty containers on one line. 12.0 keeps its fraction, so it stays a float when read
    // back.
    EXPECT_EQ(dump_json(doc), expected);
}

TEST(JsonIo, EscapesLikeAnAsciiOnlyWriter) {
    // A character above U+FFFF needs two escapes: U+1F600 becomes d83d and de00. The indent -1
    // used below puts everything on one line.
    Json doc = {{"text", "caf\u00e9 \u2502 \xf0\x9f\x98\x80 \"q\" back\\slash\ttab\x01"}};
    EXPECT_EQ(dump_json(doc, -1),
              R"({"text": "caf\u00e9 \u2502 \ud83d\ude00 \"q\" back\\slash\ttab\u0001"})");
    // Bytes that are not UTF-8 never break the file.
    Json bad = {{"comm", std::string("a\xff" "b")}};
    EXPECT_EQ(dump_json(bad, -1), R"({"comm": "a\ufffdb"})");
    // Overlong forms and encoded surrogates are no characters either: each of
    // their bytes is replaced, so the file never holds a lone surrogate.
    Json malformed = {{"t", std::string("\xc0\x80|\xed\xa0\x80")}};
    // The first sequence has two bytes and the second three, hence two and three replacement
    // characters around the bar.
    EXPECT_EQ(dump_json(malformed, -1), R"({"t": "\ufffd\ufffd|\ufffd\ufffd\ufffd"})");
}

TEST(JsonIo, RoundTripKeepsOrderKindsAndText) {
    Json doc = Json::object();
    doc["zeta"] = 1;
    doc["alpha"] = {{"b", 2.0}, {"a", -3}, {"c", true}, {"d", nullptr}, {"e", "\u00fcber"}};
    doc["nums"] = {12.0, 0.1, 1e-05, 1e16, 1765633722.5123458, 123456789012, -0.0};
    std::string text = dump_json(doc);
    Json back = parse_json(text);
    // Writing the parsed document again must give the same text, which covers order, number kinds
    // and digits in one comparison.
    EXPECT_EQ(dump_json(back), text);
    EXPECT_EQ(back.begin().key(), "zeta");
    EXPECT_TRUE(back["zeta"].is_number_integer());
    EXPECT_TRUE(back["alpha"]["b"].is_number_float());
    EXPECT_EQ(back["alpha"].begin().key(), "b");
    EXPECT_EQ(from_json(back["nums"][4]), Value(1765633722.5123458));
    EXPECT_EQ(from_json(back["alpha"]["a"]), Value(-3));
    EXPECT_EQ(back["alpha"]["e"], "\u00fcber");
    EXPECT_NE(text.find("1e-05"), std::string::npos);
    EXPECT_NE(text.find("1e+16"), std::string::npos);
}

TEST(JsonIo, CheckpointCanAbandonALongWrite) {
    Json big = Json::array();
    for (int i = 0; i < 5000; ++i) big.push_back(i);
    int calls = 0;
    // The checkpoint runs repeatedly during the write, and what it throws leaves dump_json. The
    // count staying at 3 shows that it is not called again after throwing; the array must be long
    // enough to reach a third call.
    EXPECT_THROW(dump_json(big, 4, [&] {
        if (++calls == 3) throw std::runtime_error("interrupted");
    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3);
    EXPECT_THROW(parse_json("{\"a\": }"), std::runtime_error);
}

}  // namespace
}  // namespace ostprof
