// Reduction of the per-timestamp tables of a result document to summary
// tables: totals, means and extremes over the whole collection, per CPU set,
// per device or for the whole system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report/table_printer.h"
#include "utils/json_io.h"
#include "utils/normalized_topdown.h"
#include "utils/value.h"

namespace ostprof::report {

using json = Json;

// A group table ({"header": [...], "data": {timestamp: [row, ...]}}) of a
// result document. Rows are read straight from the document (a long
// collection holds millions of cells), so the document must outlive the
// table unless the table was built from a temporary.
class GroupTable {
public:
    static GroupTable from_json(const json& group);  // a view into `group`
    static GroupTable from_json(json&& group);       // keeps `group`

    const std::vector<std::string>& header() const { return header_; }
    // Whether the rows are per CPU: the header names a "CPU" column.
    bool is_per_cpu() const;
    // All timestamps, empty ones included.
    size_t timestamp_count() const;
    // Rows per timestamp: the row count of the first timestamp holding rows.
    size_t rows_per_timestamp() const;
    // Timestamps holding at least one row.
    size_t non_empty_timestamps() const;

    // Calls `visit(row)` with every row (a JSON array) in file order.
    template <typename Visit>
    void for_each_row(Visit&& visit) const {
        if (data_ == nullptr) return;
        for (const auto& [timestamp, rows] : data_->items()) {
            if (!rows.is_array()) continue;
            for (const auto& row : rows) {
                if (row.is_array()) visit(row);
            }
        }
    }

private:
    std::vector<std::string> header_;
    const json* data_ = nullptr;
    std::shared_ptr<const json> owned_;
};

// Totals of a group and the sums they were made of (event name to total,
// plus "CPU-NUM" for per-CPU tables).
struct TotalsResult {
    EventCounts sums;
    Table table;
};

class StatisticalValueCalculation {
public:
    explicit StatisticalValueCalculation(const json& result) : result_(result) {}
    virtual ~StatisticalValueCalculation() = default;

    // The category mapping of the result, or an empty one.
    const json& get_data(const std::string& category) const;
    // The category's summary tables, in group order.
    virtual SummaryGroups process_data() const = 0;

    // Every metric column summed over all rows of all timestamps.
    static TotalsResult calculate_all_timestamp_cpu_sum(const GroupTable& table);
    // Sums divided by CPU count times non-empty timestamps, truncated.
    static Table calculate_all_timestamp_cpu_mean(const GroupTable& table);
    // Every column's sum divided by all timestamps times rows per timestamp.
    static Table calculate_all_timestamp_no_sub_indicator_mean(const GroupTable& table, int places);
    // One row per device: its texts, then its sums divided by the
    // non-empty timestamps.
    static Table calculate_all_timestamp_mean(const GroupTable& table, int places);
    // One row per latency class: largest maximum, smallest minimum and the
    // truncated mean of the averages.
    static Table calculate_max_and_min_timestamp_mean(const GroupTable& table);
    // The 16 instruction-mix percentages from instruction totals.
    static Table calculate_instruction_distribution(const EventCounts& totals);

protected:
    const json& result_;
};

}  // namespace ostprof::report
