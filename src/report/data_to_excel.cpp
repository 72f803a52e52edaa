/*
 * Writes the report workbook through libxlsxwriter. The constructor opens the file, generate_excel
 * fills the sheets in a fixed order, and save publishes the result. file_ carries the state: it is
 * set while a workbook is open and empty after a failure or after publishing. Blocks of rows are
 * appended below each other, with the position of each sheet kept in table_ranges_, and a chart is
 * placed from that range right after its block is written. A DataSavingError goes on to the
 * caller, while other standard exceptions are logged and end in an empty result.
 */
#include "report/data_to_excel.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <stdexcept>

#include "report/application_kinds.h"
#include "report/hotspot_excel.h"
#include "report/table_printer.h"
#include "report/workbook_file.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/public_method.h"

namespace ostprof::report {

namespace {

using DN = DataNameConstants;

const Logger& data_to_excel_logger() { return get_logger("report.data_to_excel"); }

constexpr const char* kSaveType = "report";
constexpr const char* kTimeSheetSuffix = "_time";
// A per-CPU sheet with fewer columns than this is a process collection's
// table, which has no charts of its own.
constexpr size_t kMinChartedCpuColumns = 20;

std::optional<std::string> command_text(const CommandOptions& options) {
    if (!options.cmd) return std::nullopt;
    std::string text = "command:";
    // Each word brings its own leading blank: the words "a" and "b" give "command: a b", and an
    // empty list gives just "command:".
    for (const auto& word : *options.cmd) text += " " + word;
    return text;
}

// The architecture entries that the result has, in file order, with the
// value each shows: the processor count as a number, hyper-threading as
// "True" or "False".
std::vector<std::pair<std::string, Value>> architecture_entries(const SystemArchitecture& arch) {
    std::vector<std::pair<std::string, Value>> entries;
    if (arch.cpu_type) entries.emplace_back(DN::CPU_TYPE, *arch.cpu_type);
    if (arch.model_name) entries.emplace_back(DN::MODEL_NAME, *arch.model_name);
    if (arch.vendor_id) entries.emplace_back(DN::VENDOR_ID, *arch.vendor_id);
    // The first test asks whether the flag is known and the second what it is, so a known false is
    // shown as "False" and only an unknown flag is left out.
    if (arch.hyper_thread) entries.emplace_back(DN::HYPTER_THREAD, *arch.hyper_thread ? "True" : "False");
    if (arch.cpu_num) entries.emplace_back(DN::CPU_NUM, *arch.cpu_num);
    if (arch.simulated_machine) entries.emplace_back(SIMULATED_MACHINE_KEY, *arch.simulated_machine);
    return entries;
}

}  // namespace

// The output path is worked out among the initialisers, outside the try block of create_workbook,
// so an exception from it goes straight to the caller. create_workbook runs in the body because it
// needs the path, the checkpoint, the chart unit and the CPU type to be set.
DataToExcel::DataToExcel(const SystemData& system_data, std::optional<ApplicationTables> application_tables,
                         std::optional<HotspotExcelData> hotspot, CPUType cpu_type,
                         const std::optional<std::string>& output, WriteCheckpoint checkpoint)
    : system_data_(system_data),
      application_tables_(std::move(application_tables)),
      hotspot_(std::move(hotspot)),
      cpu_type_(cpu_type),
      checkpoint_(std::move(checkpoint)),
      x_unit_(system_data.cmd_option.interval),
      cmd_(command_text(system_data.cmd_option)),
      file_path_(PublicMethod::init_excel_output_path(output, kSaveType)) {
    create_workbook();
}

// Drops a workbook that was never published; after a successful save file_ is already empty and
// nothing happens.
DataToExcel::~DataToExcel() { discard(); }

void DataToExcel::create_workbook() {
    try {
        // The checkpoint is optional, so it is tested before each call here and in the row loop.
        if (checkpoint_) checkpoint_();
        // Rows go to each sheet's own temporary file as they are written
        // (every sheet is written top to bottom), instead of all cells of
        // the workbook staying in memory until it is closed: a per-CPU
        // report of a long run would otherwise hold millions of cells.
        file_.emplace(file_path_, true);
        // The formats and the plotter are made from the open workbook, so both have to follow the
        // creation of file_.
        create_formats();
        plotter_.emplace(file_->get(), x_unit_, cpu_type_, system_data_.cmd_option.is_sys_collect);
        if (checkpoint_) checkpoint_();
    } catch (const DataSavingError&) {
        discard();
        throw;
    } catch (const std::exception& e) {
        data_to_excel_logger().error("Failed to create an Excel workbook: {}.", e.what());
        // The constructor still completes after this, with file_ empty, and generate_excel then
        // returns nothing instead of writing.
        discard();
    }
}

void DataToExcel::create_formats() {
    // Gives each format the shared border and vertical centring before `set_up` adds its own
    // settings. Horizontal and vertical alignment are separate properties in libxlsxwriter, so a
    // later LXW_ALIGN_CENTER or LXW_ALIGN_LEFT leaves the vertical one alone. The workbook owns
    // the formats, so the pointers in formats_ must not be used once it is closed.
    const auto make = [&](auto&& set_up) {
        lxw_format* format = workbook_add_format(file_->get());
        // Caught in create_workbook, which logs it and drops the file.
        if (format == nullptr) throw std::runtime_error("a cell format could not be allocated");
        format_set_border(format, LXW_BORDER_THIN);
        format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
        set_up(format);
        return format;
    };
    formats_.column_format = make([](lxw_format* f) {
        format_set_bold(f);
        format_set_font_size(f, 12);
        format_set_bg_color(f, 0xDDDDDD);
        format_set_align(f, LXW_ALIGN_CENTER);
    });
    formats_.percentage_format = make([](lxw_format* f) {
        format_set_align(f, LXW_ALIGN_CENTER);
        // The viewer multiplies by 100 for display, so cells with this format must hold fractions:
        // 0.1234 is shown as 12.34%.
        format_set_num_format(f, "0.00%");
    });
    formats_.function_format = make([](lxw_format* f) {
        format_set_bold(f);
        format_set_text_wrap(f);
        format_set_align(f, LXW_ALIGN_CENTER);
    });
    formats_.callstack_format = make([](lxw_format* f) {
        format_set_text_wrap(f);
        format_set_align(f, LXW_ALIGN_LEFT);
    });
    formats_.center_alignment_format = make([](lxw_format* f) { format_set_align(f, LXW_ALIGN_CENTER); });
    formats_.left_alignment_format = make([](lxw_format* f) { format_set_align(f, LXW_ALIGN_LEFT); });
}

// Works once per object: save empties file_, so a second call returns nothing, just as it does
// after a failed construction.
std::optional<std::string> DataToExcel::generate_excel() {
    if (!file_) return std::nullopt;
    try {
        // Sheets appear in the workbook in the order they are added, so the order of these calls
        // is the order of the tabs.
        write_application_sheets();
        write_system_architecture_sheet();
        write_summary_sheets();
        write_hotspot_summary_sheet();
        write_time_series_sheets();
        write_hotspot_time_sheets();
        write_device_sheets();
        std::string path = save();
        std::printf("The report has been saved to %s\n", path.c_str());
        std::fflush(stdout);
        return path;
    } catch (const DataSavingError&) {
        discard();
        throw;
    } catch (const std::exception& e) {
        data_to_excel_logger().error("An error occurred while saving the workbook: {}", e.what());
        // A sheet that fails partway drops the whole workbook; no partly filled report is
        // published.
        discard();
        return std::nullopt;
    }
}

// The sheet gets the name that `take` returns. Callers look up ranges through sheet.name() and not
// through the name they asked for, so that both sides use the same key.
SafeExcelAdapter DataToExcel::add_sheet(std::string_view name) {
    const std::string sheet_name = sheet_names_.take(name);
    lxw_worksheet* worksheet = workbook_add_worksheet(file_->get(), sheet_name.c_str());
    // libxlsxwriter returns null for a name it refuses, for example a duplicate or one that is too
    // long.
    if (worksheet == nullptr) throw std::runtime_error("The worksheet \"" + sheet_name + "\" could not be added");
    return SafeExcelAdapter(worksheet);
}

// Appends the rows below what the sheet already holds. The workbook is in the mode that flushes
// rows as it goes, so a row can't be revisited once a later one has been started; blocks must be
// written from top to bottom.
void DataToExcel::add_data_to_sheet(const SafeExcelAdapter& sheet, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    const std::string name = sheet.name();
    // A reference into table_ranges_, so the updates below are what the chart code later reads for
    // this sheet.
    TableRange& range = create_sheet_table_range(table_ranges_, name);
    // Limits the message to one per call; a table that runs past the 1,048,576 rows of a sheet
    // would otherwise log a line for each refused cell.
    bool refusal_logged = false;
    for (const Row& row : rows) {
        // Called for each row, so it is reached regularly even within one very long table.
        if (checkpoint_) checkpoint_();
        auto [row_index, col] = get_current_row_col(range);
        for (const Value& value : row) {
            const int err = sheet.write(row_index, col, value);
            if (err != LXW_NO_ERROR && !refusal_logged) {
                // Past the last row or column a sheet can have; the rest of
                // the block is left out the same way.
                data_to_excel_logger().debug("Cells from row {} of sheet {} were not written: {}", row_index + 1, name,
                               lxw_strerror(static_cast<lxw_error>(err)));
                refusal_logged = true;
            }
            ++col;
        }
        // Also called for an empty Row, which writes no cells; callers end their blocks with one
        // to leave a blank line before the next.
        update_table_range(range, static_cast<int>(row.size()));
    }
}

// With `always`, the two rows are added even without a command, the first holding an empty cell,
// so the position of the first table doesn't depend on whether a command is known. Without it,
// nothing is written and the data starts at the top.
void DataToExcel::add_command_block(const SafeExcelAdapter& sheet, bool always) {
    if (!cmd_ && !always) return;
    add_data_to_sheet(sheet, {Row{cmd_ ? Value(*cmd_) : Value()}, Row{}});
}

void DataToExcel::add_table_block(const SafeExcelAdapter& sheet, const std::string& title, const Table& table) {
    std::vector<Row> rows;
    // The two extra rows are the title and the closing blank row: a header with 10 data rows makes
    // a block of 13.
    rows.reserve(table.size() + 2);
    rows.push_back(Row{title});
    rows.insert(rows.end(), table.begin(), table.end());
    rows.push_back(Row{});
    add_data_to_sheet(sheet, rows);
}

void DataToExcel::write_application_sheets() {
    if (!application_tables_) return;
    for (const auto& [application, tables] : *application_tables_) {
        if (tables.empty()) continue;
        const ApplicationKind* kind = find_application_kind_by_display_name(application);
        SafeExcelAdapter sheet = add_sheet(application + "_log");
        for (const auto& [name, table] : tables) {
            if (table.empty()) continue;
            add_table_block(sheet, name, table);
            // Read after the block is written and before the next one is added, so that it
            // describes this table.
            const TableRange range = get_sheet_table_range(table_ranges_, sheet.name());
            // An application name without a known kind falls back to the general charts, which are
            // chosen by table name alone.
            if (kind == nullptr) {
                plotter_->plot(sheet, range, name);
                continue;
            }
            std::vector<std::string> header;
            // A title that is not a string becomes an empty one instead of being skipped, so an
            // index in `header` remains the column index in the table.
            for (const Value& cell : table.front()) header.push_back(cell.is_string() ? cell.as_string() : std::string());
            plotter_->plot_application(sheet, range, name, *kind, header);
        }
    }
}

void DataToExcel::write_system_architecture_sheet() {
    const auto entries = architecture_entries(system_data_.sys_arch_data);
    if (entries.empty()) return;
    SafeExcelAdapter sheet = add_sheet(DN::SYSTEM_ARCHITECTURE);
    add_command_block(sheet, false);
    // Each entry takes three rows: its title, its value and a blank one.
    for (const auto& [key, value] : entries) add_data_to_sheet(sheet, {Row{key + " Data"}, Row{value}, Row{}});
}

void DataToExcel::write_summary_sheets() {
    for (const auto& [category, groups] : system_data_.statistic_data) {
        if (groups.empty()) continue;
        SafeExcelAdapter sheet = add_sheet(category);
        add_command_block(sheet, false);
        for (const auto& [group, table] : groups) {
            std::vector<Row> rows;
            rows.reserve(table.size() + 3);
            rows.push_back(Row{TablePrinter::print_title(group, system_data_.cmd_option, false, true)});
            // One row per line of the note: a cell of several lines keeps
            // one row's height in most viewers and runs over the next table.
            if (auto description = DN::get_description(group)) {
                size_t start = 0;
                // Splits at line breaks and keeps empty lines inside the note: "a\n\nb" gives the
                // rows "a", "" and "b". A break at the very end adds no row, because `start` then
                // equals the size and the loop stops.
                while (start < description->size()) {
                    size_t end = description->find('\n', start);
                    if (end == std::string::npos) end = description->size();
                    rows.push_back(Row{description->substr(start, end - start)});
                    start = end + 1;
                }
            }
            rows.insert(rows.end(), table.begin(), table.end());
            rows.push_back(Row{});
            add_data_to_sheet(sheet, rows);
        }
    }
}

void DataToExcel::write_hotspot_summary_sheet() {
    // The order of the tests matters, since each one guards the access in the next. A report
    // without hotspot data is normal, so this is logged at debug and the other sheets still
    // follow.
    if (!hotspot_ || !hotspot_->summary || hotspot_->summary->empty()) {
        data_to_excel_logger().debug("Hotspot summary data is missing. Check whether the hotspot data has been correctly generated.");
        return;
    }
    // The writer works on the workbook directly and isn't given table_ranges_, so hotspot sheets
    // are neither tracked there nor charted by the plotter.
    HotspotSheetWriter writer(file_->get(), formats_, checkpoint_);
    writer.write_summary_sheet(add_sheet(SheetNameConstants::C_HOTSPOT_SUMMARY), *hotspot_->summary, hotspot_->unit);
}

void DataToExcel::write_time_series_sheets() {
    for (const auto& [category, groups] : system_data_.time_series_result) {
        if (groups.empty()) continue;
        // The suffix sets this sheet apart from the summary sheet, which carries the bare category
        // name.
        SafeExcelAdapter sheet = add_sheet(category + kTimeSheetSuffix);
        add_command_block(sheet, true);
        for (const auto& [group, table] : groups) {
            add_table_block(sheet, TablePrinter::print_title(group, system_data_.cmd_option, false, false), table);
            // Has to come before the next block is added, because that moves the range of the
            // sheet on.
            plotter_->plot(sheet, get_sheet_table_range(table_ranges_, sheet.name()), group);
        }
    }
}

void DataToExcel::write_hotspot_time_sheets() {
    if (!hotspot_ || !hotspot_->timeline) {
        data_to_excel_logger().debug(
            "Hotspot time series data is missing. Check whether the hotspot data has been correctly generated.");
        return;
    }
    HotspotSheetWriter writer(file_->get(), formats_, checkpoint_);
    // Both sheets are drawn from the same timeline, one for the series and one for the call
    // stacks.
    writer.write_time_sheet(add_sheet(SheetNameConstants::C_HOTSPOT_TIME_SERIES), *hotspot_->timeline);
    writer.write_callstack_sheet(add_sheet(SheetNameConstants::C_HOTSPOT_TIME_CALLSTACK), *hotspot_->timeline);
}

void DataToExcel::write_device_sheets() {
    if (system_data_.single_device_result.empty()) {
        data_to_excel_logger().debug("The processed data is empty and cannot be saved to an Excel file.");
        return;
    }
    // The result is a list of device groups, and each device in a group gets a sheet of its own.
    for (const auto& devices : system_data_.single_device_result) {
        for (const auto& [device, table] : devices) {
            SafeExcelAdapter sheet = add_sheet(device);
            add_command_block(sheet, true);
            add_table_block(sheet, TablePrinter::print_title(device, system_data_.cmd_option, false, false), table);
            const std::string sheet_name = sheet.name();
            // Taken from the header row; the test for an empty table comes first because front()
            // needs at least one row.
            const size_t columns = table.empty() ? 0 : table.front().size();
            // Skips only the chart, as the table is already written. A CPU sheet with 19 columns
            // gets none and one with 20 does; other sheets are charted at any width.
            if (sheet_name.find(DN::CPU) != std::string::npos && columns < kMinChartedCpuColumns) continue;
            plotter_->plot(sheet, get_sheet_table_range(table_ranges_, sheet_name), device);
        }
    }
}

std::string DataToExcel::save() {
    std::string path = file_->publish(checkpoint_);
    // Reached only when publishing succeeded. If publish throws, file_ is still set and the
    // handlers in generate_excel discard it.
    file_.reset();
    return path;
}

// Resetting an empty optional does nothing, so the error handlers and the destructor can both call
// this.
void DataToExcel::discard() { file_.reset(); }

// The writer takes the application tables and the hotspot data by value, so the caller's copies
// stay untouched.
std::optional<std::string> save_to_excel(const SystemData& system_data, CPUType cpu_type,
                                         const std::optional<ApplicationTables>& application_tables,
                                         const std::optional<HotspotExcelData>& hotspot,
                                         const std::optional<std::string>& output, WriteCheckpoint checkpoint) {
    DataToExcel writer(system_data, application_tables, hotspot, cpu_type, output, std::move(checkpoint));
    return writer.generate_excel();
}

}  // namespace ostprof::report
