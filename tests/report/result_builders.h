// Small result documents built in code for the report tests: tables with
// their timestamps, a document with a processor type and a command, and a
// processor-type resolver that knows two Ostrel models by short texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report/data_processing/category_processors.h"
#include "report/result_document.h"
#include "utils/normalized_topdown.h"
#include "utils/value.h"

namespace ostprof::report::test_results {

// 2025-01-09 15:04:05 at UTC+08:00.
inline constexpr double kT0 = 1736406245.0;

struct Stamp {
    double time;
    std::vector<Row> rows;
};

inline ResultTable make_table(const std::string& name, std::vector<std::string> header, std::vector<Stamp> stamps) {
    ResultTable table{name, std::move(header), {}};
    for (auto& s : stamps) table.data.push_back({std::to_string(s.time), s.time, std::move(s.rows)});
    return table;
}

// Stored texts of two Ostrel models as a result file would hold them.
inline int test_resolver(const std::string& text) {
    if (text == "T5") return CpuTypeNumber::OstrelT5;
    if (text == "T5B") return CpuTypeNumber::OstrelT5B;
    return resolve_named_cpu_type(text);
}

inline ResultDocument make_document(const std::string& cpu_type, std::vector<std::string> command) {
    ResultDocument doc;
    doc.command = std::move(command);
    doc.system_architecture.cpu_type = cpu_type;
    doc.system_architecture.hyper_thread = false;
    return doc;
}

inline void put(ResultDocument& doc, const std::string& category, ResultTable table) {
    doc.find_category(category)->tables.push_back(std::move(table));
}

}  // namespace ostprof::report::test_results
