#include "utils/text_wrap.h"

#include <gtest/gtest.h>

namespace ostprof {
namespace {

std::vector<std::string> wrap(const std::string& text, size_t width, const std::string& indent = "") {
    WrapOptions o;
    o.width = width;
    o.initial_indent = o.subsequent_indent = indent;
    return wrap_text(text, o);
}

TEST(TextWrap, FillsLinesLikeTheClassicParagraphFiller) {
    using V = std::vector<std::string>;
    EXPECT_EQ(wrap("The quick brown fox jumps over the lazy dog", 15),
              (V{"The quick brown", "fox jumps over", "the lazy dog"}));
    // Hyphenated words may break after the hyphen.
    EXPECT_EQ(wrap("support for on-cpu/off-cpu check", 16), (V{"support for on-", "cpu/off-cpu", "check"}));
    // A word longer than the line is cut.
    EXPECT_EQ(wrap("abcdefghijklmnopqrstuvwxyz", 10), (V{"abcdefghij", "klmnopqrst", "uvwxyz"}));
    // Blank runs at line ends disappear; tabs expand; empty text gives no line.
    EXPECT_EQ(wrap("a   b\tc", 80), (V{"a   b   c"}));
    EXPECT_EQ(wrap("", 10), V{});
    EXPECT_EQ(wrap("word1 word2", 9, "    "), (V{"    word1", "    word2"}));
}

TEST(TextWrap, CountsCodePointsNotBytes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(wrap("\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 7), (V{"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9"}));
    EXPECT_EQ(utf8_length("\u2502   "), 4u);
}

}  // namespace
}  // namespace ostprof
