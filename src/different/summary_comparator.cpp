/*
 * Compares two result files, prints the differences and saves them as a workbook and, when both
 * runs have hotspot stacks, a flame graph. diff_reports builds a SummaryComparator, whose
 * constructor loads both sides and opens the workbook, and then calls run. That method prepares
 * both sides, builds the difference tables, prints them and writes the files, in an order that
 * matters because each step reads members filled by the one before. Ordinary failures to save are
 * logged and returned as an empty result, which diff_reports turns into a failed run; a
 * DataSavingError travels up through all of it.
 */
#include "different/summary_comparator.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iostream>

#include <fmt/format.h>

#include "different/diff_flame_graph.h"
#include "different/diff_table.h"
#include "utils/output_files.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/public_method.h"
#include "utils/resource_guards.h"
#include "utils/terminal.h"
#include "utils/text.h"

namespace ostprof::different {

namespace {

using DN = DataNameConstants;

const Logger& summary_comparator_logger() { return get_logger("different.summary_comparator"); }

constexpr const char* kSaveType = "diff";
const std::string kSystemInfo = "System Info";
const std::string kHotspotTable = "Hotspot";
constexpr const char* kAfterOnly = "[after] ";
constexpr const char* kBeforeOnly = "[before] ";
constexpr const char* kCommon = "[common] ";

// A hotspot share as the table shows it: "7.0%", "12.34%"; the number 0
// for a function the run did not rank.
Value share_text(const Value& share) {
    const std::optional<double> value = share.number();
    // A share that is "N/A" or not a number becomes the number 0, without a percent sign.
    if (is_na(share) || !value) return Value(0);
    // Rounding after the multiplication removes floating-point noise: 0.07 * 100.0 is
    // 7.000000000000001, which would otherwise reach the table. A share of 0.1234 gives "12.34%".
    return Value(format_double(round_half_even(*value * 100.0, 2)) + "%");
}

}  // namespace

// Values missing from `output` fall back to std::cout, the measured terminal width and a terminal
// check for colour. That check reads out_, so out_ must be declared before colour_ in the class.
SummaryComparator::SummaryComparator(const std::string& before_json_file, const std::string& after_json_file,
                                     const std::optional<std::string>& output_path, ComparatorOutput output)
    : before_(before_json_file),
      after_(after_json_file),
      out_(output.out != nullptr ? *output.out : std::cout),
      terminal_width_(output.terminal_width ? *output.terminal_width : report::LogPrinter::get_terminal_min_width()),
      fixed_width_(output.terminal_width.has_value()),
      colour_(output.colour.value_or(is_terminal_stdout(out_))),
      checkpoint_(std::move(output.checkpoint)) {
    // Runs before a path is chosen and a workbook opened, so two files of different types leave no
    // output behind.
    check_type(before_, after_);
    output_path_ = PublicMethod::init_excel_output_path(output_path, kSaveType);
    // Opened before any comparison work. When the workbook cannot be created, this object still
    // exists but has_workbook is false, and save_diff_table then returns nothing.
    workbook_.emplace(output_path_, checkpoint_);
}

void SummaryComparator::check_type(const ReportProcessor& before, const ReportProcessor& after) {
    const std::string& type_before = before.cmd_option().type;
    const std::string& type_after = after.cmd_option().type;
    if (type_before != type_after) {
        throw OstprofError(fmt::format(
            "The two JSON files contain different types of data and cannot be compared. The first JSON contains {} "
            "data, while the second JSON contains {} data.",
            type_before, type_after));
    }
}

// An empty callback is allowed and makes each checkpoint a no-op. A callback stops the work by
// throwing.
void SummaryComparator::checkpoint() const {
    if (checkpoint_) checkpoint_();
}

std::optional<std::string> SummaryComparator::run() {
    gen_json_summary_data();
    checkpoint();
    parse_json_summary_data();
    checkpoint();
    gen_diff_table_data();
    checkpoint();
    report_diff_table();
    checkpoint();
    // The flame graph files are written first and removed again when the
    // workbook is interrupted: an interrupt anywhere leaves no file.
    const std::optional<report::FlameGraphFiles> flame = save_diff_flame_graph_files();
    std::optional<std::string> workbook;
    try {
        workbook = save_diff_table();
    } catch (...) {
        if (flame) {
            ::unlink(flame->svg_path.c_str());
            ::unlink(flame->folded_path.c_str());
        }
        throw;
    }
    // Announced only now, because until the workbook step is over the files may still be removed.
    if (flame) {
        out_ << "The differential flame graph has been saved to " << flame->svg_path << '\n'
             << "The differential folded stacks have been saved to " << flame->folded_path << '\n';
        out_.flush();
    }
    return workbook;
}

std::optional<report::FlameGraphFiles> SummaryComparator::save_diff_flame_graph_files() {
    // A difference needs stacks from both runs. This empty result is not a failure, so
    // flame_graph_failure_ stays unset.
    if (before_.hotspot_stacks.empty() || after_.hotspot_stacks.empty()) return std::nullopt;
    // Holds pointers to the stacks of both sides rather than copies, so before_ and after_ must
    // outlive it.
    DiffRuns runs{&before_.hotspot_stacks, &after_.hotspot_stacks, before_.hotspot_unit, after_.hotspot_unit};
    // Beside the workbook: "{time}_diff.xlsx" gives "{time}_diff_flamegraph.svg".
    std::string base = output_path_;
    // The length must exceed 5, so a path that is just ".xlsx" is not cut down to an empty name.
    // The base comes from the requested path, because the workbook has not been published yet at
    // this point.
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".xlsx") == 0) base.resize(base.size() - 5);
    try {
        return save_diff_flame_graph(runs, base, checkpoint_);
    } catch (const DataSavingError&) {
        // Must stay ahead of the general handler, which would turn an interrupt into a mere logged
        // failure and let the run go on.
        throw;
    } catch (const std::exception& e) {
        summary_comparator_logger().error("An error occurred while saving the differential flame graph: {}", e.what());
        // Kept because the empty result below looks the same as a run without hotspots;
        // diff_reports reads this text to tell the two apart.
        flame_graph_failure_ = e.what();
        return std::nullopt;
    }
}

