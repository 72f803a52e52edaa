// Test helper: reads back an xlsx file (a zip of XML parts) far enough to
// check what a workbook writer put in it: the sheets in workbook order and,
// per sheet, each cell's stored type and text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostprof::testing {

enum class CellType {
    Number,        // <c><v>..</v></c> without a type: a number cell
    SharedString,  // t="s": a text in the shared string table
    InlineString,  // t="inlineStr" or t="str"
    Boolean,       // t="b"
    Blank,         // no value, only a format
    Other,
};

struct XlsxCell {
    CellType type = CellType::Other;
    // The number as stored, the text of a string (entities resolved), "1"
    // or "0" for a boolean, empty for a blank.
    std::string text;
};

class XlsxReader {
public:
    // Throws std::runtime_error when `path` is no readable zip.
    explicit XlsxReader(const std::string& path);

    // Names of the zip's entries.
    std::vector<std::string> entries() const;
    // One entry's content; absent when there is no such entry.
    std::optional<std::string> entry(const std::string& name) const;

    // Sheet names in workbook order.
    std::vector<std::string> sheet_names() const;
    // Cells of a sheet by reference ("A1"); throws for an unknown sheet.
    std::map<std::string, XlsxCell> cells(const std::string& sheet) const;
    // Rows of a sheet as texts, from row 1 to its last row with a cell, each
    // from column A to its last cell; missing cells are empty texts.
    std::vector<std::vector<std::string>> rows(const std::string& sheet) const;

private:
    std::map<std::string, std::string> parts_;
    std::vector<std::string> shared_strings_;
};

// "A1" for (0, 0), "AB12" for (11, 27).
std::string cell_ref(int row, int col);

}  // namespace ostprof::testing
