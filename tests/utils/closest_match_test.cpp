#include "utils/closest_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostprof {
namespace {

TEST(Similarity, MatchesTheLongestCommonBlockMethod) {
    EXPECT_DOUBLE_EQ(similarity_ratio("abcd", "bcde"), 0.75);
    // Not symmetric: the first text's blocks are searched first.
    EXPECT_DOUBLE_EQ(similarity_ratio("tide", "diet"), 0.25);
    EXPECT_DOUBLE_EQ(similarity_ratio("diet", "tide"), 0.5);
    EXPECT_DOUBLE_EQ(similarity_ratio("enabled", "enabeld"), 12.0 / 14.0);
    EXPECT_DOUBLE_EQ(similarity_ratio("", ""), 1.0);
    EXPECT_DOUBLE_EQ(similarity_ratio("abc", ""), 0.0);
    // Reference values of the same method.
    EXPECT_DOUBLE_EQ(similarity_ratio("dbadaddea_", "c_beaca"), 0.35294117647058826);
    EXPECT_DOUBLE_EQ(similarity_ratio("ead_bd_aeb", "ddebcb_bdcad"), 0.45454545454545453);
    EXPECT_DOUBLE_EQ(similarity_ratio("bce___cad_", "abedcd_a"), 0.4444444444444444);
    EXPECT_DOUBLE_EQ(similarity_ratio("ac_eeed", "bbebabeebd"), 0.47058823529411764);
    // In a second text of 200 or more characters, characters making up more
    // than 1% of it cannot start a match.
    std::string long_text;
    for (int i = 0; i < 150; ++i) long_text += "ab";
    long_text += "c";
    EXPECT_DOUBLE_EQ(similarity_ratio("abcab", long_text), 0.0196078431372549);
    std::string other = "x";
    for (int i = 0; i < 100; ++i) other += "ab";
    EXPECT_DOUBLE_EQ(similarity_ratio(other, long_text), 0.0);
}

TEST(Similarity, ClosestMatchKeepsOneCandidateAboveTheCutoff) {
    const std::vector<std::string> keywords = {
        "False", "None",   "True",  "and",    "as",       "assert", "async",  "await",  "break",
        "class", "continue", "def", "del",    "elif",     "else",   "except", "finally", "for",
        "from",  "global", "if",    "import", "in",       "is",     "lambda", "nonlocal", "not",
        "or",    "pass",   "raise", "return", "try",      "while",  "with",   "yield"};
    EXPECT_EQ(closest_match("wheel", keywords), "while");
    EXPECT_EQ(closest_match("accept", keywords), "except");
    EXPECT_EQ(closest_match("apple", keywords), "False");  // exactly 0.6
    EXPECT_EQ(closest_match("pineapple", keywords), std::nullopt);
    EXPECT_EQ(closest_match("appel", {"ape", "apple", "peach", "puppy"}), "apple");
    // Equal ratios: the name that sorts last wins, whatever the order.
    EXPECT_EQ(closest_match("abcx", {"abcz", "abcy"}), "abcz");
    EXPECT_EQ(closest_match("abcx", {"abcy", "abcz"}), "abcz");
}

}  // namespace
}  // namespace ostprof
