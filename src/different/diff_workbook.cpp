#include "different/diff_workbook.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <stdexcept>

#include "report/safe_excel_adapter.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/os_error.h"
#include "utils/public_method.h"
#include "utils/unique_handles.h"

namespace ostprof::different {

namespace {

const Logger& logger() { return get_logger("different.diff_workbook"); }

// Reserves `path` for the library: an empty file of mode 0600 that did not
// exist before, so the workbook is never readable by others and never lands
// on a file or link that someone else put there.
void reserve_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw std::runtime_error(os_error_text(errno, path));
}

void sync_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::fsync(fd.get()) != 0) throw std::runtime_error(os_error_text(errno, path));
}

}  // namespace

void DiffWorkbook::WorkbookFree::operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }

DiffWorkbook::DiffWorkbook(std::string path, WriteCheckpoint checkpoint)
    : path_(std::move(path)), checkpoint_(std::move(checkpoint)) {
    try {
        if (checkpoint_) checkpoint_();
        const std::string temp = temporary_file_name(path_);
        reserve_file(temp);
        temp_path_ = temp;
        workbook_.reset(workbook_new(temp_path_.c_str()));
        if (!workbook_) throw std::runtime_error("the workbook could not be allocated");
    } catch (const DataSavingError&) {
        discard();
        throw;
    } catch (const std::exception& e) {
        logger().error("Failed to create an Excel workbook: {}.", e.what());
        discard();
    }
}

DiffWorkbook::~DiffWorkbook() { discard(); }

void DiffWorkbook::add_sheet(const std::string& name, const OrderedMap<DiffTable>& tables) {
    if (!workbook_) throw std::logic_error("the workbook is closed");
    const std::string sheet_name = sheet_names_.take(name);
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook_.get(), sheet_name.c_str());
    if (worksheet == nullptr) throw std::runtime_error("The worksheet \"" + sheet_name + "\" could not be added");
    const report::SafeExcelAdapter sheet(worksheet);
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
    if (!workbook_) throw std::logic_error("the workbook is closed");
    try {
        if (checkpoint_) checkpoint_();
        // The library writes the file and frees the workbook, whatever the
        // outcome.
        const lxw_error err = workbook_close(workbook_.release());
        if (err != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(err));
        SafeFileHandler::safe_chmod(temp_path_, 0600);
        sync_file(temp_path_);
        if (checkpoint_) checkpoint_();
        std::string published = publish_new_file(temp_path_, path_);
        temp_path_.clear();
        return published;
    } catch (...) {
        discard();
        throw;
    }
}

void DiffWorkbook::discard() {
    workbook_.reset();
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

}  // namespace ostprof::different
