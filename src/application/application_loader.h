// The entry of application log parsing: `load_application_data` reads the
// log files of one named application through its parser (and
// `load_template_data` those of the general template) and groups their rows by their time keys cut to the
// decimals of the report interval (the shape of the service JSON file);
// every row keeps its own full time, by which the report lays it over its
// timeline. Template rows keep their keys as written.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "application/application_info.h"
#include "application/general_template.h"
#include "application/time_key.h"
#include "utils/json_fwd.h"
#include "utils/json_text.h"

namespace ostprof::application {

struct ApplicationData {
    // The named applications: log key to its grouped rows.
    ParsedLogs logs;
    // The general template: file stem to its parts.
    TemplateResults templates;
    // Decimals of the report interval: those of the service file's keys.
    int decimals = 0;
    // Whether each row of `logs` carries its own full time key
    // (application::row_time), as loaded rows do; the alignment then lays
    // every row by it rather than by its group's cut key.
    bool rows_carry_time = false;

    bool empty() const { return logs.empty() && templates.empty(); }
    // The service file's content: for the named applications log key to
    // "header", "data" (time key, cut to `decimals`, to rows) and
    // "log_level"; for the template
    // file stem to "kpi", "logs", "text", each with "headers", "types" and
    // "data".
    // Written straight from the rows (a large log is never copied into a
    // JSON tree); `checkpoint` runs now and then while writing.
    void write_json(std::ostream& out, const WriteCheckpoint& checkpoint = {}) const;
    Json to_json() const;
};

// Loads and groups the logs with `parser`. `interval` is the report's
// sampling interval; its decimals fix the decimals of the service file's
// time keys. Every fault of a file raises ParamsCheckException naming the
// file.
ApplicationData load_application_data(const ApplicationParser& parser, const std::vector<std::string>& log_paths,
                                      double interval);
// The same for the CSV files of the general template.
ApplicationData load_template_data(const std::vector<std::string>& log_paths, double interval);

// Rewrites the time keys (three decimals as parsed) to `decimals` digits
// and joins the rows of keys that become equal, in their order.
void application_partition_by_intervals(ParsedLogs& logs, int decimals);

}  // namespace ostprof::application
