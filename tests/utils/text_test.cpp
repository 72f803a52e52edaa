/*
 * Covers the text helpers behind aligned terminal output: word wrapping, width measuring, padding,
 * centring, UTF-8 decoding and a few plain string functions. Widths are counted in terminal
 * columns, neither bytes nor characters, so colour sequences count for nothing and wide characters
 * for two. The expected values are mostly tables of input and result, with the input printed when
 * a wrapping or width case fails.
 */
#include "utils/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace ostprof {
namespace {

struct WrapCase {
    const char* text;
    size_t width;
    std::vector<std::string> lines;
};

TEST(CellWrap, FollowsClassicWordWrapping) {
    // Tabs expand to the next multiple of eight: "tab" ends at column 3, so five blanks follow and
    // "tab     here" fills 12 columns exactly. A word too long for a line is cut after the last
    // hyphen that fits, as in "123-" and "456-789" at width 7, or at the full width if there is
    // none. Hyphens at the very start are no place to cut, hence "-----hy". Blanks at a break are
    // dropped, and text of blanks alone gives no lines.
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
    // "alpha beta" takes exactly 10 columns. Counting the colour codes would force an earlier
    // break. The reset code stays on the line it closes.
    auto lines = wrap_text(red + "alpha beta" + reset + " gamma", 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], red + "alpha beta" + reset);
    EXPECT_EQ(lines[1], "gamma");
}

TEST(TextMeasure, CountsVisibleCharactersOnly) {
    EXPECT_EQ(visible_length("\x1b[1;31m12.5\x1b[0m"), 4u);
    // Seven characters for the colour code and four for the reset; with the 4 visible ones they
    // make up the whole string.
    EXPECT_EQ(ansi_length("\x1b[1;31m12.5\x1b[0m"), 11u);
    EXPECT_EQ(strip_ansi("\x1b[32m-1.5\x1b[0m"), "-1.5");
    EXPECT_EQ(visible_length("\u00e4\u00f6"), 2u);
    // An escape that is not a colour sequence counts like any character.
    EXPECT_EQ(visible_length("\x1b[2J"), 4u);
}

TEST(TextMeasure, CentresLikeTheClassicRule) {
    // 66 - 11 leaves 55 fill characters: 27 on the left, 28 on the right. The odd one goes right
    // when the width is even and left when it is odd, so "ab" in 5 gets two blanks before and one
    // after.
    EXPECT_EQ(center_text("CPU Metrics", 66, '='), std::string(27, '=') + "CPU Metrics" + std::string(28, '='));
    EXPECT_EQ(center_text("a", 4), " a  ");
    EXPECT_EQ(center_text("ab", 5), "  ab ");
    EXPECT_EQ(center_text("abc", 6), " abc  ");
    EXPECT_EQ(center_text("toolong", 3), "toolong");
}

