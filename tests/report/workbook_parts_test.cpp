// The pieces of the report workbook that need no file: the cell guard, sheet
// names and table ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/safe_excel_adapter.h"
#include "report/sheet_names.h"
#include "report/table_range.h"

namespace ostprof::report {
namespace {

using namespace std::string_literals;

// NULs are dropped before the first character is judged, so \0=cmd is guarded and \0plain is not.
// Only that character counts: a=b and a leading space stay as they are, and an apostrophe already
// there is not doubled.
TEST(CellGuard, FormulaStartsGainAnApostropheAndLeadingNulsGo) {
    // The s suffix keeps the NULs, where a plain literal would end at the first one. The split
    // literals stop a hex escape from swallowing a digit that follows it, as in \x9D before 1.
    const std::pair<std::string, std::string> cases[] = {
        {"=1+1", "'=1+1"},
        {"+1", "'+1"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\xEF\xBC\x9D" "1+1", "'\xEF\xBC\x9D" "1+1"},  // full-width equals
        {"\xEF\xBC\x8B" "1", "'\xEF\xBC\x8B" "1"},      // full-width plus
        {"\xEF\xBC\x8D" "1", "'\xEF\xBC\x8D" "1"},      // full-width minus
        {"\xEF\xBC\xA0" "x", "'\xEF\xBC\xA0" "x"},      // full-width at
        {"\0\0@"s, "'@"},
        {"\0=cmd"s, "'=cmd"},
        {"\0plain"s, "plain"},
        {"a\0b"s, "ab"},
        {"a=b", "a=b"},
        {" =1", " =1"},
        {"'=1", "'=1"},
        {"CPU_percent", "CPU_percent"},
        {"\0\0"s, ""},
        {"", ""},
    };
    for (const auto& [text, guarded] : cases) EXPECT_EQ(guard_cell_text(text), guarded) << text;
}

// Thirty n, two colons and xy make 34 characters; cleaning leaves 32 and the cut to 31 drops just
// the y.
TEST(SheetNames, CleaningRemovesForbiddenCharactersThenCuts) {
    const std::pair<std::string, std::string> cases[] = {
        {"CPU Metrics_time", "CPU Metrics_time"},
        {"PCIE DEVICE 0000:3a:00.0", "PCIE DEVICE 00003a00.0"},
        {"a/b\\c[d]e*f?g:h", "abcdefgh"},
        {std::string(40, 'n'), std::string(31, 'n')},
        // The cut comes after the cleaning, so removed characters free room.
        {std::string(30, 'n') + "::xy", std::string(30, 'n') + "x"},
        {"'quoted'", "quoted"},
        {"[]:*?/\\", ""},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_sheet_name(name), cleaned) << name;
    // Characters, not bytes: a name of 40 two-byte letters keeps 31 whole.
    std::string accents;
    // Each letter is two bytes in UTF-8, so 31 letters take 62 bytes; a cut at 31 bytes would
    // split the sixteenth.
    for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
    std::string expected;
    for (int i = 0; i < 31; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(clean_sheet_name(accents), expected);
}

// A clash is judged on the cleaned and cut name, whatever its case. The suffix counts towards the
// 31 characters: " (2)" takes four, so the base shrinks to 27.
TEST(SheetNames, EqualNamesGetNumberedSuffixesThatFit) {
    const std::string long_name = "NETWORK DEVICE enp125s0f0np0-verylong";  // 37 characters
    const std::string cut = long_name.substr(0, 31);
    SheetNames names;
    const std::vector<std::pair<std::string, std::string>> steps = {
        {long_name, cut},
        {long_name + "-other", long_name.substr(0, 27) + " (2)"},
        {long_name, long_name.substr(0, 27) + " (3)"},
        {"eth0", "eth0"},
        {"ETH0", "ETH0 (2)"},  // the spreadsheet ignores letter case
        {"eth0", "eth0 (3)"},
        {"ETH0 (2)", "ETH0 (2) (2)"},
        {"a/b", "ab"},
        {"ab", "ab (2)"},
        {"", "Sheet"},
        {"???", "Sheet (2)"},
    };
    for (const auto& [wanted, given] : steps) {
        const std::string name = names.take(wanted);
        EXPECT_EQ(name, given) << wanted;
        EXPECT_LE(name.size(), SHEET_NAME_MAX_CHARS) << name;
    }
}

TEST(SheetNames, TheSameSequenceGivesTheSameNames) {
    const std::vector<std::string> wanted = {"CPU0", "cpu0", "CPU0", std::string(35, 'd'), std::string(32, 'd')};
    // Separate objects share no numbering; if they did, second would give CPU0 a suffix.
    SheetNames first;
    SheetNames second;
    std::vector<std::string> a;
    std::vector<std::string> b;
    for (const auto& w : wanted) a.push_back(first.take(w));
    for (const auto& w : wanted) b.push_back(second.take(w));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, (std::vector<std::string>{"CPU0", "cpu0 (2)", "CPU0 (3)", std::string(31, 'd'),
                                           std::string(27, 'd') + " (2)"}));
}

// The four numbers are first column, first row, end column and next free row. Each update adds one
// row and widens the range only if needed: widths 1, 5 and 0 give end column 5 and row 3.
TEST(TableRange, BlocksFollowEachOtherDownASheet) {
    SheetTableRanges ranges;
    TableRange& first = create_sheet_table_range(ranges, "S");
    EXPECT_EQ(first, (TableRange{0, 0, 0, 0}));
    update_table_range(first, 1);
    update_table_range(first, 5);
    update_table_range(first, 0);
    EXPECT_EQ(get_sheet_table_range(ranges, "S"), (TableRange{0, 0, 5, 3}));
    EXPECT_EQ(get_current_row_col(first), (std::pair<int, int>{3, 0}));

    // The new block starts at row 3, where the first ended, and a lookup of S now returns this
    // block.
    TableRange& second = create_sheet_table_range(ranges, "S");
    EXPECT_EQ(second, (TableRange{0, 3, 0, 3}));
    update_table_range(second, 2);
    EXPECT_EQ(get_sheet_table_range(ranges, "S"), (TableRange{0, 3, 2, 4}));

    // Another sheet starts afresh and leaves the first alone.
    EXPECT_EQ(create_sheet_table_range(ranges, "T"), (TableRange{0, 0, 0, 0}));
    EXPECT_EQ(get_sheet_table_range(ranges, "S"), (TableRange{0, 3, 2, 4}));
    EXPECT_THROW(get_sheet_table_range(ranges, "U"), std::out_of_range);
}

}  // namespace
}  // namespace ostprof::report