void SummaryComparator::gen_json_summary_data() {
    before_.gen_json_summary_data();
    checkpoint();
    after_.gen_json_summary_data();
}

void SummaryComparator::parse_json_summary_data() {
    before_.parse_json_summary_data();
    after_.parse_json_summary_data();
}

// Builds the summary and hotspot tables twice, with the terminal's colour setting for printing and
// without colour for the workbook. The top differences are chosen from sys_excel_table_, so that
// table must be filled before the last line.
void SummaryComparator::gen_diff_table_data() {
    sys_terminal_table_ = gen_sys_diff_table_data(colour_);
    sys_excel_table_ = gen_sys_diff_table_data(false);
    sys_arch_diff_table_ = gen_sys_arch_diff_table_data();
    hotspot_terminal_table_ = gen_hotspot_diff_table_data(colour_);
    hotspot_excel_table_ = gen_hotspot_diff_table_data(false);
    top_diff_table_ = gen_top_ten_diff_table_data();
}

DiffTableSet SummaryComparator::gen_sys_diff_table_data(bool colour) const {
    // Stands in for a table that one side lacks, so that compare_dict_diff can be called the same
    // way for both. It is static because only references to it are passed.
    static const MetricValues kNoMetrics;
    DiffTableSet set;
    // Groups that only After has are not compared: there is nothing they
    // changed from.
    for (const auto& [group, before_tables] : before_.parsed_sys_summary_data) {
        const FlatTables* after_tables = after_.parsed_sys_summary_data.find(group);
        // The union keeps tables found on one side only. If a device appears only in After, its
        // table is compared against kNoMetrics; if After lacks the whole group, the names come
        // from Before alone.
        const std::vector<std::string> names =
            get_union_set(before_tables.keys(), after_tables ? after_tables->keys() : std::vector<std::string>{});
        for (const auto& name : names) {
            const MetricValues* before = before_tables.find(name);
            const MetricValues* after = after_tables ? after_tables->find(name) : nullptr;
            set[group].set(name, DiffTable{DN::DEFAULT_TABLE_HEADER,
                                           compare_dict_diff(before ? *before : kNoMetrics,
                                                             after ? *after : kNoMetrics, name, colour)});
        }
    }
    return set;
}

