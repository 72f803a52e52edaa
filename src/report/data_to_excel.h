// The report workbook: everything `report` computed, written as one xlsx
// file "{time}_report.xlsx" in the output directory. Sheets in order: the
// application log sheets, "System Architecture", one summary sheet per
// category, "Hotspot Summary", one time-series sheet per category, "Hotspot
// Time" and "Hotspot Time Callstack", then one sheet per device. Each sheet
// is a column of blocks (a title, a table, an empty row) starting at A1.
//
// The file appears whole or not at all: the workbook library writes it under
// a temporary name beside the final one, which it takes (mode 0600) only
// once it is complete, and never in place of an existing file (a taken name
// gives "{time}_report_1.xlsx" and so on). A failure or an interrupt removes
// the temporary file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/hotspot_excel_data.h"
#include "report/safe_excel_adapter.h"
#include "report/scatter_plotter.h"
#include "report/system_data.h"
#include "report/sheet_names.h"
#include "report/table_range.h"
#include "report/workbook_file.h"
#include "utils/cpu_check.h"
#include "utils/json_text.h"
#include "utils/signal_handle.h"

struct lxw_workbook;
struct lxw_format;

namespace ostprof::report {

// The cell formats of the hotspot sheets, made once per workbook; every
// other cell is written without a format.
struct CellFormats {
    lxw_format* column_format = nullptr;            // heading cells
    lxw_format* percentage_format = nullptr;        // "0.00%"
    lxw_format* function_format = nullptr;          // bold, wrapped
    lxw_format* callstack_format = nullptr;         // wrapped, left-aligned
    lxw_format* center_alignment_format = nullptr;
    lxw_format* left_alignment_format = nullptr;
};

class DataToExcel {
public:
    // Names the file and creates the workbook. A workbook that cannot be
    // created is logged ("Failed to create an Excel workbook: {}.") and
    // leaves nothing to write; an interrupt is passed on. `system_data` must
    // outlive the object. `checkpoint` runs between the rows written and
    // before the file is published; the DataSavingError it throws on an
    // interrupt is passed on.
    DataToExcel(const SystemData& system_data, std::optional<ApplicationTables> application_tables,
                std::optional<HotspotExcelData> hotspot, CPUType cpu_type, const std::optional<std::string>& output,
                WriteCheckpoint checkpoint = throw_if_save_interrupted);
    ~DataToExcel();
    DataToExcel(const DataToExcel&) = delete;
    DataToExcel& operator=(const DataToExcel&) = delete;

    // Writes every sheet and saves the file; prints "The report has been
    // saved to {path}" and returns the path it was saved under. Without a
    // workbook it does nothing. A failure is logged ("An error occurred while
    // saving the workbook: {e}") and gives nothing.
    std::optional<std::string> generate_excel();

    bool has_workbook() const { return file_.has_value(); }
    // The name asked for; the file takes a numbered name when it is taken.
    const std::string& file_path() const { return file_path_; }
    // The step of every chart time axis: the collection interval.
    double x_unit() const { return x_unit_; }
    // "command: {words}", absent when the result has no command.
    const std::optional<std::string>& cmd() const { return cmd_; }

private:
    void create_workbook();
    void create_formats();

    // A new sheet under a cleaned, unique name.
    SafeExcelAdapter add_sheet(std::string_view name);
    // One block: `rows` from column A on the sheet's next rows; an empty row
    // takes a row without a cell. Nothing at all for no rows.
    void add_data_to_sheet(const SafeExcelAdapter& sheet, const std::vector<Row>& rows);
    // The command text and an empty row; with no command, only when
    // `always` (its first cell then stays empty).
    void add_command_block(const SafeExcelAdapter& sheet, bool always);
    // Title, rows and an empty row as one block, then the block's charts.
    void add_table_block(const SafeExcelAdapter& sheet, const std::string& title, const Table& table);

    void write_application_sheets();
    void write_system_architecture_sheet();
    void write_summary_sheets();
    void write_hotspot_summary_sheet();
    void write_time_series_sheets();
    void write_hotspot_time_sheets();
    void write_device_sheets();

    // Closes the workbook (the library writes the file) and publishes it.
    std::string save();
    // Drops the unsaved workbook and its temporary file.
    void discard();

    const SystemData& system_data_;
    std::optional<ApplicationTables> application_tables_;
    std::optional<HotspotExcelData> hotspot_;
    CPUType cpu_type_;
    WriteCheckpoint checkpoint_;

    double x_unit_ = 1.0;
    std::optional<std::string> cmd_;
    std::string file_path_;
    // The workbook until it is published or dropped.
    std::optional<WorkbookFile> file_;
    CellFormats formats_;
    SheetNames sheet_names_;
    SheetTableRanges table_ranges_;
    std::optional<ScatterPlotter> plotter_;
};

// Writes the report workbook for one run; returns the path it was saved
// under, or nothing when it was not written.
std::optional<std::string> save_to_excel(const SystemData& system_data, CPUType cpu_type,
                                         const std::optional<ApplicationTables>& application_tables,
                                         const std::optional<HotspotExcelData>& hotspot,
                                         const std::optional<std::string>& output,
                                         WriteCheckpoint checkpoint = throw_if_save_interrupted);

}  // namespace ostprof::report
