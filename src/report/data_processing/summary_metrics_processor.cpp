/*
 * Builds the four-part summary of a result document by running one category processor after
 * another and storing its tables under the category name.
 */
#include "report/data_processing/summary_metrics_processor.h"

#include "utils/define_constant.h"
#include "utils/logger.h"

namespace ostprof::report {

namespace {

const Logger& summary_metrics_processor_logger() { return get_logger("report.summary"); }

}  // namespace

// The document is held by reference and must outlive this object, while the command options are
// derived from it once, here.
SummaryMetricsProcessor::SummaryMetricsProcessor(const ResultDocument& result, CpuTypeResolver resolver)
    : result_(result), resolver_(std::move(resolver)), options_(result) {}

SummaryResult SummaryMetricsProcessor::processing_summary_data() const {
    summary_metrics_processor_logger().debug("Enter the statistics data processing logic.");
    SummaryResult summary;
    // The order of these calls is the order of the categories in the summary. The CPU processor
    // alone is handed the type resolver, and the IO processor depends on the system-collection
    // flag.
    summary.emplace_back(DataNameConstants::CPU_METRICS, CPUSummaryMetricsProcessor(result_, resolver_).process_data());
    summary.emplace_back(DataNameConstants::MEMORY_ACCESS_METRICS, MemorySummaryMetricsProcessor(result_).process_data());
    summary.emplace_back(DataNameConstants::IO_METRICS,
                         IOSummaryMetricsProcessor(result_, options_.is_sys_collect).process_data());
    summary.emplace_back(DataNameConstants::NET_METRICS, NetSummaryMetricsProcessor(result_).process_data());
    summary_metrics_processor_logger().debug("Leave the statistics data processing logic.");
    return summary;
}

}  // namespace ostprof::report
