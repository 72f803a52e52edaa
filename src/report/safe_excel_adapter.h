// The one way cells reach a workbook sheet. A text is always stored as a
// text cell, which the file format never reads as a formula, so it is
// written as it is (a Diff of "+64.54%" or a log text "-5" reads and sorts
// as written); only NUL characters, which the library cannot pass, are
// removed. Numbers are written as number cells and never altered; booleans
// as boolean cells; an absent value or empty text leaves the cell empty (an
// empty formatted cell when a format is given).
//
// Where a text can be read as a formula (a chart or series name, which the
// library takes as a cell reference when it begins with "="), it goes
// through guard_cell_text: a text that begins with "=", "+", "-" or "@" (or
// their full-width forms) gets a "'" in front.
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

// The guarded form of a text for a formula context, before it is cut to
// the cell limit.
std::string guard_cell_text(std::string_view text);

// The text of a text cell: `text` without NUL characters.
std::string cell_text(std::string_view text);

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
