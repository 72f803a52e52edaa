// The `report` run: one result file turned into the terminal summary and a
// workbook. `ReportGenerate` loads the file and runs the steps in their
// fixed order (processing, terminal summary, hotspot section, saving, and
// the flame graph when asked for);
// `report_display` wraps one run in the memory guard and the save-phase
// signal handling, so that an interrupt anywhere ends the run where it is
// and leaves no output file behind.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/application_loader.h"
#include "application/time_key.h"
#include "report/application_kinds.h"
#include "report/command_options.h"
#include "report/hotspot_excel_data.h"
#include "report/hotspot_processor.h"
#include "report/result_document.h"
#include "report/system_data.h"
#include "utils/output_files.h"

namespace ostprof::report {

class ReportGenerate {
public:
    // Loads the result file. A file without "System Architecture" cannot be
    // reported and throws.
    ReportGenerate(const std::string& data_path, std::optional<std::string> report_path, bool per_cpu,
                   std::optional<ApplicationArgs> application_args);

    // Processing, terminal summary, hotspot section, saving, in this order.
    // Returns the workbook's path when one was written.
    std::optional<std::string> generate_report();

    void get_processed_data();
    void system_report() const;
    void hotspot_report();
    std::optional<std::string> save_data() const;

    // The UTC offset at which the application logs' clock times are read
    // (UTC+08:00 unless the user says otherwise).
    void set_log_utc_offset(int seconds) { log_utc_offset_seconds_ = seconds; }

    // Also write the flame graph files of the hotspot data next to the
    // workbook (flame_graph.h).
    void set_flame_graph(bool enabled) { flame_graph_ = enabled; }
    // Writes them; says so when the result has no hotspot data.
    void flame_graph_report() const;

    const ResultDocument& json_data() const { return json_data_; }
    const CommandOptions& cmd_option() const { return cmd_option_; }
    int cpu_type() const { return cpu_type_; }
    // Set by get_processed_data.
    const std::optional<SystemData>& sys_data_list() const { return sys_data_list_; }

private:
    ResultDocument json_data_;
    std::optional<std::string> output_;
    bool per_cpu_;
    std::optional<ApplicationArgs> application_args_;
    CommandOptions cmd_option_;
    int cpu_type_ = 0;
    SummaryResult statistic_data_;
    std::optional<SystemData> sys_data_list_;
    std::optional<HotspotSeries> hotspot_list_;
    std::optional<HotspotExcelData> hotspot_excel_;
    // The parsed application logs and their tables on the timeline.
    application::ApplicationData service_pre_data_;
    std::optional<ApplicationTables> service_data_;
    int log_utc_offset_seconds_ = application::DEFAULT_LOG_UTC_OFFSET_SECONDS;
    bool flame_graph_ = false;

public:
    // The files written so far and those that could not be.
    const OutputFiles& outputs() const { return outputs_; }

private:
    mutable OutputFiles outputs_;
};

// Runs one report: memory guard and save-phase signal handlers for the
// whole run. An output file that cannot be written is logged and the
// others are still written; the run then fails with one line naming the
// files written and those not written. An interrupt is logged at debug
// level (with the files kept so far at warning level) and passed on; so is a
// refused input (ParamsCheckException, for example a log file that cannot
// be parsed), which ends the run with nothing printed or written after the
// point of failure and, at the dispatcher, with status 1. Returns the
// workbook's path when one was written.
std::optional<std::string> report_display(const std::string& input, const std::optional<std::string>& output,
                                          bool per_cpu, const std::optional<ApplicationArgs>& application_args,
                                          bool flame_graph = false,
                                          int log_utc_offset_seconds = application::DEFAULT_LOG_UTC_OFFSET_SECONDS);

}  // namespace ostprof::report
