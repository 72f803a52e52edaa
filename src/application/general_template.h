// The general CSV template: any tool's timed KPI values, log lines and
// texts in one CSV file whose first row names the columns.
//
//   TIME, qps(SUM), latency(AVG), LEVEL, INFORMATION, host
//   2025-03-01 10:00:00.5, 1200, 3.5, ERROR, lost connection, db1
//
// The first column is the time; "name(SUM)" and "name(AVG)" columns are
// KPIs, added or averaged per report interval; LEVEL and INFORMATION
// together are a log; every other column is text. Each file becomes a
// `ResultDTO` of three parts ("kpi", "logs", "text") under its file stem.
// Every fault of a file (its header, a time, a KPI cell, a row of the
// wrong length, unbalanced quotes) ends the load with ParamsCheckException
// naming the file; nothing partial is returned.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace ostprof::application {

// Rows of one part under their time keys, keys in order; one row per key
// as read, several once grouped by report interval.
using TimeKeyedValues = std::vector<std::pair<std::string, std::vector<Row>>>;

struct TemplateDataDTO {
    std::vector<std::string> headers;
    std::vector<std::string> types;
    TimeKeyedValues data;
};

struct ResultDTO {
    TemplateDataDTO kpi;
    TemplateDataDTO logs;
    TemplateDataDTO text;

    // The parts with their names, in the order "kpi", "logs", "text".
    std::array<std::pair<const char*, const TemplateDataDTO*>, 3> get_items() const {
        return {{{"kpi", &kpi}, {"logs", &logs}, {"text", &text}}};
    }
};

// File stem to its parts, in file order.
using TemplateResults = std::vector<std::pair<std::string, ResultDTO>>;

// The cells of a CSV file: the header and the non-empty rows, each with
// the line it starts on.
struct CVSDataDTO {
    std::vector<std::string> headers;
    std::vector<std::pair<size_t, std::vector<std::string>>> data;
};

// Reads one template file (UTF-8, an optional byte-order mark, comma
// separated, double quotes with doubled quotes inside).
CVSDataDTO read_data(const std::string& path);

// Checks the header and the rows of one file and splits them into parts.
ResultDTO process_data(const std::string& path, const CVSDataDTO& csv);

// Every file in order; a later file with the same stem replaces an earlier one.
TemplateResults template_get_all(const std::vector<std::string>& log_paths);

// Rewrites every time key to `decimals` digits and joins the rows of keys
// that become equal.
void template_partition_by_intervals(TemplateResults& results, int decimals);

}  // namespace ostprof::application