DiffTableSet SummaryComparator::gen_sys_arch_diff_table_data() const {
    // The change column is "N/A" for these rows, since they describe the machine and are not
    // measured.
    const auto row = [](const std::string& name, const Value& before, const Value& after) {
        return Row{Value(name), before, after, Value(DN::NA)};
    };
    DiffTable table{DN::DEFAULT_TABLE_HEADER,
                    {row(DN::CPU_TYPE, Value(before_.cpu_type), Value(after_.cpu_type)),
                     row(DN::MODEL_NAME, before_.model_name, after_.model_name),
                     row(DN::VENDOR_ID, before_.vendor_id, after_.vendor_id),
                     row(DN::HYPTER_THREAD, before_.hyper_thread, after_.hyper_thread),
                     row(DN::CPU_NUM, before_.cpu_num, after_.cpu_num)}};
    // Only a comparison that involves a simulated run shows the mark.
    if (before_.simulated_machine || after_.simulated_machine) {
        const auto mark = [](const std::optional<std::string>& name) { return name ? Value(*name) : Value(DN::NA); };
        table.data.push_back(row(SIMULATED_MACHINE_KEY, mark(before_.simulated_machine), mark(after_.simulated_machine)));
    }
    DiffTableSet set;
    set[kSystemInfo].set(DN::SYSTEM_ARCHITECTURE, std::move(table));
    return set;
}

DiffTableSet SummaryComparator::gen_hotspot_diff_table_data(bool colour) const {
    std::vector<Row> rows =
        compare_dict_diff(before_.parsed_hotspot_summary_data, after_.parsed_hotspot_summary_data, kHotspotTable, colour);
    for (Row& row : rows) {
        // Chosen while the cells still hold "N/A" for a missing side; share_text below replaces it
        // with 0, after which the sides could not be told apart. A function with "N/A" before and
        // 0.07 after becomes "[after] ..." with 0 and "7.0%".
        const char* prefix = is_na(row[1]) ? kAfterOnly : is_na(row[2]) ? kBeforeOnly : kCommon;
        row[0] = Value(prefix + row[0].as_string());
        // The change column keeps the change of the shares themselves.
        row[1] = share_text(row[1]);
        row[2] = share_text(row[2]);
    }
    DiffTableSet set;
    set[DN::HOTSPOT].set(kHotspotTable, DiffTable{DN::HOTSPOT_TABLE_HEADER, std::move(rows)});
    return set;
}

DiffTableSet SummaryComparator::gen_top_ten_diff_table_data() const {
    DiffTableSet set;
    // The same name serves as group and as table, so it becomes both the sheet name and the table
    // title.
    set[DN::TOP_TEN_DIFF_TABLE_NAME].set(DN::TOP_TEN_DIFF_TABLE_NAME,
                                         DiffTable{top_diff_header(), select_top_diff(sys_excel_table_)});
    return set;
}

void SummaryComparator::print_banner(const std::string& title) const {
    // The banner is narrower than the terminal, and the cast drops the fraction: a width of 100
    // gives 83 columns.
    const auto width = static_cast<size_t>(static_cast<double>(terminal_width_) / 1.2);
    out_ << center_text(title, width, '=') << '\n';
}

void SummaryComparator::print_table(const DiffTable& table, const std::optional<std::string>& description) const {
    // A width supplied by the caller is passed on to the renderer; otherwise print_table is called
    // without one.
    if (fixed_width_) {
        out_ << report::TablePrinter::render_table(table.header, table.data, description, terminal_width_);
    } else {
        report::TablePrinter::print_table(out_, table.header, table.data, description);
    }
}

