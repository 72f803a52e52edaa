/*
 * Reduces the per-timestamp rows of a result table to one short table for the whole collection. A
 * pass over the rows feeds ValueSum accumulators, kept per column, per device or per latency
 * class, and a closing step divides and rounds them. The two CPU reductions share
 * metric_column_sums, which leaves out the CPU column and keeps an uncounted column missing. The
 * instruction mix starts from a map of event totals, the form that calculate_all_timestamp_cpu_sum
 * returns in its sums, instead of from rows. The reductions are static and keep no state between
 * calls.
 */
#include "report/data_processing/statistical_value_calculation.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "utils/define_constant.h"
#include "utils/number_format.h"
#include "utils/safe_math.h"

namespace ostprof::report {

namespace {

// Booleans count as numbers here. Callers use this test before they dereference number(), so a
// kind added here must also yield a number there.
bool is_numeric(const Value& v) { return v.is_int() || v.is_double() || v.is_bool(); }

// The value must be numeric, because the result of number() is dereferenced unchecked. Integers
// are negated as integers, so a large count does not lose digits in a double.
Value negate(const Value& v) {
    if (v.is_int()) return Value(-v.as_int());
    return Value(-*v.number());
}

Row header_row(const std::vector<std::string>& names) {
    Row row;
    row.reserve(names.size());
    for (const auto& n : names) row.emplace_back(n);
    return row;
}

// Column sums of the metric columns (all but the first for per-CPU tables).
struct ColumnSums {
    // Runs parallel to sums: names[i] is the heading of the total in sums[i].
    std::vector<std::string> names;
    std::vector<Value> sums;
};

// Calls `visit(row)` with every row of the table in file order.
template <typename Visit>
void for_each_row(const ResultTable& table, Visit&& visit) {
    for (const auto& entry : table.data) {
        for (const Row& row : entry.rows) visit(row);
    }
}

ColumnSums metric_column_sums(const ResultTable& table) {
    const auto& header = table.header;
    // Skipping the CPU column shifts the positions: header column c is held at index c - first in
    // both names and sums.
    const size_t first = table.is_per_cpu() ? 1 : 0;
    ColumnSums out;
    for (size_t c = first; c < header.size(); ++c) out.names.push_back(header[c]);
    std::vector<ValueSum> sums(out.names.size());
    for_each_row(table, [&](const Row& row) {
        // A row shorter than the header adds just the cells it has, and cells beyond the header
        // are ignored, which keeps c - first inside sums.
        const size_t end = std::min(header.size(), row.size());
        for (size_t c = first; c < end; ++c) sums[c - first].add(row[c]);
    });
    // A column the machine could not count stays missing in the totals.
    for (const ValueSum& s : sums) out.sums.push_back(s.value_or_missing());
    return out;
}

}  // namespace

// A sum that holds no number counts as 0, and so does a quotient that is not finite. For example,
// 7 over 2 gives 3 and -7 over 2 gives -3.
Value StatisticalValueCalculation::truncated_mean(const Value& sum, size_t divisor) {
    if (divisor == 0) return Value(0);
    double q = sum.number().value_or(0.0) / static_cast<double>(divisor);
    if (!std::isfinite(q)) return Value(0);
    // Lies just below the largest int64_t, about 9.22e18. Converting a double outside the integer
    // range is undefined, so the quotient is clamped before the cast.
    constexpr double limit = 9.2e18;
    q = std::clamp(q, -limit, limit);
    return Value(static_cast<int64_t>(std::trunc(q)));
}

const ResultCategory& StatisticalValueCalculation::get_data(const std::string& category) const {
    return result_.category(category);
}

TotalsResult StatisticalValueCalculation::calculate_all_timestamp_cpu_sum(const ResultTable& table) {
    ColumnSums sums = metric_column_sums(table);
    TotalsResult result;
    // The mapping is keyed by column name, so if a header repeats a name the later sum stays in
    // the mapping while the table shows both columns.
    for (size_t i = 0; i < sums.names.size(); ++i) result.sums[sums.names[i]] = sums.sums[i];
    Row header = header_row(sums.names);
    Row row = sums.sums;
    if (table.is_per_cpu()) {
        // The CPU count is taken from the table's rows per timestamp and is not a sum over
        // timestamps, so it does not grow with the length of the collection.
        const Value cpu_count(static_cast<int64_t>(table.rows_per_timestamp()));
        header.emplace_back(DataNameConstants::CPU_NUM);
        row.push_back(cpu_count);
        result.sums[DataNameConstants::CPU_NUM] = cpu_count;
    }
    result.table = {std::move(header), std::move(row)};
    return result;
}

Table StatisticalValueCalculation::calculate_all_timestamp_cpu_mean(const ResultTable& table) {
    ColumnSums sums = metric_column_sums(table);
    const size_t cpu_count = table.rows_per_timestamp();
    // With 4 CPUs and 3 timestamps that hold rows the divisor is 12, so a sum of 100 becomes 8.
    // Without such timestamps the divisor is 0 and truncated_mean turns the means into 0.
    const size_t divisor = cpu_count * table.non_empty_timestamps();
    Row header = header_row(sums.names);
    Row row;
    for (const Value& sum : sums.sums) row.push_back(truncated_mean(sum, divisor));
    if (table.is_per_cpu()) {
        header.emplace_back(DataNameConstants::CPU_NUM);
        row.emplace_back(static_cast<int64_t>(cpu_count));
    }
    return {std::move(header), std::move(row)};
}

// Unlike the CPU mean, this keeps the first column as a metric, rounds to the given places instead
// of truncating, and lets timestamps without rows count in the divisor.
Table StatisticalValueCalculation::calculate_all_timestamp_no_sub_indicator_mean(const ResultTable& table, int places) {
    const auto& header = table.header;
    std::vector<ValueSum> sums(header.size());
    for_each_row(table, [&](const Row& row) {
        const size_t end = std::min(sums.size(), row.size());
        for (size_t c = 0; c < end; ++c) sums[c].add(row[c]);
    });
    const Value divisor(static_cast<int64_t>(table.timestamp_count() * table.rows_per_timestamp()));
    Row row;
    for (const ValueSum& sum : sums) row.push_back(SafeMath::safe_divide(sum.value(), divisor, places));
    return {header_row(header), std::move(row)};
}

// Gathers rows by device and builds the output row from the name, the device's distinct texts and
// then the means. This relies on the text columns standing directly after the name and giving one
// distinct text each per device, since the number of texts decides where the means begin.
Table StatisticalValueCalculation::calculate_all_timestamp_mean(const ResultTable& table, int places) {
    struct Device {
        Value name;
        std::vector<Value> texts;
        std::vector<ValueSum> sums;
    };
    // Holds the devices in order of first appearance, which becomes the row order. The index
    // stores positions rather than pointers, as the vector may move its elements when it grows.
    std::vector<Device> devices;
    // Device position by the kind and text of its name cell.
    std::unordered_map<std::string, size_t> index;
    // The size is unsigned, so subtracting 1 from an empty header would wrap around to a huge
    // column count.
    const size_t columns = table.header.empty() ? 0 : table.header.size() - 1;
    for_each_row(table, [&](const Row& row) {
        if (row.empty()) return;
        const Value& name = row[0];
        // The leading character encodes the kind of the cell, so a number and a text that print
        // alike remain two devices.
        std::string key(1, static_cast<char>('0' + name.storage().index()));
        key += name.to_text();
        // The current size is the position the new device takes in the push_back below. For a
        // known key try_emplace leaves the stored position alone.
        auto [slot, added] = index.try_emplace(std::move(key), devices.size());
        if (added) devices.push_back({name, {}, std::vector<ValueSum>(columns)});
        Device& device = devices[slot->second];
        const size_t end = std::min(row.size(), columns + 1);
        for (size_t c = 1; c < end; ++c) {
            const Value& cell = row[c];
            if (cell.is_string()) {
                // A device repeats its texts at later timestamps; keeping one copy stops the list
                // from growing with the length of the collection.
                if (std::find(device.texts.begin(), device.texts.end(), cell) == device.texts.end()) {
                    device.texts.push_back(cell);
                }
            } else {
                device.sums[c - 1].add(cell);
            }
        }
    });
    // One divisor serves all devices: a total of 30 over 3 timestamps with rows gives 10, even for
    // a device that appears in just 2 of them.
    const Value count(static_cast<int64_t>(table.non_empty_timestamps()));
    Table out{header_row(table.header)};
    for (const Device& device : devices) {
        Row row{device.name};
        row.insert(row.end(), device.texts.begin(), device.texts.end());
        // sums[i] belongs to header column i + 1, so starting at the number of texts skips the
        // text columns. With a name, one text and two metrics, the sums at 1 and 2 are used and
        // the one at 0 is left out.
        for (size_t i = device.texts.size(); i < device.sums.size(); ++i) {
            row.push_back(SafeMath::safe_divide(device.sums[i].value(), count, places));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Reads the cells after the class name as maximum, minimum and average. The averages are added up
// and divided by the number of timestamps with rows, so the mean presumes one row per class and
// timestamp.
Table StatisticalValueCalculation::calculate_max_and_min_timestamp_mean(const ResultTable& table) {
    struct LatencyClass {
        std::string name;
        std::vector<Value> maxima;
        std::vector<Value> minima;
        ValueSum sum;
    };
    std::vector<LatencyClass> classes;
    for_each_row(table, [&](const Row& row) {
        if (row.empty()) return;
        // There are just two classes: a row whose first cell is not the L2 text is counted under
        // the L3 name, whatever that cell holds.
        const bool l2 = row[0].is_string() && row[0].as_string() == DataNameConstants::L2_MISS_LATENCY;
        const std::string& name = l2 ? DataNameConstants::L2_MISS_LATENCY : DataNameConstants::L3_MISS_LATENCY;
        auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.name == name; });
        if (it == classes.end()) {
            classes.push_back({name, {}, {}, ValueSum()});
            // push_back may invalidate the iterator, so it is set again before use.
            it = classes.end() - 1;
        }
        // Cells without a number are left out here because the comparison below dereferences
        // number() unchecked.
        if (row.size() > 1 && is_numeric(row[1])) it->maxima.push_back(row[1]);
        if (row.size() > 2 && is_numeric(row[2])) it->minima.push_back(row[2]);
        if (row.size() > 3) it->sum.add(row[3]);
    });
    const size_t count = table.non_empty_timestamps();
    auto less = [](const Value& a, const Value& b) { return *a.number() < *b.number(); };
    Table out{header_row(table.header)};
    for (const auto& c : classes) {
        Row row{Value(c.name)};
        // The first of equal extremes is kept, so its number kind is the one seen first.
        row.push_back(c.maxima.empty() ? Value(0) : *std::max_element(c.maxima.begin(), c.maxima.end(), less));
        row.push_back(c.minima.empty() ? Value(0) : *std::min_element(c.minima.begin(), c.minima.end(), less));
        row.push_back(truncated_mean(c.sum.value(), count));
        out.push_back(std::move(row));
    }
    return out;
}

Table StatisticalValueCalculation::calculate_instruction_distribution(const EventCounts& totals) {
    auto total = [&](const std::string& key) {
        auto it = totals.find(key);
        // An unknown, missing or non-numeric total becomes 0, so the arithmetic below can
        // dereference number(). Missing events are told apart by the separate check.
        return it == totals.end() || !is_numeric(it->second) ? Value(0) : it->second;
    };
    auto sum3 = [&](const std::string& a, const std::string& b, const std::string& c) {
        return add_values(add_values(total(a), total(b)), total(c));
    };
    using D = DataNameConstants;
    // An event the machine could not count (its total is missing, not 0)
    // leaves the shares that need it missing: all of them when it belongs
    // to a main row, since the main rows share one sum; load and store when
    // it is one of those two.
    auto missing = [&](const std::string& key) {
        auto it = totals.find(key);
        return it != totals.end() && it->second.is_absent();
    };
    // LD_SPEC and ST_SPEC are left out of this list because they affect no main row; they are
    // handled at the end. An event that is not in the map at all does not count as missing.
    for (const auto* key : {&D::INST_SPEC, &D::INST_RETIRED, &D::LDST_SPEC, &D::DP_SPEC, &D::VFP_SPEC, &D::ASE_SPEC,
                            &D::CRYPTO_SPEC, &D::BR_IMMED_SPEC, &D::BR_RETURN_SPEC, &D::BR_INDIRECT_SPEC, &D::ISB_SPEC,
                            &D::DSB_SPEC, &D::DMB_SPEC}) {
        if (missing(*key)) {
            return {header_row(ReportNewMetrics::INSTRUCTION_METRICS),
                    Row(ReportNewMetrics::INSTRUCTION_METRICS.size(), Value(Absent{}))};
        }
    }
    const Value inst_spec = total(D::INST_SPEC);
    Value not_retired = add_values(inst_spec, negate(total(D::INST_RETIRED)));
    // Retired counts can exceed the speculative ones; 1000 against 1010 would give -10, which is
    // raised to 0 so that no share turns negative.
    if (*not_retired.number() <= 0) not_retired = Value(0);

    // The order must match INSTRUCTION_METRICS, and the fixed indices used below depend on it: 0
    // is memory with its parts at 1 and 2, 7 sums 8 to 10, 11 sums 12 to 14, and 15 is the part
    // not retired.
    const std::vector<Value> raw = {total(D::LDST_SPEC),
                                    total(D::LD_SPEC),
                                    total(D::ST_SPEC),
                                    total(D::DP_SPEC),
                                    total(D::VFP_SPEC),
                                    total(D::ASE_SPEC),
                                    total(D::CRYPTO_SPEC),
                                    sum3(D::BR_IMMED_SPEC, D::BR_RETURN_SPEC, D::BR_INDIRECT_SPEC),
                                    total(D::BR_IMMED_SPEC),
                                    total(D::BR_RETURN_SPEC),
                                    total(D::BR_INDIRECT_SPEC),
                                    sum3(D::ISB_SPEC, D::DSB_SPEC, D::DMB_SPEC),
                                    total(D::ISB_SPEC),
                                    total(D::DSB_SPEC),
                                    total(D::DMB_SPEC),
                                    not_retired};
    constexpr int FRACTION_PLACES = DataFormatConstants::DECIMAL_PLACES_4;
    std::vector<Value> fractions;
    fractions.reserve(raw.size());
    for (const Value& v : raw) fractions.push_back(SafeMath::safe_divide(v, inst_spec, FRACTION_PLACES));

    // Load and store share the memory fraction.
    const double memory = *fractions[0].number();
    const double load = *fractions[1].number();
    const double store = *fractions[2].number();
    const double load_store = load + store;
    // Splits the memory fraction in the ratio of load to store, so that the two add up to it: 0.3
    // and 0.2 under a memory fraction of 0.4 become 0.24 and 0.16.
    auto share = [&](double part) {
        return load_store == 0.0 ? Value(0) : Value(round_half_even(part * memory / load_store, FRACTION_PLACES));
    };
    fractions[1] = share(load);
    fractions[2] = share(store);

    double main_sum = 0.0;
    // Takes the main rows alone. Adding the parts at 1, 2, 8 to 10 and 12 to 14 would count them
    // twice, as their parent rows already contain them.
    for (size_t i : {0, 3, 4, 5, 6, 7, 11, 15}) main_sum += *fractions[i].number();

    Row row;
    for (const Value& f : fractions) {
        row.push_back(main_sum == 0.0
                          ? Value(0)
                          : Value(round_half_even(100.0 * *f.number() / main_sum, DataFormatConstants::DECIMAL_PLACES_2)));
    }
    // Either one missing blanks both, because each share was computed from the sum of the two. The
    // other rows stay valid, as they use LDST_SPEC.
    if (missing(D::LD_SPEC) || missing(D::ST_SPEC)) row[1] = row[2] = Value(Absent{});
    return {header_row(ReportNewMetrics::INSTRUCTION_METRICS), std::move(row)};
}

}  // namespace ostprof::report
