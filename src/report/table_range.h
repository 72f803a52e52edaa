// Where the blocks of a workbook sheet are. Blocks (a title, a table, an
// empty row, ...) are written one below the other; each sheet has one
// TableRange that describes the block being written and, once it is done,
// exactly that block, which is what the chart builder reads its columns
// from.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace ostprof::report {

struct TableRange {
    int left_col = 0;    // first column of the block (always column A)
    int top_row = 0;     // first row of the block
    int right_col = 0;   // length of the block's longest row
    int bottom_row = 0;  // the row after the last row written so far

    friend bool operator==(const TableRange&, const TableRange&) = default;
};

// Ranges by sheet name.
using SheetTableRanges = std::map<std::string, TableRange>;

// Starts a new block on `sheet`: an empty range at A1 for a sheet not seen
// before, else one that starts at the row below the sheet's last block.
TableRange& create_sheet_table_range(SheetTableRanges& ranges, const std::string& sheet);

// The sheet's current range; the sheet must have one.
TableRange& get_sheet_table_range(SheetTableRanges& ranges, const std::string& sheet);

// (row, column) of the next cell to write: the start of the next row.
std::pair<int, int> get_current_row_col(const TableRange& range);

// Accounts for one written row of `row_length` cells.
void update_table_range(TableRange& range, int row_length);

}  // namespace ostprof::report
