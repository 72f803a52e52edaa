// The comparison workbook "{time}_diff.xlsx": one sheet per group of
// comparison tables, each table stacked from A1 as its name, its header, its
// rows and an empty row, every cell written through the cell guard of the
// report workbook. The file appears whole or not at all: the workbook
// library writes it under a temporary name beside the final one (an empty
// file of mode 0600 reserved first), and only a complete file takes its name,
// never in place of an existing file (a taken name gives
// "{time}_diff_1.xlsx" and so on). A failure, an interrupt, or an object
// destroyed before save() removes the temporary file.
#pragma once

#include <optional>
#include <string>

#include "different/diff_table.h"
#include "different/ordered_map.h"
#include "report/sheet_names.h"
#include "report/workbook_file.h"
#include "utils/json_text.h"

namespace ostprof::different {

class DiffWorkbook {
public:
    // Starts the workbook for `path`. A workbook that cannot be created is
    // logged ("Failed to create an Excel workbook: {}.") and leaves nothing
    // to write; the DataSavingError of `checkpoint` is passed on.
    // `checkpoint` also runs between the rows written and before the file
    // takes its name.
    DiffWorkbook(std::string path, WriteCheckpoint checkpoint);
    ~DiffWorkbook();
    DiffWorkbook(const DiffWorkbook&) = delete;
    DiffWorkbook& operator=(const DiffWorkbook&) = delete;

    bool has_workbook() const { return file_.has_value(); }
    // The name asked for; the file takes a numbered name when it is taken.
    const std::string& path() const { return path_; }

    // A sheet named `name` holding `tables` one below the other.
    void add_sheet(const std::string& name, const OrderedMap<DiffTable>& tables);

    // Closes the workbook (the library writes the file), sets mode 0600 and
    // gives the file its name; returns the name it was published under.
    // Throws on failure, after which the object holds nothing.
    std::string save();

    // Drops the unsaved workbook and its temporary file.
    void discard();

private:
    std::string path_;
    WriteCheckpoint checkpoint_;
    // The workbook until it is saved or dropped.
    std::optional<report::WorkbookFile> file_;
    report::SheetNames sheet_names_;
};

}  // namespace ostprof::different