void SummaryComparator::report_diff_table() {
    for (const DiffTableSet* set : {&sys_arch_diff_table_, &sys_terminal_table_}) {
        for (const auto& [group, tables] : *set) {
            print_banner(group);
            for (const auto& [name, table] : tables) {
                out_ << name << " diff:\n";
                print_table(table);
                out_ << '\n';
            }
            // Checked after each group, so an interrupt during a long printout stops at a group
            // boundary.
            checkpoint();
        }
    }

    const DiffTable* hotspot = nullptr;
    // Uses find rather than operator[], so looking for the hotspot table never adds an empty one.
    if (const auto* tables = hotspot_terminal_table_.find(DN::HOTSPOT)) hotspot = tables->find(kHotspotTable);
    // Without rows the banner is left out too, so runs without hotspots print no empty section.
    if (hotspot != nullptr && !hotspot->data.empty()) {
        print_banner(DN::HOTSPOT);
        out_ << kHotspotTable << " diff:\n";
        print_table(*hotspot);
        out_ << '\n';
    }

    for (const auto& [group, tables] : top_diff_table_) {
        print_banner(group);
        for (const auto& [name, table] : tables) {
            out_ << name << ":\n";
            DiffTable shown{table.header, {}};
            // The cap applies to the printed copy only: save_diff_table writes the full table. The
            // minimum keeps the end iterator in range when the table has fewer rows than the cap.
            const size_t count = std::min(table.data.size(), TOP_TEN_DIFF_TABLE_CAP);
            shown.data.assign(table.data.begin(), table.data.begin() + static_cast<std::ptrdiff_t>(count));
            print_table(shown, DN::get_description(DN::TOP_TEN_DIFF_TABLE_NAME));
            out_ << '\n';
        }
    }
    out_.flush();
}

std::optional<std::string> SummaryComparator::save_diff_table() {
    // Nothing is logged here, because the DiffWorkbook constructor has already reported why there
    // is no workbook.
    if (!workbook_ || !workbook_->has_workbook()) return std::nullopt;
    try {
        // The order of the sets is the order of the sheets: architecture, summary groups,
        // hotspots, top differences. The uncoloured tables are used, so no terminal colouring is
        // asked for in the cells.
        for (const DiffTableSet* set :
             {&sys_arch_diff_table_, &sys_excel_table_, &hotspot_excel_table_, &top_diff_table_}) {
            for (const auto& [group, tables] : *set) workbook_->add_sheet(group, tables);
        }
        std::string path = workbook_->save();
        out_ << "Data has been saved to " << path << '\n';
        out_.flush();
        return path;
    } catch (const DataSavingError&) {
        // Drops the workbook and its temporary file before the interrupt travels on.
        workbook_->discard();
        throw;
    } catch (const std::exception& e) {
        summary_comparator_logger().error("An error occurred while saving the workbook: {}", e.what());
        workbook_->discard();
        // The empty result tells diff_reports to record the workbook as failed.
        return std::nullopt;
    }
}

std::optional<std::string> diff_reports(const std::vector<std::string>& input_report,
                                        const std::optional<std::string>& output_path) {
    if (input_report.size() != 2) {
        throw OstprofError(fmt::format("diff compares two result files; {} were given.", input_report.size()));
    }
    OOMGuard memory_guard;
    // Set up before the comparator is built, because loading the two files already checks for an
    // interrupt.
    signal_handler.setup_save_handlers();
    try {
        SummaryComparator comparator(input_report[0], input_report[1], output_path);
        std::optional<std::string> workbook = comparator.run();
        // A run that could not write one of its files (the workbook, or the
        // differential flame graph when both results have hotspots) fails;
        // the reason was logged where it happened.
        OutputFiles outputs;
        if (workbook) {
            outputs.written(*workbook);
        } else {
            outputs.failed(fmt::format("the comparison workbook in {}", output_path.value_or("the current directory")),
                           "see the error above");
        }
        // Checked independently of the workbook, so one run can record a written workbook together
        // with a failed flame graph.
        if (const auto& failure = comparator.flame_graph_failure()) {
            outputs.failed(fmt::format("the differential flame graph in {}", output_path.value_or("the current directory")),
                           *failure);
        }
        // Called once both outcomes are recorded, so that a failure of one file does not hide the
        // result of the other.
        outputs.finish();
        return workbook;
    } catch (const DataSavingError&) {
        // Logged at debug level only and passed on, so the caller decides how an interrupted run
        // ends.
        summary_comparator_logger().debug("Received exit signal during the diff phase");
        throw;
    }
}

}  // namespace ostprof::different
