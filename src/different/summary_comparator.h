// The `diff` run: two result files ("Before" and "After") reduced to the
// summary tables `report` prints and to their hotspot function shares,
// compared table by table. The comparison is printed as boxed tables under
// one banner per group ("System Info", the metric categories, "Hotspot",
// "Top diff"), with changes of 10 % or more coloured, and written to the
// workbook "{time}_diff.xlsx" (mode 0600, whole or not at all).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "different/diff_table.h"
#include "different/diff_workbook.h"
#include "different/report_processor.h"
#include "utils/json_text.h"
#include "utils/signal_handle.h"

namespace ostprof::different {

// Where a comparison prints, and how it notices an interrupt.
struct ComparatorOutput {
    // Standard output when null.
    std::ostream* out = nullptr;
    // Terminal columns; read from the terminal once when absent.
    std::optional<int> terminal_width;
    // Runs between the steps of the run and between the rows of the
    // workbook; the DataSavingError it throws ends the run and removes the
    // workbook's temporary file.
    WriteCheckpoint checkpoint = throw_if_save_interrupted;
    // Whether large changes are coloured; by default only when the tables go
    // to standard output and that is a terminal (escape codes would land in
    // a redirected file as text).
    std::optional<bool> colour = std::nullopt;
};

class SummaryComparator {
public:
    // Rows of "Top diff" shown on the terminal; the workbook has them all.
    static constexpr size_t TOP_TEN_DIFF_TABLE_CAP = 20;

    // Loads both files and checks that they are comparable (check_type);
    // only then names the workbook "{time}_diff.xlsx" in `output_path` (or
    // the current directory) and creates it.
    SummaryComparator(const std::string& before_json_file, const std::string& after_json_file,
                      const std::optional<std::string>& output_path, ComparatorOutput output = {});

    // Throws when the two results are of different kinds ("system", "PID",
    // "application").
    static void check_type(const ReportProcessor& before, const ReportProcessor& after);

    // gen_json_summary_data, parse_json_summary_data, gen_diff_table_data,
    // report_diff_table, save_diff_table, in this order. Returns the path of
    // the workbook when one was written.
    std::optional<std::string> run();

    void gen_json_summary_data();
    void parse_json_summary_data();
    void gen_diff_table_data();
    void report_diff_table();
    std::optional<std::string> save_diff_table();
    // The differential flame graph and folded stacks beside the workbook,
    // when both results have hotspot samples (diff_flame_graph.h); absent
    // when not written (a failure other than an interrupt is logged).
    std::optional<report::FlameGraphFiles> save_diff_flame_graph_files();
    // Why the differential flame graph could not be written, when it could
    // not (the run then fails like one whose workbook could not be written).
    const std::optional<std::string>& flame_graph_failure() const { return flame_graph_failure_; }

    // The comparison tables, set by gen_diff_table_data. The terminal's
    // tables (`colour` true) carry colour marks when the output is coloured.
    const DiffTableSet& sys_arch_diff_table() const { return sys_arch_diff_table_; }
    const DiffTableSet& sys_diff_table(bool colour) const { return colour ? sys_terminal_table_ : sys_excel_table_; }
    const DiffTableSet& hotspot_diff_table(bool colour) const {
        return colour ? hotspot_terminal_table_ : hotspot_excel_table_;
    }
    const DiffTableSet& top_diff_table() const { return top_diff_table_; }

    const ReportProcessor& before() const { return before_; }
    const ReportProcessor& after() const { return after_; }
    // The workbook's intended path; the file takes a numbered name when it
    // is taken.
    const std::string& output_path() const { return output_path_; }

private:
    DiffTableSet gen_sys_diff_table_data(bool colour) const;
    DiffTableSet gen_sys_arch_diff_table_data() const;
    DiffTableSet gen_hotspot_diff_table_data(bool colour) const;
    DiffTableSet gen_top_ten_diff_table_data() const;

    void print_banner(const std::string& title) const;
    void print_table(const DiffTable& table, const std::optional<std::string>& description = std::nullopt) const;
    void checkpoint() const;

    ReportProcessor before_;
    ReportProcessor after_;
    std::ostream& out_;
    int terminal_width_;
    // Tables follow the terminal as it is when they are printed, unless a
    // width was given.
    bool fixed_width_;
    bool colour_;
    WriteCheckpoint checkpoint_;
    std::string output_path_;
    std::optional<DiffWorkbook> workbook_;
    std::optional<std::string> flame_graph_failure_;

    DiffTableSet sys_arch_diff_table_;
    DiffTableSet sys_terminal_table_;
    DiffTableSet sys_excel_table_;
    DiffTableSet hotspot_terminal_table_;
    DiffTableSet hotspot_excel_table_;
    DiffTableSet top_diff_table_;
};

// Compares the two result files of `input_report` (Before, After) and writes
// the workbook into `output_path` (or the current directory), under the
// memory guard and the save-phase signal handling: an interrupt ends the
// run where it is and leaves no file. Errors (a file that cannot be read or
// is not a result, results of different kinds) are passed on before
// anything is printed or written. Returns the workbook's path when one was
// written.
std::optional<std::string> diff_reports(const std::vector<std::string>& input_report,
                                        const std::optional<std::string>& output_path);

}  // namespace ostprof::different