TEST(WrapText, BreaksAfterHyphensAndCutsLongWords) {
    using V = std::vector<std::string>;
    EXPECT_EQ(wrap_text("The quick brown fox jumps over the lazy dog", 15),
              (V{"The quick brown", "fox jumps over", "the lazy dog"}));
    // "support for on-" takes 15 of 16 columns. "cpu/off-cpu check" would need 17, so the last
    // word moves down.
    EXPECT_EQ(wrap_text("support for on-cpu/off-cpu check", 16), (V{"support for on-", "cpu/off-cpu", "check"}));
    EXPECT_EQ(wrap_text("abcdefghijklmnopqrstuvwxyz", 10), (V{"abcdefghij", "klmnopqrst", "uvwxyz"}));
    // Runs of blanks inside a line are kept; the tab at column 5 becomes three blanks.
    EXPECT_EQ(wrap_text("a   b\tc", 80), (V{"a   b   c"}));
    // Seven characters but 13 bytes: a width counted in bytes would split this line.
    EXPECT_EQ(wrap_text("\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 7), (V{"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9"}));
}

struct DecodeCase {
    const char* name;
    std::string text;
    // (valid, size) of each unit in turn
    std::vector<std::pair<bool, size_t>> units;
};

TEST(Utf8, OneRuleForEveryByte) {
    // A malformed sequence is not skipped as a whole: each of its bytes becomes an invalid unit of
    // size 1, and decoding resumes at the next byte. So "a" survives after a truncated character.
    // That literal is written in two pieces because "a" is a hexadecimal digit and would otherwise
    // be read into the escape before it.
    const DecodeCase cases[] = {
        {"ascii", "a", {{true, 1}}},
        {"two_bytes", "\xc3\xa9", {{true, 2}}},
        {"three_bytes", "\xe2\x94\x82", {{true, 3}}},
        {"four_bytes", "\xf0\x9f\x98\x80", {{true, 4}}},
        {"largest", "\xf4\x8f\xbf\xbf", {{true, 4}}},
        {"stray_continuation", "\x80", {{false, 1}}},
        {"lead_without_room", "\xff", {{false, 1}}},
        {"overlong_two", "\xc0\x80", {{false, 1}, {false, 1}}},
        {"overlong_three", "\xe0\x80\xaf", {{false, 1}, {false, 1}, {false, 1}}},
        {"surrogate", "\xed\xa0\x80", {{false, 1}, {false, 1}, {false, 1}}},
        {"beyond_unicode", "\xf4\x90\x80\x80", {{false, 1}, {false, 1}, {false, 1}, {false, 1}}},
        {"truncated_then_ascii", "\xe2\x94" "a", {{false, 1}, {false, 1}, {true, 1}}},
        {"interrupted", "\xc3" "a", {{false, 1}, {true, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<bool, size_t>> units;
        for (size_t i = 0; i < c.text.size();) {
            Utf8Unit unit = decode_utf8(c.text, i);
            units.emplace_back(unit.valid, unit.size);
            if (!unit.valid) {
                // An invalid unit carries the raw byte as its code point; the cast avoids a
                // negative value where char is signed.
                EXPECT_EQ(unit.code_point, static_cast<unsigned char>(c.text[i]));
            }
            i += unit.size;
        }
        EXPECT_EQ(units, c.units);
        bool all_valid = std::all_of(units.begin(), units.end(), [](const auto& u) { return u.first; });
        EXPECT_EQ(is_valid_utf8(c.text), all_valid);
        // Dropping keeps exactly the valid characters.
        std::string kept;
        // Walks the text by the sizes decoded above; k moves on only after units[k] has been used
        // in the body.
        for (size_t i = 0, k = 0; i < c.text.size(); i += units[k++].second) {
            if (units[k].first) kept += c.text.substr(i, units[k].second);
        }
        EXPECT_EQ(drop_invalid_utf8(c.text), kept);
    }
    std::string encoded;
    // One character of each encoded length, from one to four bytes.
    for (char32_t cp : {U'a', U'\u00e9', U'\u2502', U'\U0001F600'}) append_utf8(encoded, cp);
    EXPECT_EQ(encoded, "a\xc3\xa9\xe2\x94\x82\xf0\x9f\x98\x80");
}

TEST(TextMeasure, WideCharactersTakeTwoColumnsCombiningMarksNone) {
    struct Case {
        const char* text;
        size_t columns;
    };
    const Case cases[] = {
        {"\u6f22\u5b57", 4},              // CJK ideographs
        {"\u3053\u3093\u306b\u3061\u306f", 10},  // hiragana
        {"\ud55c\uad6d", 4},              // Hangul syllables
        {"\uff21\uff22", 4},              // fullwidth Latin letters
        {"\uff71", 1},                    // halfwidth katakana
        {"\u3000", 2},                    // ideographic space
        {"\U0001F600", 2},                // emoji
        {"e\u0301", 1},                   // e and a combining acute accent
        {"a\u200bb", 2},                  // zero-width space
        {"\x1b[31m\u6f22\x1b[0m", 2},     // colour around a wide character
        {"\xff\xfe", 2},                  // invalid bytes: one column each
        {"\u00e9\u2502", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(visible_length(c.text), c.columns) << c.text;
}

TEST(TextMeasure, PaddingAndCentringCountColumns) {
    // Two ideographs fill four columns, so two blanks reach 6, although the string already has six
    // bytes.
    EXPECT_EQ(pad_right("\u6f22\u5b57", 6), "\u6f22\u5b57  ");
    EXPECT_EQ(pad_left("\u6f22", 3), " \u6f22");
    EXPECT_EQ(pad_right("\x1b[1m12\x1b[0m", 4), "\x1b[1m12\x1b[0m  ");
    EXPECT_EQ(pad_left("toolong", 3), "toolong");
    EXPECT_EQ(pad_right("", 2), "  ");
    // Three columns are left over, and as the width is odd the extra one goes to the left.
    EXPECT_EQ(center_text("\u6f22", 5, '='), "==\u6f22=");
}

TEST(WrapText, WideCharactersFillColumnsNotCharacters) {
    using V = std::vector<std::string>;
    const std::string two = "\u6f22\u5b57";
    // Each pair takes 4 columns and a third ideograph would need 6, so one column of every line
    // stays empty.
    EXPECT_EQ(wrap_text(two + two + two, 5), (V{two, two, two}));
    EXPECT_EQ(wrap_text(two + " " + two, 9), (V{two + " " + two}));
    // A one-column width still gives every wide character a line.
    EXPECT_EQ(wrap_text(two, 1), (V{"\u6f22", "\u5b57"}));
    // Invalid bytes are carried through unchanged.
    EXPECT_EQ(wrap_text("ab\xff" "cd ef", 5), (V{"ab\xff" "cd", "ef"}));
}

TEST(PlainText, TrimJoinAndQuotedLists) {
    // Blanks are removed at both ends only; the two inside the value stay.
    EXPECT_EQ(trim(" \t\r\n\v\fvalue  x\n"), "value  x");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join({"only"}, "-"), "only");
    // An empty list gives an empty string here, while quoted_list still writes its brackets.
    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(quoted_list({"micro", "spe"}), "['micro', 'spe']");
    EXPECT_EQ(quoted_list({}), "[]");
}

}  // namespace
}  // namespace ostprof
