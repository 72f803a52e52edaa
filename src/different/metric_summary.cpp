/*
 * Turns the nested summary tables of one run into flat metric maps that can be compared key by
 * key. parse_sys_summary_data walks the groups and tables in order, offers each table to
 * process_summary_metrics for machine totals, and then uses is_device_table to choose between one
 * map per device and a single map. DDRC device tables go to process_ddrc_metrics instead and leave
 * only their totals. All of them write into the same FlatSummary, so the order of the calls is
 * also the order of the flattened tables.
 */
#include "different/metric_summary.h"

#include <algorithm>

#include "utils/define_constant.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof::different {

namespace {

using DN = DataNameConstants;

constexpr const char* kTotalPrefix = "Total ";

// Returns a pointer into the constant table itself, or nullptr for a table that has no listed
// metrics.
const std::vector<std::string>* listed_metrics(const std::string& table_name) {
    for (const auto& [name, metrics] : DN::SUMMARY_TABLE_METRIC_DICT) {
        if (name == table_name) return &metrics;
    }
    return nullptr;
}

const std::string* summary_table_name(const std::string& table_name) {
    for (const auto& [name, summary] : DN::TABLE_WITH_SUMMARY) {
        if (name == table_name) return &summary;
    }
    return nullptr;
}

// Adds a cell to a running total, rounded to 2 decimals. Cells without a
// number (a device's text column) add nothing.
void add_to_total(MetricValues& totals, const std::string& key, const Value& cell) {
    const std::optional<double> value = cell.number();
    if (!value) return;
    // The stored total is itself rounded, so the next addition starts from the rounded value:
    // 0.126 added twice gives 0.13 and then 0.26.
    Value& total = totals[key];
    total = Value(round_half_even(total.number().value_or(0.0) + *value, 2));
}

}  // namespace

void MetricSummary::process_summary_metrics(const Table& metric_list, const std::string& metric_table_name,
                                            FlatSummary& parsed_sys_summary_data, const std::string& table_group_name) {
    const std::vector<std::string>* metrics = listed_metrics(metric_table_name);
    const std::string* summary_name = summary_table_name(metric_table_name);
    // Both lookups must succeed; otherwise nothing is inserted, not even an empty group.
    if (metrics == nullptr || summary_name == nullptr) return;

    FlatTables& tables = parsed_sys_summary_data[table_group_name];
    // This reference points into the vector behind `tables`. Inserting another table into the
    // group while it is in use could move the entries and leave it dangling.
    MetricValues& summary = tables[*summary_name];
    summary = MetricValues();
    // Setting the totals first fixes their order to that of the metric list, whatever the column
    // order, and leaves 0.0 for a metric without a column.
    for (const auto& metric : *metrics) summary.set(kTotalPrefix + metric, Value(0.0));
    if (metric_list.empty()) return;

    const Row& header = metric_list.front();
    for (size_t r = 1; r < metric_list.size(); ++r) {
        const Row& row = metric_list[r];
        // The first cell names the device and is not added up.
        const size_t cells = std::min(header.size(), row.size());
        for (size_t c = 1; c < cells; ++c) {
            const std::string name = header[c].to_text();
            if (std::find(metrics->begin(), metrics->end(), name) == metrics->end()) {
                // A column the summary does not know: no summary at all
                // rather than one that leaves part of the table out.
                tables.erase(*summary_name);
                return;
            }
            add_to_total(summary, kTotalPrefix + name, row[c]);
        }
    }
}

void MetricSummary::process_ddrc_metrics(const Table& metric_list, FlatSummary& parsed_sys_summary_data,
                                         const std::string& table_group_name) {
    const std::string read_total = kTotalPrefix + DN::DDRC_RD_BW_METRIC_NAME;
    const std::string write_total = kTotalPrefix + DN::DDRC_WR_BW_METRIC_NAME;
    MetricValues& summary = parsed_sys_summary_data[table_group_name][DN::DDRC_SUMMARY_TABLE_NAME];
    summary = MetricValues();
    summary.set(read_total, Value(0.0));
    summary.set(write_total, Value(0.0));
    if (metric_list.empty()) return;

    const Row& header = metric_list.front();
    for (size_t r = 1; r < metric_list.size(); ++r) {
        const Row& row = metric_list[r];
        // A row may be shorter or longer than the header; only columns present in both are read.
        const size_t cells = std::min(header.size(), row.size());
        for (size_t c = 1; c < cells; ++c) {
            const std::string name = header[c].to_text();
            // Columns are matched by substring, with read tested first. A column that matches
            // neither is skipped and the summary is kept, unlike in process_summary_metrics.
            if (contains(name, DN::DDRC_RD_BW_METRIC_NAME)) {
                add_to_total(summary, read_total, row[c]);
            } else if (contains(name, DN::DDRC_WR_BW_METRIC_NAME)) {
                add_to_total(summary, write_total, row[c]);
            }
        }
    }
}

std::string process_device_name(std::string_view device_name) {
    if (contains(device_name, DN::HHA) || contains(device_name, DN::PCIE) || contains(device_name, DN::PA)) {
        // "HHA DEVICE 0" becomes "DEVICE 0"; a label without a blank is kept whole.
        const size_t blank = device_name.find(' ');
        if (blank != std::string_view::npos) return std::string(device_name.substr(blank + 1));
    }
    return std::string(device_name);
}

bool is_device_table(const Table& table) {
    // The size includes the header, so this means at least two rows of values. With exactly one
    // such row, the type of its first cell decides.
    if (table.size() > 2) return true;
    if (table.size() < 2) return false;
    const Row& values = table[1];
    if (values.empty()) return false;
    const Value& first = values.front();
    return !(first.is_number() || first.is_bool());
}

FlatSummary parse_sys_summary_data(const report::SummaryResult& summary) {
    FlatSummary flat;
    for (const auto& [group, tables] : summary) {
        for (const auto& [name, table] : tables) {
            // Called before the size check, so a listed table that is empty or has only a header
            // still gets its totals at 0.0.
            MetricSummary::process_summary_metrics(table, name, flat, group);
            if (table.size() < 2) continue;
            const Row& header = table.front();
            if (is_device_table(table)) {
                // Only a device-shaped DDRC table is added up; a two-row one whose first value is
                // a number takes the simple branch below.
                if (contains(name, DN::DDRC)) {
                    MetricSummary::process_ddrc_metrics(table, flat, group);
                    continue;
                }
                for (size_t r = 1; r < table.size(); ++r) {
                    const Row& row = table[r];
                    if (row.empty()) continue;
                    // Two rows with the same device label share one map, and the later row
                    // overwrites the values of the earlier one.
                    MetricValues& metrics = flat[group][name + " " + process_device_name(row.front().to_text())];
                    const size_t cells = std::min(header.size(), row.size());
                    for (size_t c = 1; c < cells; ++c) metrics.set(header[c].to_text(), row[c]);
                }
            } else {
                MetricValues& metrics = flat[group][name];
                const Row& values = table[1];
                const size_t cells = std::min(header.size(), values.size());
                // Starts at column 0, since the first cell here is a metric and not a device name.
                for (size_t c = 0; c < cells; ++c) metrics.set(header[c].to_text(), values[c]);
            }
        }
    }
    return flat;
}

}  // namespace ostprof::different
