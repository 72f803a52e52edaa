#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report/table_printer.h"
#include "utils/text.h"

namespace ostprof::report {
namespace {

// Every line of a boxed table takes the same number of terminal columns, so
// the borders line up even when cells hold wide East Asian characters.
TEST(TablePrinterWideText, BordersLineUpAroundWideCharacters) {
    const std::string wide = "\u6f22\u5b57\u30c6\u30b9\u30c8";  // five wide characters, ten columns
    std::string text = TablePrinter::render_table({"name", "\u540d\u524d"}, {{wide, 1}, {"abc", 22}},
                                                  std::nullopt, 80);
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 6u) << text;
    for (const auto& line : all) EXPECT_EQ(visible_length(line), visible_length(all.front())) << text;
    EXPECT_EQ(all.front(), "+------------+------+");
    EXPECT_EQ(all[3], "| " + wide + " |    1 |");
    EXPECT_EQ(all[4], "| abc        |   22 |");
}

// A long text of wide characters wraps to lines that fill the wrap width in
// columns (26 on an 80-column terminal).
TEST(TablePrinterWideText, WrapsWideTextByColumns) {
    std::string cell;
    for (int i = 0; i < 20; ++i) cell += "\u6f22";  // 40 columns
    std::string text = TablePrinter::render_table({"t"}, {{cell}}, std::nullopt, 80);
    std::string thirteen;
    for (int i = 0; i < 13; ++i) thirteen += "\u6f22";
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += "\u6f22";
    EXPECT_NE(text.find("| " + thirteen + " |\n"), std::string::npos) << text;
    EXPECT_NE(text.find("| " + seven + std::string(12, ' ') + " |\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ostprof::report
