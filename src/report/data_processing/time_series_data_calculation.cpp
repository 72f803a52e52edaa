/*
 * Folds the rows recorded at one timestamp into one output row, so that a group becomes a table
 * over time. The sum and mean aggregations run through per_timestamp, which writes the time
 * columns, adds up the metric columns and hands both to a callback that divides and appends. The
 * device totals have their own loop over a fixed range of columns, and get_indicator_data copies
 * matching rows without summing. Positions count from 1 and include timestamps without rows, so
 * the elapsed time stays tied to the place in the collection.
 */
#include "report/data_processing/time_series_data_calculation.h"

#include <algorithm>

#include "report/data_processing/statistical_value_calculation.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/public_method.h"
#include "utils/safe_math.h"

namespace ostprof::report {

namespace {

const Logger& time_series_data_calculation_logger() { return get_logger("report.time_series"); }

using D = DataNameConstants;
constexpr int PLACES_2 = DataFormatConstants::DECIMAL_PLACES_2;

Row time_header() { return {Value(D::TIME_NUM), Value(D::TIME)}; }

// Header row: the time columns, then `names[first, last)`.
Row header_from(const std::vector<std::string>& names, size_t first, size_t last) {
    Row header = time_header();
    // A range that reaches past the last name is cut, so a table with fewer columns gets a shorter
    // header instead of a read out of bounds.
    last = std::min(last, names.size());
    for (size_t c = first; c < last; ++c) header.emplace_back(names[c]);
    return header;
}

// Sums of the columns [first, last) over the rows of one timestamp.
std::vector<Value> column_sums(const std::vector<Row>& rows, size_t first, size_t last) {
    // The bounds are unsigned. For an empty header with first = 1 the plain difference would wrap
    // around, so such a range gives no sums.
    std::vector<ValueSum> sums(last > first ? last - first : 0);
    for (const Row& row : rows) {
        // Short rows add just the cells they have; a row that ends before first adds nothing.
        const size_t end = std::min(last, row.size());
        for (size_t c = first; c < end; ++c) sums[c - first].add(row[c]);
    }
    std::vector<Value> out;
    out.reserve(sums.size());
    // A column the machine could not count stays missing in the sums.
    for (const ValueSum& s : sums) out.push_back(s.value_or_missing());
    return out;
}

// Per timestamp: the time columns and the sums of the columns from
// `first` on, divided and finished by `finish`. Timestamps without rows give
// no row when `skip_empty` is set.
template <typename Finish>
Table per_timestamp(const ResultTable& table, double interval, size_t first, bool skip_empty, Row header,
                    Finish&& finish) {
    // The callback receives a row that already holds the two time columns and must append as many
    // cells as the header has after them.
    Table out{std::move(header)};
    const size_t last = table.header.size();
    for (size_t k = 0; k < table.data.size(); ++k) {
        const TimestampRows& entry = table.data[k];
        // Skipping does not renumber: k still counts the empty timestamp. At an interval of 0.5
        // the third timestamp keeps the elapsed time 1.5 even if the second has no rows.
        if (skip_empty && entry.rows.empty()) continue;
        Row row = TimeSeriesDataCalculation::time_columns(k + 1, entry, interval);
        // The row count passed on is that of this timestamp, which can differ from the table-wide
        // rows_per_timestamp.
        finish(row, column_sums(entry.rows, first, last), entry.rows.size());
        out.push_back(std::move(row));
    }
    return out;
}

// Per timestamp: the time columns and the sums of `count` columns from the
// third on (the first two name the device and its NUMA node).
Table device_column_totals(const ResultTable& table, double interval, size_t count) {
    constexpr size_t first = 2;
    Table out{header_from(table.header, first, first + count)};
    // Cut in the same way as in header_from, so that header and rows keep the same width when the
    // table has fewer columns than asked for.
    const size_t last = std::min(table.header.size(), first + count);
    for (size_t k = 0; k < table.data.size(); ++k) {
        const TimestampRows& entry = table.data[k];
        // Timestamps without rows are not skipped here, so the output has one row per timestamp of
        // the group.
        Row row = TimeSeriesDataCalculation::time_columns(k + 1, entry, interval);
        for (Value& sum : column_sums(entry.rows, first, last)) row.push_back(std::move(sum));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

// Both fields are checked before they are dereferenced, and the resolver runs after the checks, so
// it is not called for an incomplete entry.
ProcessorArchitecture read_processor_architecture(const ResultDocument& result, const CpuTypeResolver& resolver) {
    const SystemArchitecture& arch = result.system_architecture;
    if (!arch.cpu_type) {
        throw OstprofError("The \"" + D::SYSTEM_ARCHITECTURE + "\" entry of the result has no \"" + D::CPU_TYPE + "\".");
    }
    if (!arch.hyper_thread) {
        throw OstprofError("The \"" + D::SYSTEM_ARCHITECTURE + "\" entry of the result has no \"" + D::HYPTER_THREAD +
                           "\".");
    }
    return {resolver(*arch.cpu_type), *arch.hyper_thread};
}

const ResultCategory& TimeSeriesDataCalculation::get_data(const std::string& category) const {
    time_series_data_calculation_logger().debug("Enter the {} time series data processing logic.", category);
    const ResultCategory& found = result_.category(category);
    if (found.tables.empty()) time_series_data_calculation_logger().debug("No {} data collected.", category);
    return found;
}

// Computed from the position instead of by repeated addition, so rounding errors do not build up.
// Position 3 at an interval of 0.333 gives 0.999, which is rounded to 1.0.
Value TimeSeriesDataCalculation::time_num(size_t position, double interval) {
    return Value(round_half_even(static_cast<double>(position) * interval, PLACES_2));
}

Row TimeSeriesDataCalculation::time_columns(size_t position, const TimestampRows& entry, double interval) {
    return {time_num(position, interval), Value(PublicMethod::format_time_with_precision(entry.time, interval))};
}

// Fills the table and the mappings in one pass: the callback appends to result.sums while
// per_timestamp builds the table. Entry i of the sums therefore belongs to table row i + 1, after
// the header row.
TimestampSumsResult TimeSeriesDataCalculation::calculate_single_timestamp_cpu_sum(const ResultTable& table,
                                                                                  double interval) {
    const bool per_cpu = table.is_per_cpu();
    const size_t first = per_cpu ? 1 : 0;
    // Read once for the whole table, so the count in the last column is the same at each
    // timestamp.
    const Value cpu_count(static_cast<int64_t>(table.rows_per_timestamp()));
    Row header = header_from(table.header, first, table.header.size());
    if (per_cpu) header.emplace_back(D::CPU_NUM);

    TimestampSumsResult result;
    result.table = per_timestamp(table, interval, first, true, std::move(header),
                                 [&](Row& row, std::vector<Value> sums, size_t) {
                                     // Cells 0 and 1 are the time columns that per_timestamp has
                                     // just written; the copy must be taken from there before
                                     // metrics are appended.
                                     TimestampSums mapping{row[0], row[1].as_string(), {}};
                                     for (size_t i = 0; i < sums.size(); ++i) {
                                         // first + i leads back from the position in the sums to
                                         // the header column. The value is copied into the mapping
                                         // before the next line moves it away, so the two lines
                                         // must keep this order.
                                         mapping.sums[table.header[first + i]] = sums[i];
                                         row.push_back(std::move(sums[i]));
                                     }
                                     if (per_cpu) {
                                         mapping.sums[D::CPU_NUM] = cpu_count;
                                         row.push_back(cpu_count);
                                     }
                                     result.sums.push_back(std::move(mapping));
                                 });
    return result;
}

// Divides by the table-wide CPU count, not by the rows present, so a CPU absent from a timestamp
// weighs in as 0. With 8 CPUs a sum of 30 gives 3.75, truncated to 3.
Table TimeSeriesDataCalculation::calculate_single_timestamp_cpu_mean(const ResultTable& table, double interval) {
    const bool per_cpu = table.is_per_cpu();
    const size_t first = per_cpu ? 1 : 0;
    const size_t cpu_count = table.rows_per_timestamp();
    Row header = header_from(table.header, first, table.header.size());
    if (per_cpu) header.emplace_back(D::CPU_NUM);
    return per_timestamp(table, interval, first, true, std::move(header),
                         [&](Row& row, const std::vector<Value>& sums, size_t) {
                             for (const Value& sum : sums) {
                                 row.push_back(StatisticalValueCalculation::truncated_mean(sum, cpu_count));
                             }
                             if (per_cpu) row.emplace_back(static_cast<int64_t>(cpu_count));
                         });
}

// The first column is left out of the sums and serves just to name the count column. With 4 rows
// per timestamp a sum of 10 becomes 2.5.
Table TimeSeriesDataCalculation::calculate_single_timestamp_numa_mean(const ResultTable& table, double interval) {
    const Value rows(static_cast<int64_t>(table.rows_per_timestamp()));
    Row header = header_from(table.header, 1, table.header.size());
    if (!table.header.empty()) header.emplace_back(table.header.front() + "-NUM");
    return per_timestamp(table, interval, 1, true, std::move(header),
                         [&](Row& row, const std::vector<Value>& sums, size_t) {
                             for (const Value& sum : sums) row.push_back(SafeMath::safe_divide(sum, rows, PLACES_2));
                             row.push_back(rows);
                         });
}

// The divisor is the timestamp's own row count, unlike in the CPU and NUMA means. The skip flag is
// off, so a timestamp without rows still appears in the output.
Table TimeSeriesDataCalculation::calculate_single_timestamp_no_sub_indicator_mean(const ResultTable& table,
                                                                                 double interval) {
    return per_timestamp(table, interval, 0, false, header_from(table.header, 0, table.header.size()),
                         [](Row& row, const std::vector<Value>& sums, size_t row_count) {
                             const Value divisor(static_cast<int64_t>(row_count));
                             for (const Value& sum : sums) row.push_back(SafeMath::safe_divide(sum, divisor, PLACES_2));
                         });
}

Table TimeSeriesDataCalculation::calculate_single_timestamp_ddrc_device_metrics(const ResultTable& table,
                                                                               double interval) {
    // Adds up the third and fourth columns; columns further right are left out.
    return device_column_totals(table, interval, 2);
}

Table TimeSeriesDataCalculation::calculate_single_timestamp_hha_device_metrics(const ResultTable& table,
                                                                              double interval) {
    // Adds up the third to fifth columns, one more than for DDRC.
    return device_column_totals(table, interval, 3);
}

Table TimeSeriesDataCalculation::get_indicator_data(const ResultTable& table, double interval,
                                                    const std::string& value) {
    Table out{header_from(table.header, 1, table.header.size())};
    const Value wanted(value);
    for (size_t k = 0; k < table.data.size(); ++k) {
        const TimestampRows& entry = table.data[k];
        for (const Row& source : entry.rows) {
            // The search covers the whole row, including the first cell that is later dropped from
            // the output. Several matching rows of one timestamp give several output rows with
            // equal time columns.
            if (std::find(source.begin(), source.end(), wanted) == source.end()) continue;
            Row row = time_columns(k + 1, entry, interval);
            if (source.size() > 1) row.insert(row.end(), source.begin() + 1, source.end());
            out.push_back(std::move(row));
        }
    }
    // A size of 1 means that just the header was written. Returning an empty table lets callers
    // test for no match with empty().
    if (out.size() == 1) return {};
    return out;
}

}  // namespace ostprof::report
