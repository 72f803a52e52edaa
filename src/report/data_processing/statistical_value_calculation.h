// Reduction of the per-timestamp tables of a result document to summary
// tables: totals, means and extremes over the whole collection, per CPU set,
// per device or for the whole system.
#pragma once

#include <string>
#include <vector>

#include "report/result_document.h"
#include "report/table_printer.h"
#include "utils/normalized_topdown.h"
#include "utils/value.h"

namespace ostprof::report {

// Totals of a group and the sums they were made of (event name to total,
// plus "CPU-NUM" for per-CPU tables).
struct TotalsResult {
    EventCounts sums;
    Table table;
};

class StatisticalValueCalculation {
public:
    explicit StatisticalValueCalculation(const ResultDocument& result) : result_(result) {}
    virtual ~StatisticalValueCalculation() = default;

    // The category of the result, or an empty one.
    const ResultCategory& get_data(const std::string& category) const;
    // The category's summary tables, in group order.
    virtual SummaryGroups process_data() const = 0;

    // Every metric column summed over all rows of all timestamps.
    static TotalsResult calculate_all_timestamp_cpu_sum(const ResultTable& table);
    // Sums divided by CPU count times non-empty timestamps, truncated.
    static Table calculate_all_timestamp_cpu_mean(const ResultTable& table);
    // Every column's sum divided by all timestamps times rows per timestamp.
    static Table calculate_all_timestamp_no_sub_indicator_mean(const ResultTable& table, int places);
    // One row per device: its texts, then its sums divided by the
    // non-empty timestamps.
    static Table calculate_all_timestamp_mean(const ResultTable& table, int places);
    // One row per latency class: largest maximum, smallest minimum and the
    // truncated mean of the averages.
    static Table calculate_max_and_min_timestamp_mean(const ResultTable& table);
    // The 16 instruction-mix percentages from instruction totals.
    static Table calculate_instruction_distribution(const EventCounts& totals);
    // A sum divided by `divisor`, truncated toward zero to an integer; the
    // integer 0 for a zero divisor.
    static Value truncated_mean(const Value& sum, size_t divisor);

protected:
    const ResultDocument& result_;
};

}  // namespace ostprof::report
