// The summary of a result document: one summary table per metric group,
// under the four categories, computed afresh on every call.
#pragma once

#include "report/data_processing/category_processors.h"
#include "report/table_printer.h"

namespace ostprof::report {

// What the stored command of a result says about the collection's scope:
// whether it was system-wide, and the launched workload's words.
TitleScope command_scope(const json& result);

class SummaryMetricsProcessor {
public:
    explicit SummaryMetricsProcessor(const json& result, CpuTypeResolver resolver = resolve_named_cpu_type);

    // "CPU Metrics", "Memory Access Metrics", "IO Metrics", "Net Metrics",
    // each mapping group names to summary tables (empty when no data).
    SummaryResult processing_summary_data() const;

    const TitleScope& scope() const { return scope_; }

private:
    const json& result_;
    CpuTypeResolver resolver_;
    TitleScope scope_;
};

}  // namespace ostprof::report
