/*
 * Fills an Excel workbook through libxlsxwriter and gives it its final name only once it is
 * complete. The constructor opens a WorkbookFile, add_sheet appends worksheets to it, and save
 * publishes it and empties file_. That optional is the state the methods share: while it is empty,
 * add_sheet and save throw std::logic_error, so callers ask has_workbook first.
 */
#include "different/diff_workbook.h"

#include <xlsxwriter.h>

#include <stdexcept>

#include "report/safe_excel_adapter.h"
#include "report/workbook_file.h"
#include "utils/exceptions.h"
#include "utils/logger.h"

namespace ostprof::different {

namespace {

const Logger& diff_workbook_logger() { return get_logger("different.diff_workbook"); }

}  // namespace

DiffWorkbook::DiffWorkbook(std::string path, WriteCheckpoint checkpoint)
    : path_(std::move(path)), checkpoint_(std::move(checkpoint)) {
    try {
        if (checkpoint_) checkpoint_();
        file_.emplace(path_, false);
    } catch (const DataSavingError&) {
        discard();
        throw;
    } catch (const std::exception& e) {
        // Not rethrown: the object lives on with file_ empty, which callers see through
        // has_workbook.
        diff_workbook_logger().error("Failed to create an Excel workbook: {}.", e.what());
        discard();
    }
}

DiffWorkbook::~DiffWorkbook() { discard(); }

void DiffWorkbook::add_sheet(const std::string& name, const OrderedMap<DiffTable>& tables) {
    if (!file_) throw std::logic_error("the workbook is closed");
    const std::string sheet_name = sheet_names_.take(name);
    lxw_worksheet* worksheet = workbook_add_worksheet(file_->get(), sheet_name.c_str());
    if (worksheet == nullptr) throw std::runtime_error("The worksheet \"" + sheet_name + "\" could not be added");
    const report::SafeExcelAdapter sheet(worksheet);
    // One row counter (from 0) runs through the whole sheet. A first table with 3 data rows has
    // its name in row 0, its header in row 1 and its data in rows 2 to 4; the next table starts at
    // row 6.
    int row = 0;
    const auto write_row = [&](const auto& cells) {
        if (checkpoint_) checkpoint_();
        int col = 0;
        for (const auto& cell : cells) {
            const int err = sheet.write(row, col++, Value(cell));
            if (err != LXW_NO_ERROR) {
                throw std::runtime_error("sheet " + sheet_name + ", row " + std::to_string(row + 1) + ": " +
                                         lxw_strerror(static_cast<lxw_error>(err)));
            }
        }
        ++row;
    };
    for (const auto& [table_name, table] : tables) {
        write_row(std::vector<std::string>{table_name});
        write_row(table.header);
        for (const Row& data : table.data) write_row(data);
        ++row;  // the empty row after each table
    }
}

std::string DiffWorkbook::save() {
    if (!file_) throw std::logic_error("the workbook is closed");
    std::string published = file_->publish(checkpoint_);
    file_.reset();
    return published;
}

void DiffWorkbook::discard() { file_.reset(); }

}  // namespace ostprof::different
