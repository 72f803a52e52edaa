// The one way cells reach a workbook sheet. Texts pass a guard first, so
// that no cell the program writes can be taken for a formula when the sheet
// is opened, edited or exported: leading NUL characters are removed and a
// text that begins with "=", "+", "-" or "@" (or their full-width forms) is
// stored with a "'" in front. Numbers are written as number cells and never
// altered; booleans as boolean cells; an absent value or empty text leaves
// the cell empty (an empty formatted cell when a format is given).
#pragma once

#include <string>
#include <string_view>

#include "utils/value.h"

// The workbook library's types; only the adapter's source needs its header.
struct lxw_worksheet;
struct lxw_format;

namespace ostprof::report {

// Characters a text cell can hold; longer texts are cut to this length.
inline constexpr size_t CELL_TEXT_MAX_CHARS = 32767;

// The guarded form of a text, before it is cut to the cell limit.
std::string guard_cell_text(std::string_view text);

class SafeExcelAdapter {
public:
    explicit SafeExcelAdapter(lxw_worksheet* worksheet) : worksheet_(worksheet) {}

    // Writes one cell (row and column from 0). Returns the library's error
    // number, 0 when the cell was written (a cell outside the sheet's
    // limits is refused and not written).
    int write(int row, int col, const Value& value, lxw_format* format = nullptr) const;

    // Everything else (column widths, merged ranges, charts) goes straight
    // to the worksheet.
    lxw_worksheet* worksheet() const { return worksheet_; }
    std::string name() const;

private:
    lxw_worksheet* worksheet_;
};

}  // namespace ostprof::report
