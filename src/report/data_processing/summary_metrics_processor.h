// The summary of a result document: one summary table per metric group,
// under the four categories, computed afresh on every call.
#pragma once

#include "report/data_processing/category_processors.h"
#include "report/table_printer.h"
#include "report/command_options.h"

namespace ostprof::report {

class SummaryMetricsProcessor {
public:
    explicit SummaryMetricsProcessor(const ResultDocument& result, CpuTypeResolver resolver = resolve_named_cpu_type);

    // "CPU Metrics", "Memory Access Metrics", "IO Metrics", "Net Metrics",
    // each mapping group names to summary tables (empty when no data).
    SummaryResult processing_summary_data() const;

    const CommandOptions& command_options() const { return options_; }

private:
    const ResultDocument& result_;
    CpuTypeResolver resolver_;
    CommandOptions options_;
};

}  // namespace ostprof::report
