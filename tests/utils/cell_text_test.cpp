/*
 * Pins down how text is wrapped, measured and centred for fixed-width output. Widths count visible
 * characters, so colour sequences and the extra bytes of UTF-8 letters take no room. The wrapping
 * tests compare whole lists of lines, so a lost blank or a moved break fails them. The measuring
 * and centring tests check single results at their edge cases.
 */
#include "utils/cell_text.h"

#include <gtest/gtest.h>

namespace ostprof {
namespace {

struct WrapCase {
    const char* text;
    size_t width;
    std::vector<std::string> lines;
};

TEST(CellWrap, FollowsClassicWordWrapping) {
    // Tabs expand to stops of eight before wrapping, so "tab\there" becomes 12 characters and just
    // fills its line. Blanks at a break are dropped, while those inside a line or at the start of
    // the text stay. Text made of blanks alone gives no lines.
    const std::vector<WrapCase> cases = {
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 26,
         {"aaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaa"}},
        {"The quick brown fox jumps over the lazy dog and keeps running", 26,
         {"The quick brown fox jumps", "over the lazy dog and", "keeps running"}},
        {"well-known long-term self-contained state-of-the-art words", 10,
         {"well-known", "long-term", "self-", "contained", "state-of-", "the-art", "words"}},
        {"tab\there and\ttabs\tagain  end", 12, {"tab     here", "and", "tabs", "again  end"}},
        {"line one\nline two\r\nline three", 10, {"line one", "line two", "line three"}},
        {"  leading blanks stay on the first line only", 12, {"  leading", "blanks stay", "on the first", "line only"}},
        {"word--dash em--dash pieces here", 8, {"word--", "dash em", "--dash", "pieces", "here"}},
        {"/usr/lib/libsomething-very-long-name.so.1.2.3", 10,
         {"/usr/lib/l", "ibsomethin", "g-very-", "long-name.", "so.1.2.3"}},
        {"x-y a-b-c abc-de-fgh", 5, {"x-y", "a-b-c", "abc-", "de-", "fgh"}},
        {"trailing blanks      ", 9, {"trailing", "blanks"}},
        {"-----hyphens-only-and-more", 7, {"-----hy", "phens-", "only-", "and-", "more"}},
        {"numbers 123-456-789 and a1-b2", 7, {"numbers", "123-", "456-789", "and", "a1-b2"}},
        {"\u00fcn\u00efc\u00f6d\u00e9 w\u00f6rds \u00e4re \u00e7ounted by characters", 10,
         {"\u00fcn\u00efc\u00f6d\u00e9", "w\u00f6rds \u00e4re", "\u00e7ounted by", "characters"}},
        {"   ", 2, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text;
    }
}

TEST(CellWrap, ColourSequencesTakeNoWidth) {
    const std::string red = "\x1b[31m";
    const std::string reset = "\x1b[0m";
    // The first line has 10 visible characters but 19 bytes, so it fits only if both sequences
    // count as zero.
    auto lines = wrap_text(red + "alpha beta" + reset + " gamma", 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], red + "alpha beta" + reset);
    EXPECT_EQ(lines[1], "gamma");
}

TEST(TextMeasure, CountsVisibleCharactersOnly) {
    EXPECT_EQ(visible_length("\x1b[1;31m12.5\x1b[0m"), 4u);
    // Seven bytes of opening sequence and four of reset make 11.
    EXPECT_EQ(ansi_length("\x1b[1;31m12.5\x1b[0m"), 11u);
    EXPECT_EQ(strip_ansi("\x1b[32m-1.5\x1b[0m"), "-1.5");
    EXPECT_EQ(visible_length("\u00e4\u00f6"), 2u);
    // An escape that is not a colour sequence counts like any character.
    EXPECT_EQ(visible_length("\x1b[2J"), 4u);
}

TEST(TextMeasure, CentresLikeTheClassicRule) {
    EXPECT_EQ(center_text("CPU Metrics", 66, '='), std::string(27, '=') + "CPU Metrics" + std::string(28, '='));
    EXPECT_EQ(center_text("a", 4), " a  ");
    // The padding is odd here (5 - 2 = 3). The spare blank goes left when the width is odd, and
    // right at the even widths 4 and 6.
    EXPECT_EQ(center_text("ab", 5), "  ab ");
    EXPECT_EQ(center_text("abc", 6), " abc  ");
    EXPECT_EQ(center_text("toolong", 3), "toolong");
}

TEST(WrapText, BreaksAfterHyphensAndCutsLongWords) {
    using V = std::vector<std::string>;
    EXPECT_EQ(wrap_text("The quick brown fox jumps over the lazy dog", 15),
              (V{"The quick brown", "fox jumps over", "the lazy dog"}));
    // "cpu/off-cpu" takes 11 characters; a blank and "check" would make 17, one too many.
    EXPECT_EQ(wrap_text("support for on-cpu/off-cpu check", 16), (V{"support for on-", "cpu/off-cpu", "check"}));
    EXPECT_EQ(wrap_text("abcdefghijklmnopqrstuvwxyz", 10), (V{"abcdefghij", "klmnopqrst", "uvwxyz"}));
    EXPECT_EQ(wrap_text("a   b\tc", 80), (V{"a   b   c"}));
    EXPECT_EQ(wrap_text("\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 7), (V{"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9"}));
}

}  // namespace
}  // namespace ostprof
