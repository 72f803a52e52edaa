/*
 * Turns one loaded result into terminal text and output files, with members carrying the data from
 * step to step. `get_processed_data` fills the statistics, the hotspot series, the system data
 * and, when logs were given, the application data; the two report steps print from these, and
 * `hotspot_report` also prepares the workbook's hotspot tables. `save_data` dereferences the
 * system data, so processing has to come first. Interrupt checks between the steps let a
 * `DataSavingError` end the run early, while an output that cannot be written is recorded in
 * `outputs_` and the remaining steps go on.
 */
#include "report/report_generate.h"

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/data_processing/time_series_metrics_processor.h"
#include "report/data_to_excel.h"
#include "report/flame_graph.h"
#include "report/result_file.h"
#include "report/table_printer.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/json_io.h"
#include "utils/public_method.h"
#include "utils/resource_guards.h"
#include "utils/signal_handle.h"

namespace ostprof::report {

namespace {

const Logger& report_generate_logger() { return get_logger("report.report_generate"); }

void print_line(const char* text) {
    std::printf("%s\n", text);
    // Flushed at once so that the message is visible before the long step it announces, even when
    // stdout is a pipe and fully buffered.
    std::fflush(stdout);
}

ResultDocument load_document(const std::string& data_path) {
    std::optional<ResultDocument> document = DataLoader::load_json_data(data_path);
    // The file vanished between the command's check and the load.
    if (!document) throw std::runtime_error(fmt::format("The result file {} cannot be reported: it was not found.", data_path));
    // `*document` is not a plain local name, so without the explicit move the whole document would
    // be copied on return.
    return std::move(*document);
}

}  // namespace

// `cmd_option_` is built from the member `json_data_`, not from a parameter, so `json_data_` must
// stay declared before it in the class: members are initialised in declaration order.
ReportGenerate::ReportGenerate(const std::string& data_path, std::optional<std::string> report_path, bool per_cpu,
                               std::optional<ApplicationArgs> application_args)
    : json_data_(load_document(data_path)),
      output_(std::move(report_path)),
      per_cpu_(per_cpu),
      application_args_(std::move(application_args)),
      cmd_option_(json_data_) {
    const std::optional<std::string>& type = json_data_.system_architecture.cpu_type;
    if (!type) {
        throw std::runtime_error(fmt::format(
            "The result file {} cannot be reported: its \"System Architecture\" has no \"Cpu Type\".", data_path));
    }
    // Kept as a plain int; `save_data` casts it back to `CPUType` for the workbook.
    cpu_type_ = resolve_named_cpu_type(*type);
}

void ReportGenerate::get_processed_data() {
    print_line("Analyzing system data... Please wait.");
    throw_if_save_interrupted();
    SummaryResult statistics = SummaryMetricsProcessor(json_data_).processing_summary_data();
    throw_if_save_interrupted();
    // The series holds pointers into `json_data_`, so the document must stay in place and
    // unchanged until `hotspot_report` has used them.
    hotspot_list_ = HotSpotProcessor::process_hotspot_data(json_data_, cmd_option_);
    throw_if_save_interrupted();
    TimeSeriesMetricsProcessor processor(json_data_, cmd_option_, per_cpu_);
    auto [time_series, single_devices] = processor.processing_micro_and_macro_data();
    throw_if_save_interrupted();
    if (application_args_) {
        // The offset is read here, so `set_log_utc_offset` has no effect on the tables once this
        // step has run.
        ApplicationResult application = processor.processing_app_data(*application_args_, log_utc_offset_seconds_);
        // The two halves go to different outputs: the parsed rows to the service JSON file, the
        // tables to the workbook.
        service_pre_data_ = std::move(application.parsed);
        service_data_ = std::move(application.tables);
        throw_if_save_interrupted();
    }
    // The copy must precede the next statement, which moves `statistics` away; the terminal
    // summary prints from this copy.
    statistic_data_ = statistics;
    sys_data_list_.emplace(SystemData{json_data_.system_architecture, std::move(statistics), std::move(time_series),
                                      std::move(single_devices), cmd_option_});
}

void ReportGenerate::system_report() const {
    LogPrinter(statistic_data_).generate_report(cmd_option_);
    throw_if_save_interrupted();
}

// Must run before `save_data`, which hands `hotspot_excel_` to the workbook. Without hotspot data
// that member is emptied, so no tables from an earlier call remain.
void ReportGenerate::hotspot_report() {
    if (!hotspot_list_) {
        hotspot_excel_.reset();
        return;
    }
    HotspotProcessor processor(hotspot_list_->records);
    // Set before any output is produced: the processor starts with "cycles", so counts in "ns"
    // would otherwise carry the wrong unit.
    processor.set_unit(hotspot_list_->unit);
    processor.print_summary_report(cmd_option_);
    throw_if_save_interrupted();
    hotspot_excel_ = processor.process2excel(hotspot_list_->intervals, hotspot_list_->times);
    throw_if_save_interrupted();
}

void ReportGenerate::flame_graph_report() const {
    std::optional<FlameGraphFiles> files;
    try {
        files = save_flame_graph(json_data_, output_, [] { throw_if_save_interrupted(); });
    } catch (const DataSavingError&) {
        // Passed on rather than recorded, so that an interrupt ends the run instead of counting as
        // a file that could not be written.
        throw;
    } catch (const std::exception& e) {
        report_generate_logger().error("The flame graph could not be written: {}", e.what());
        outputs_.failed(fmt::format("the flame graph files in {}", output_.value_or("the current directory")), e.what());
        return;
    }
    // Missing hotspot data is only warned about; nothing is entered as failed in `outputs_`.
    if (!files) {
        report_generate_logger().warning("The result has no hotspot data, so no flame graph was written.");
        return;
    }
    outputs_.written(files->svg_path);
    outputs_.written(files->folded_path);
    std::printf("The flame graph has been saved to %s\n", files->svg_path.c_str());
    std::printf("The folded stacks have been saved to %s\n", files->folded_path.c_str());
    std::fflush(stdout);
}

std::optional<std::string> ReportGenerate::save_data() const {
    print_line("Save statistics and time series data to an Excel file. Please wait.");
    throw_if_save_interrupted();
    // Empty when no application logs were given, and then no service JSON file is attempted.
    if (!service_pre_data_.empty()) {
        // A service file that cannot be written does not keep the workbook
        // from being written; the run fails at its end.
        try {
            // Written straight from the parsed rows, never copied into a
            // JSON tree first.
            outputs_.written(PublicMethod::save_json_output(
                output_, "service",
                [&](std::ostream& out) { service_pre_data_.write_json(out, throw_if_save_interrupted); },
                throw_if_save_interrupted));
        } catch (const DataSavingError&) {
            throw;
        } catch (const std::exception& e) {
            report_generate_logger().error("{}", e.what());
            outputs_.failed(fmt::format("the service JSON file in {}", output_.value_or("the current directory")), e.what());
        }
    }
    if (per_cpu_ && cmd_option_.is_sys_collect) {
        print_line("The time sequence data of each CPU will be saved for a long time. Please wait patiently.");
    }
    std::optional<std::string> workbook =
        save_to_excel(*sys_data_list_, static_cast<CPUType>(cpu_type_), service_data_, hotspot_excel_, output_);
    // An absent path is recorded, not thrown, so a requested flame graph is still attempted. If it
    // succeeds, `outputs_` then holds one failed entry and two written ones, besides any service
    // file.
    if (workbook) {
        outputs_.written(*workbook);
    } else {
        // Why was logged by the workbook writer.
        outputs_.failed(fmt::format("the Excel workbook in {}", output_.value_or("the current directory")), "see the error above");
    }
    return workbook;
}

std::optional<std::string> ReportGenerate::generate_report() {
    get_processed_data();
    system_report();
    hotspot_report();
    std::optional<std::string> workbook = save_data();
    if (flame_graph_) flame_graph_report();
    // Comes last so that its account covers the service file, the workbook and the flame graph
    // files alike.
    outputs_.finish();
    return workbook;
}

std::optional<std::string> report_display(const std::string& input, const std::optional<std::string>& output,
                                          bool per_cpu, const std::optional<ApplicationArgs>& application_args,
                                          bool flame_graph, int log_utc_offset_seconds) {
    OOMGuard memory_guard;
    // The workbook keeps one temporary file open per sheet until it is
    // closed; a per-CPU report of a large machine needs more than the usual
    // soft limit of open files. The hard limit is plenty: the report asks for
    // no more, as any user may, and so has nothing to warn about.
    UlimitManager file_limit_guard("/", false, true, UlimitManager::BASE_DESCRIPTORS);
    signal_handler.setup_save_handlers();
    // Declared outside the `try` so that the handler can still ask it which files were kept, and
    // after the guards so that it is destroyed before they are. It stays empty when the
    // constructor throws, hence the check in the handler.
    std::optional<ReportGenerate> generator;
    try {
        generator.emplace(input, output, per_cpu, application_args);
        // Both settings are read during `generate_report`, so they have to be made before it.
        generator->set_flame_graph(flame_graph);
        generator->set_log_utc_offset(log_utc_offset_seconds);
        return generator->generate_report();
    } catch (const DataSavingError&) {
        report_generate_logger().debug("Received exit signal during the report phase");
        if (generator) report_generate_logger().warning("{}", generator->outputs().kept_text());
        throw;
    }
}

}  // namespace ostprof::report
