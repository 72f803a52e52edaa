#include "report/data_processing/statistical_value_calculation.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "utils/define_constant.h"
#include "utils/number_format.h"
#include "utils/safe_math.h"

namespace ostprof::report {

namespace {

bool is_numeric(const Value& v) { return v.is_int() || v.is_double() || v.is_bool(); }

// Kind-preserving sum: two integers stay an integer, anything with a double
// becomes a double.
Value add(const Value& total, const Value& v) {
    Value x = v.is_bool() ? Value(static_cast<int64_t>(v.as_bool() ? 1 : 0)) : v;
    if (total.is_int() && x.is_int()) return Value(total.as_int() + x.as_int());
    return Value(*total.number() + *x.number());
}

Value negate(const Value& v) {
    if (v.is_int()) return Value(-v.as_int());
    return Value(-*v.number());
}

// Quotient truncated toward zero, the integer 0 for a zero divisor.
Value truncated_mean(const Value& sum, size_t divisor) {
    if (divisor == 0) return Value(0);
    double q = *sum.number() / static_cast<double>(divisor);
    if (!std::isfinite(q)) return Value(0);
    constexpr double limit = 9.2e18;
    q = std::clamp(q, -limit, limit);
    return Value(static_cast<int64_t>(std::trunc(q)));
}

Row header_row(const std::vector<std::string>& names) {
    Row row;
    row.reserve(names.size());
    for (const auto& n : names) row.emplace_back(n);
    return row;
}

// Column sums of the metric columns (all but the first for per-CPU tables).
struct ColumnSums {
    std::vector<std::string> names;
    std::vector<Value> sums;
};

ColumnSums metric_column_sums(const GroupTable& table) {
    const size_t first = table.is_per_cpu() ? 1 : 0;
    ColumnSums out;
    for (size_t c = first; c < table.header.size(); ++c) out.names.push_back(table.header[c]);
    out.sums.assign(out.names.size(), Value(0));
    for (const auto& rows : table.timestamps) {
        for (const Row& row : rows) {
            for (size_t c = first; c < table.header.size() && c < row.size(); ++c) {
                if (is_numeric(row[c])) out.sums[c - first] = add(out.sums[c - first], row[c]);
            }
        }
    }
    return out;
}

const std::vector<Value>* find_text(const std::vector<Value>& texts, const Value& v) {
    return std::find(texts.begin(), texts.end(), v) != texts.end() ? &texts : nullptr;
}

}  // namespace

GroupTable GroupTable::from_json(const json& group) {
    GroupTable table;
    if (!group.is_object()) return table;
    auto header = group.find(DataNameConstants::HEADER);
    if (header != group.end() && header->is_array()) {
        for (const auto& name : *header) table.header.push_back(name.is_string() ? name.get<std::string>() : name.dump());
    }
    auto data = group.find(DataNameConstants::DATA);
    if (data != group.end() && data->is_object()) {
        for (const auto& [timestamp, rows] : data->items()) {
            std::vector<Row> converted;
            if (rows.is_array()) {
                for (const auto& row : rows) {
                    if (!row.is_array()) continue;
                    Row r;
                    r.reserve(row.size());
                    for (const auto& cell : row) r.push_back(ostprof::from_json(cell));
                    converted.push_back(std::move(r));
                }
            }
            table.timestamps.push_back(std::move(converted));
        }
    }
    return table;
}

bool GroupTable::is_per_cpu() const {
    return std::find(header.begin(), header.end(), DataNameConstants::CPU) != header.end();
}

size_t GroupTable::rows_per_timestamp() const {
    for (const auto& rows : timestamps) {
        if (!rows.empty()) return rows.size();
    }
    return 0;
}

size_t GroupTable::non_empty_timestamps() const {
    return static_cast<size_t>(
        std::count_if(timestamps.begin(), timestamps.end(), [](const auto& rows) { return !rows.empty(); }));
}

const json& StatisticalValueCalculation::get_data(const std::string& category) const {
    static const json empty = json::object();
    if (!result_.is_object()) return empty;
    auto it = result_.find(category);
    if (it == result_.end() || !it->is_object()) return empty;
    return *it;
}

TotalsResult StatisticalValueCalculation::calculate_all_timestamp_cpu_sum(const GroupTable& table) {
    ColumnSums sums = metric_column_sums(table);
    TotalsResult result;
    for (size_t i = 0; i < sums.names.size(); ++i) result.sums[sums.names[i]] = sums.sums[i];
    Row header = header_row(sums.names);
    Row row = sums.sums;
    if (table.is_per_cpu()) {
        const Value cpu_count(static_cast<int64_t>(table.rows_per_timestamp()));
        header.emplace_back(DataNameConstants::CPU_NUM);
        row.push_back(cpu_count);
        result.sums[DataNameConstants::CPU_NUM] = cpu_count;
    }
    result.table = {std::move(header), std::move(row)};
    return result;
}

Table StatisticalValueCalculation::calculate_all_timestamp_cpu_mean(const GroupTable& table) {
    ColumnSums sums = metric_column_sums(table);
    const size_t cpu_count = table.rows_per_timestamp();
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

Table StatisticalValueCalculation::calculate_all_timestamp_no_sub_indicator_mean(const GroupTable& table, int places) {
    std::vector<Value> sums(table.header.size(), Value(0));
    for (const auto& rows : table.timestamps) {
        for (const Row& row : rows) {
            for (size_t c = 0; c < sums.size() && c < row.size(); ++c) {
                if (is_numeric(row[c])) sums[c] = add(sums[c], row[c]);
            }
        }
    }
    const Value divisor(static_cast<int64_t>(table.timestamps.size() * table.rows_per_timestamp()));
    Row row;
    for (const Value& sum : sums) row.push_back(SafeMath::safe_divide(sum, divisor, places));
    return {header_row(table.header), std::move(row)};
}

Table StatisticalValueCalculation::calculate_all_timestamp_mean(const GroupTable& table, int places) {
    struct Device {
        Value name;
        std::vector<Value> texts;
        std::vector<Value> sums;
    };
    std::vector<Device> devices;
    // Device position by the kind and text of its name cell.
    std::unordered_map<std::string, size_t> index;
    const size_t columns = table.header.empty() ? 0 : table.header.size() - 1;
    for (const auto& rows : table.timestamps) {
        for (const Row& row : rows) {
            if (row.empty()) continue;
            const std::string key = std::to_string(row[0].storage().index()) + ':' + row[0].to_text();
            auto [slot, added] = index.try_emplace(key, devices.size());
            if (added) devices.push_back({row[0], {}, std::vector<Value>(columns, Value(0))});
            auto it = devices.begin() + static_cast<long>(slot->second);
            for (size_t c = 1; c < row.size() && c - 1 < columns; ++c) {
                if (row[c].is_string()) {
                    if (!find_text(it->texts, row[c])) it->texts.push_back(row[c]);
                } else if (is_numeric(row[c])) {
                    it->sums[c - 1] = add(it->sums[c - 1], row[c]);
                }
            }
        }
    }
    const Value count(static_cast<int64_t>(table.non_empty_timestamps()));
    Table out{header_row(table.header)};
    for (const Device& device : devices) {
        Row row{device.name};
        row.insert(row.end(), device.texts.begin(), device.texts.end());
        for (size_t i = device.texts.size(); i < device.sums.size(); ++i) {
            row.push_back(SafeMath::safe_divide(device.sums[i], count, places));
        }
        out.push_back(std::move(row));
    }
    return out;
}

Table StatisticalValueCalculation::calculate_max_and_min_timestamp_mean(const GroupTable& table) {
    struct LatencyClass {
        std::string name;
        std::vector<Value> maxima;
        std::vector<Value> minima;
        Value sum{0};
    };
    std::vector<LatencyClass> classes;
    for (const auto& rows : table.timestamps) {
        for (const Row& row : rows) {
            if (row.empty()) continue;
            const bool l2 = row[0].is_string() && row[0].as_string() == DataNameConstants::L2_MISS_LATENCY;
            const std::string& name = l2 ? DataNameConstants::L2_MISS_LATENCY : DataNameConstants::L3_MISS_LATENCY;
            auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.name == name; });
            if (it == classes.end()) {
                classes.push_back({name, {}, {}, Value(0)});
                it = classes.end() - 1;
            }
            if (row.size() > 1 && is_numeric(row[1])) it->maxima.push_back(row[1]);
            if (row.size() > 2 && is_numeric(row[2])) it->minima.push_back(row[2]);
            if (row.size() > 3 && is_numeric(row[3])) it->sum = add(it->sum, row[3]);
        }
    }
    const size_t count = table.non_empty_timestamps();
    auto less = [](const Value& a, const Value& b) { return *a.number() < *b.number(); };
    Table out{header_row(table.header)};
    for (const auto& c : classes) {
        Row row{Value(c.name)};
        // The first of equal extremes is kept, so its number kind is the one seen first.
        row.push_back(c.maxima.empty() ? Value(0)
                                       : *std::max_element(c.maxima.begin(), c.maxima.end(),
                                                           [&](const Value& a, const Value& b) { return less(a, b); }));
        row.push_back(c.minima.empty() ? Value(0) : *std::min_element(c.minima.begin(), c.minima.end(), less));
        row.push_back(truncated_mean(c.sum, count));
        out.push_back(std::move(row));
    }
    return out;
}

