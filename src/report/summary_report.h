// The terminal summary of a result document: the summary tables of every
// category under their banners, as `collect` prints it at the end of a run
// and for each interval's sub-report.
#pragma once

#include <string>

#include "report/result_document.h"

namespace ostprof::report {

// Prints the summary to standard output, after `notice` on a line of its own
// when one is given. When no table has data it logs the error "The
// statistics data is empty. The command line does not print data." instead
// and returns false.
bool print_summary_report(const ResultDocument& document, const std::string& notice = {});

}  // namespace ostprof::report
