/*
 * Turns the per-device tables of a parsed result into time series, one table per device with a row
 * per time text. Tables are picked by their first header cell, and those sharing it are merged, so
 * that counts spread over several groups end up in one row. CPU tables then pass through a second
 * step that computes metrics from the merged counts, using the group names gathered in the first
 * step to decide which metrics apply. The other device kinds are handed on as merged. The second
 * step relies on the layout of the first: a header row, two time columns, then the value columns
 * from index 2.
 */
#include "report/data_processing/single_device_processor.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/text.h"
#include "utils/normalized_topdown.h"
#include "x86/metrics/x86_metric_calculator.h"

namespace ostprof::report {

namespace {

const Logger& single_device_processor_logger() { return get_logger("report.single_device"); }

using D = DataNameConstants;

// First column of the network interface table.
const std::string kInterfaceColumn = "IFACE";

// Whether a merged cell takes this value: numbers other than zero, true,
// non-empty texts.
bool is_set(const Value& v) {
    // Texts are judged by length alone, so the text "0" counts as set while the number 0 does not.
    if (v.is_string()) return !v.as_string().empty();
    if (auto n = v.number()) return *n != 0.0;
    return false;
}

// One device table under construction, with its rows indexed by time text.
struct DeviceBuild {
    std::string name;
    Table table;
    // Indexes into `table`, where row 0 is the header, so the first data row is stored as 1.
    std::unordered_map<std::string, size_t> row_by_time;
};

bool contributed(const std::vector<std::string>& groups, const std::string& group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

// Works in two passes: the first fixes the shared column list, the second fills rows of that full
// width. The header has to be complete before a device is created, because each device table
// starts with a copy of it.
DeviceSeries SingleDeviceTimeSeriesValueCalculation::get_all_timestamp_specified_timeseries(
    const ResultDocument& result, const std::string& target, double interval) {
    // Contributing groups, and the column list over all of them.
    std::vector<const ResultTable*> sources;
    // The time columns take positions 0 and 1, so the first value column gets position 2.
    std::vector<std::string> columns = {D::TIME_NUM, D::TIME};
    std::unordered_map<std::string, size_t> column_at;
    for (const ResultCategory& category : result.categories) {
        for (const ResultTable& table : category.tables) {
            if (table.header.empty() || table.header.front() != target) continue;
            sources.push_back(&table);
            for (size_t c = 1; c < table.header.size(); ++c) {
                // A column name seen in several tables keeps its first position. Headers {target,
                // a, b} and {target, b, c} give a=2, b=3, c=4; the size is read before the push,
                // so it equals the new column's index.
                if (column_at.try_emplace(table.header[c], columns.size()).second) columns.push_back(table.header[c]);
            }
        }
    }

    DeviceSeries series;
    // With no matching table both the groups and the devices stay empty, which callers see as
    // nothing to report.
    if (sources.empty()) return series;
    Row header;
    for (const auto& name : columns) header.emplace_back(name);

    std::vector<DeviceBuild> devices;
    std::unordered_map<std::string, size_t> device_at;
    for (const ResultTable* table : sources) {
        series.groups.push_back(table->name);
        // Maps this table's column index to the merged one. Entry 0 is the device name and is
        // never used, as the name becomes the table's key instead of a cell.
        std::vector<size_t> position(table->header.size(), 0);
        for (size_t c = 1; c < table->header.size(); ++c) position[c] = column_at.at(table->header[c]);

        for (size_t k = 0; k < table->data.size(); ++k) {
            const TimestampRows& entry = table->data[k];
            if (entry.rows.empty()) continue;
            // The sample number is the entry's place in its own table, counted from 1. Skipped
            // empty entries still use up a number, so later samples keep theirs.
            const Row time = TimeSeriesDataCalculation::time_columns(k + 1, entry, interval);
            const std::string& time_text = time[1].as_string();
            for (const Row& source : entry.rows) {
                if (source.empty()) continue;
                // Names that differ only in ASCII case fall together into one device.
                std::string name = ascii_upper(source.front().to_text());
                auto [slot, added] = device_at.try_emplace(name, devices.size());
                if (added) devices.push_back({std::move(name), Table{header}, {}});
                // The reference is taken after the push, since growing the vector would leave an
                // earlier one dangling. Devices keep the order in which they first appear.
                DeviceBuild& device = devices[slot->second];

                // Columns this table does not supply stay at zero, which the merge below treats as
                // not set.
                Row row(columns.size(), Value(0));
                row[0] = time[0];
                row[1] = time[1];
                // A row may be shorter or longer than its header: missing cells stay zero and
                // surplus ones are dropped.
                const size_t end = std::min(source.size(), table->header.size());
                for (size_t c = 1; c < end; ++c) row[position[c]] = source[c];

                auto [at, fresh] = device.row_by_time.try_emplace(time_text, device.table.size());
                if (fresh) {
                    device.table.push_back(std::move(row));
                } else {
                    Row& existing = device.table[at->second];
                    for (size_t c = 0; c < row.size(); ++c) {
                        // Later set values win, and zeros never erase. If one group gives a=5, c=0
                        // and the next a=0, c=7 for the same time, the row becomes a=5, c=7.
                        if (is_set(row[c])) existing[c] = std::move(row[c]);
                    }
                }
            }
        }
    }
    for (DeviceBuild& device : devices) series.devices.emplace_back(std::move(device.name), std::move(device.table));
    return series;
}

SingleDeviceProcessor::SingleDeviceProcessor(const ResultDocument& result, const CommandOptions& options,
                                             bool per_cpu, const CpuTypeResolver& resolver)
    : result_(result), options_(options), per_cpu_(per_cpu) {
    // The architecture is read only for per-CPU reports, the one case in which
    // process_single_devices calls convert_cpu_tables.
    if (per_cpu_) arch_ = read_processor_architecture(result, resolver);
}

DeviceTables SingleDeviceProcessor::convert_cpu_tables(const DeviceSeries& raw) const {
    const int cpu_type = arch_.cpu_type;
    const bool hyper_thread = arch_.hyper_thread;
    const bool micro = contributed(raw.groups, D::COMMON_MICROARCH);
    const bool topdown = contributed(raw.groups, D::TOPDOWN);
    const bool os = contributed(raw.groups, D::OS_METRICS);
    const bool softirqs = contributed(raw.groups, D::SOFT_IRQS);

    DeviceTables out;
    for (const auto& [device, table] : raw.devices) {
        if (table.empty()) continue;
        const Row& columns = table.front();
        // The CPU's counts by event name. Every row of the device table has
        // the same columns, so the maps are built once and only their values
        // change from row to row.
        EventCounts counts;
        EventCounts micro_counts;
        // The pointers stay valid while later columns are inserted, because std::unordered_map
        // does not move its elements on rehashing. Column c is found at slot c - 2.
        std::vector<std::pair<Value*, Value*>> slots;  // (counts, micro_counts) of each column
        for (size_t c = 2; c < columns.size(); ++c) {
            const std::string& name = columns[c].as_string();
            // Stays null for a column that is withheld from the microarchitecture counts.
            Value* in_micro = nullptr;
            // A CPU's own L1I misses are shown as counted: the prefetch
            // refills are not taken off, unlike in the whole-run figures.
            if (CpuTypeNumber::is_x86(cpu_type) || name != CollectEvents::L1I_CACHE_PFETCH_REFILL)
                in_micro = &micro_counts[name];
            slots.emplace_back(&counts[name], in_micro);
        }
        Table converted;
        for (size_t r = 1; r < table.size(); ++r) {
            const Row& source = table[r];
            for (size_t c = 2; c < columns.size(); ++c) {
                // A missing cell must be written as zero, otherwise the maps would still hold the
                // previous row's count.
                const Value& v = c < source.size() ? source[c] : Value(0);
                *slots[c - 2].first = v;
                if (slots[c - 2].second) *slots[c - 2].second = v;
            }

            // Names are kept only until the header is written.
            const bool need_names = converted.empty();
            MetricPair metrics;
            auto append = [&](MetricPair&& pair) {
                if (need_names) metrics.first.insert(metrics.first.end(), pair.first.begin(), pair.first.end());
                metrics.second.insert(metrics.second.end(), std::make_move_iterator(pair.second.begin()),
                                      std::make_move_iterator(pair.second.end()));
            };
            auto append_present = [&](const std::vector<std::string>& names) {
                for (const auto& name : names) {
                    auto it = counts.find(name);
                    // Names without a column are left out rather than shown as zero. The map's
                    // keys are fixed per device, so each row skips the same names and stays in
                    // line with the header.
                    if (it == counts.end()) continue;
                    if (need_names) metrics.first.push_back(name);
                    metrics.second.push_back(it->second);
                }
            };
            // The order of these blocks is the column order of the output, for the names and the
            // values alike.
            if (micro) {
                append(NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(
                    micro_counts, cpu_type, hyper_thread, &x86::report_topdown_source()));
            }
            if (topdown) {
                append(NormalizedTopdown::calculate_new_topdown_statistic_metric(counts, cpu_type, hyper_thread,
                                                                                 &x86::report_topdown_source()));
            }
            if (os) append_present(ReportNewMetrics::OS_METRICS);
            if (softirqs) append_present(ReportNewMetrics::SOFT_IRQS);
            // A row without metrics is dropped before the header is written, so a device with no
            // metrics at all ends up with an empty table and is left out below.
            if (metrics.second.empty()) continue;

            if (converted.empty()) {
                Row header{Value(D::TIME_NUM), Value(D::TIME)};
                for (const auto& name : metrics.first) header.emplace_back(name);
                converted.push_back(std::move(header));
            }
            Row row;
            row.reserve(2 + metrics.second.size());
            row.push_back(source[0]);
            row.push_back(source[1]);
            row.insert(row.end(), std::make_move_iterator(metrics.second.begin()),
                       std::make_move_iterator(metrics.second.end()));
            converted.push_back(std::move(row));
        }
        if (!converted.empty()) out.emplace_back(device, std::move(converted));
    }
    return out;
}

// Puts the CPU tables first, then the other kinds in the order of `targets`. Kinds without devices
// add no entry, so a position in the result does not identify the kind.
SingleDeviceResult SingleDeviceProcessor::process_single_devices() const {
    const double interval = options_.interval;
    SingleDeviceResult out;
    if (per_cpu_) {
        if (options_.pid) {
            single_device_processor_logger().warning("Cannot report per-CPU time series data to xlsx when collected with pid.");
        } else {
            DeviceTables cpus = convert_cpu_tables(get_all_timestamp_specified_timeseries(result_, D::CPU, interval));
            if (!cpus.empty()) out.push_back(std::move(cpus));
        }
    }
    // Disks are named by the first column of the system-wide disk table.
    static const std::vector<std::string> targets = {D::HHA_DEVICE,  kInterfaceColumn, D::LOWER_DEVICE,
                                                     D::PCIE_DEVICE, D::PA_DEVICE,      D::DDRC_DEVICE};
    for (const std::string& target : targets) {
        DeviceSeries series = get_all_timestamp_specified_timeseries(result_, target, interval);
        if (!series.devices.empty()) out.push_back(std::move(series.devices));
    }
    return out;
}

}  // namespace ostprof::report