Table StatisticalValueCalculation::calculate_instruction_distribution(const EventCounts& totals) {
    auto total = [&](const std::string& key) {
        auto it = totals.find(key);
        return it == totals.end() || !is_numeric(it->second) ? Value(0) : it->second;
    };
    auto sum3 = [&](const std::string& a, const std::string& b, const std::string& c) {
        return add(add(total(a), total(b)), total(c));
    };
    using D = DataNameConstants;
    const Value inst_spec = total(D::INST_SPEC);
    Value not_retired = add(inst_spec, negate(total(D::INST_RETIRED)));
    if (*not_retired.number() <= 0) not_retired = Value(0);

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
    auto share = [&](double part) {
        return load_store == 0.0 ? Value(0) : Value(round_half_even(part * memory / load_store, FRACTION_PLACES));
    };
    fractions[1] = share(load);
    fractions[2] = share(store);

    double main_sum = 0.0;
    for (size_t i : {0, 3, 4, 5, 6, 7, 11, 15}) main_sum += *fractions[i].number();

    Row row;
    for (const Value& f : fractions) {
        row.push_back(main_sum == 0.0
                          ? Value(0)
                          : Value(round_half_even(100.0 * *f.number() / main_sum, DataFormatConstants::DECIMAL_PLACES_2)));
    }
    return {header_row(ReportNewMetrics::INSTRUCTION_METRICS), std::move(row)};
}

}  // namespace ostprof::report
