/*
 * Keeps the row and column bookkeeping for blocks stacked down a sheet. A block is opened once,
 * then each written row is reported to update_table_range().
 */
#include "report/table_range.h"

#include <algorithm>
#include <stdexcept>

namespace ostprof::report {

TableRange& create_sheet_table_range(SheetTableRanges& ranges, const std::string& sheet) {
    auto [it, inserted] = ranges.try_emplace(sheet);
    TableRange& range = it->second;
    if (!inserted) {
        // bottom_row is already one past the last written row, so it serves as the next start:
        // rows 0 to 2 leave 3.
        range.top_row = range.bottom_row;
        range.left_col = 0;
        range.right_col = 0;
    }
    return range;
}

TableRange& get_sheet_table_range(SheetTableRanges& ranges, const std::string& sheet) {
    auto it = ranges.find(sheet);
    if (it == ranges.end()) throw std::out_of_range("No table range for sheet " + sheet);
    return it->second;
}

std::pair<int, int> get_current_row_col(const TableRange& range) { return {range.bottom_row, range.left_col}; }

void update_table_range(TableRange& range, int row_length) {
    range.bottom_row += 1;
    range.right_col = std::max(range.right_col, row_length);
}

}  // namespace ostprof::report
