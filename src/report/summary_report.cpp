/*
 * Computes the summary tables of a result document and prints them through LogPrinter, with the
 * notice first. The emptiness check runs before any output, so a false return means that nothing
 * was printed.
 */
#include "report/summary_report.h"

#include <cstdio>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/table_printer.h"
#include "utils/logger.h"

namespace ostprof::report {

bool print_summary_report(const ResultDocument& document, const std::string& notice) {
    SummaryMetricsProcessor processor(document);
    SummaryResult statistics = processor.processing_summary_data();
    bool empty = true;
    for (const auto& [category, groups] : statistics) {
        // One group in one category is enough to go on.
        if (!groups.empty()) empty = false;
    }
    if (empty) {
        get_logger("report.summary_report").error("The statistics data is empty. The command line does not print data.");
        return false;
    }
    if (!notice.empty()) std::printf("%s\n", notice.c_str());
    LogPrinter(statistics).generate_report(processor.command_options());
    return true;
}

}  // namespace ostprof::report
