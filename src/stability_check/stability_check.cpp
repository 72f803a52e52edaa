/*
 * Samples system metrics at a fixed interval and measures how much each one fluctuates, as a
 * coefficient of variation (CV). Each pass of run() collects raw tables, MacroParser turns them
 * into SampleRecords, and CVTracker routes each record to the tracker of its metric group or
 * device, where one CVCalculator per field accumulates the values. When the time is up or an
 * interrupt arrives, a single CV report feeds both the console tables and the log file. Fields are
 * matched by position throughout, with record_layouts() as the common order.
 */
#include "stability_check/stability_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

#include <fmt/core.h>

#include "collects/macro_collector.h"
#include "report/table_printer.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/public_method.h"
#include "utils/signal_handle.h"
#include "utils/text.h"

namespace ostprof::stability_check {

namespace {

const Logger& stability_check_logger() { return get_logger("stability_check"); }

constexpr size_t NAME_WIDTH = 16;
constexpr size_t CV_WIDTH = 10;
constexpr size_t VALUE_WIDTH = 10;
constexpr size_t LABELS_PER_CHUNK = 10;
constexpr size_t SUMMARY_NAME_WIDTH = 36;
// As wide as a full log line: 16 for the name, 10 for the CV and ten values of 10 each make 126.
const std::string SEPARATOR(126, '-');

// Sleeps `seconds`, waking at once when an interrupt arrives.
void interruptible_sleep(double seconds) { signal_handler.wait_interrupt(seconds); }

// The names must match those in record_layouts(). Any name not listed gets the network tracker, so
// a new layout needs its own line here.
std::unique_ptr<BaseCVTracker> make_tracker(const std::string& record_name) {
    if (record_name == "CPUFreq") return std::make_unique<CPUFreqCVTracker>();
    if (record_name == "CPUUtilization") return std::make_unique<CPUPercentCVTracker>();
    if (record_name == "CPUStat") return std::make_unique<CPUStatCVTracker>();
    if (record_name == "CPULoad") return std::make_unique<CPULoadCVTracker>();
    if (record_name == "MemInfo") return std::make_unique<MemInfoCVTracker>();
    if (record_name == "SwapMem") return std::make_unique<SwapMemCVTracker>();
    if (record_name == "DiskInfo") return std::make_unique<DiskCVTracker>();
    return std::make_unique<NetCVTracker>();
}

std::map<std::string, double> same_range(const std::string& record_name, double range) {
    std::map<std::string, double> ranges;
    for (const auto& field : record_spec(record_name).fields) ranges[field] = range;
    return ranges;
}

// Fields ordered by CV, largest first; equal CVs keep their order.
FieldReport by_cv(FieldReport fields) {
    // The sort has to be stable so that fields with equal CVs, such as several idle ones at 0,
    // stay in layout order.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    return fields;
}

}  // namespace

const std::vector<RecordLayout>& record_layouts() {
    using D = DataNameConstants;
    // The field order is a contract with the collected tables, because parse() reads cells by
    // position and never looks at the header. The list is static, so the layout pointers kept in
    // sample records stay valid for the whole run.
    static const std::vector<RecordLayout> specs = {
        {"CPUFreq", D::CPU_FREQUENCY, false, {"current_mhz", "min_mhz", "max_mhz"}},
        {"CPUUtilization",
         D::CPU_PERCENTAGE,
         false,
         {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal", "guest", "guest_nice"}},
        {"CPUStat", D::CPU_STATUS, false, {"cswch", "intrs", "soft_intrs"}},
        {"CPULoad", D::LOAD_AVERAGE, false, {"load1", "load5", "load15"}},
        {"MemInfo",
         D::MEMORY_INFO,
         false,
         {"total", "available", "percent", "used", "free", "active", "inactive", "buffers", "cached", "shared", "slab"}},
        {"SwapMem", D::SWAP_MEMORY, false, {"total", "used", "free", "percent", "sin", "sout"}},
        {"DiskInfo",
         D::IO_INFO,
         true,
         {"tps", "kb_read_s", "kb_wrtn_s", "kb_discard_s", "areq_sz", "aqu_sz", "await_time", "util"}},
        {"NetInfo",
         D::NETWORK_INFO,
         true,
         {"rx_pck_s", "tx_pck_s", "rx_kb_s", "tx_kb_s", "rx_compressed_s", "tx_compressed_s", "rx_multicast_s", "util"}},
    };
    return specs;
}

const RecordLayout& record_spec(const std::string& name) {
    for (const auto& layout : record_layouts()) {
        if (layout.name == name) return layout;
    }
    throw std::out_of_range("unknown sample record " + name);
}

std::vector<SampleRecord> MacroParser::parse(const MacroData& macro_data) const {
    std::vector<SampleRecord> samples;
    for (const RecordLayout& layout : record_layouts()) {
        auto it = macro_data.find(layout.table);
        // A table needs its header and at least one data row. One that falls short is skipped for
        // this pass only, and the other tables are still parsed.
        if (it == macro_data.end() || it->second.size() < 2) {
            stability_check_logger().debug("{} Data format error: The data is empty or incomplete", layout.table);
            continue;
        }
        const Table& table = it->second;
        // Tables with one row per device are read to the end, each row giving its own record. For
        // the others only row 1, the first after the header, is used.
        const size_t last = layout.per_row ? table.size() : 2;
        for (size_t r = 1; r < last; ++r) {
            const Row& row = table[r];
            SampleRecord sample;
            sample.layout = &layout;
            // The time stamp is dropped; device records start with their label.
            size_t column = 1;
            if (layout.per_row) {
                sample.device_label = column < row.size() ? row[column].to_text() : std::string();
                ++column;
            }
            for (size_t f = 0; f < layout.fields.size(); ++f, ++column) {
                std::optional<double> value;
                // A missing or non-numeric cell is stored as an empty value instead of being
                // skipped, so that later values keep the index of their field.
                if (column < row.size() && (row[column].is_int() || row[column].is_double())) {
                    value = row[column].number();
                }
                sample.values.push_back(value);
            }
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

void CVCalculator::add(double x) {
    // The extremes and the stored series take in zeros as well, although the mean and spread below
    // do not.
    min_ = std::min(min_, x);
    max_ = std::max(max_, x);
    samples_.push_back(x);
    // The spread is kept with Welford's running mean and sum of squared
    // deviations: E[x^2] - mean^2 loses every digit when the values are
    // large and close together (counters of a steady machine), and can even
    // come out negative. Zero samples (an idle field) are left out of both.
    if (std::fabs(x) <= EPSILON) return;
    ++non_zero_;
    // The deviation is taken once before and once after the mean moves, so these lines cannot be
    // reordered. For samples 10 and 20 the first leaves mean 10 and sum 0; the second has delta
    // 10, moves the mean to 15 and adds 10 * 5 = 50.
    const double delta = x - mean_;
    mean_ += delta / static_cast<double>(non_zero_);
    squared_deviations_ += delta * (x - mean_);
}

std::pair<std::vector<double>, double> CVCalculator::cv() const {
    // With no non-zero sample there is no mean to divide by, so an idle field reports a CV of 0.
    if (non_zero_ == 0) return {samples_, 0.0};
    const double n = static_cast<double>(non_zero_);
    // Only negative samples can cancel the mean out; such a series has no
    // meaningful relative spread, and dividing by its zero mean would not
    // give a number.
    if (mean_ == 0.0) return {samples_, 0.0};
    // Divides by n, not n - 1. For samples 10 and 20 the variance is 50 / 2 = 25 and the CV is 5 /
    // 15, about 0.333.
    const double variance = squared_deviations_ / n;
    double cv = std::sqrt(variance) / mean_;
    const double observed = max_ - min_;
    // Small absolute movements are toned down so that a nearly idle metric does not look unstable.
    // With a range of 20, samples 10 and 20 span 10 and their CV drops from 0.333 to about 0.167.
    // Once the span reaches the range, the CV is left as it is.
    if (value_range_ && observed < *value_range_) cv = cv * observed / *value_range_;
    return {samples_, cv};
}

BaseCVTracker::BaseCVTracker(const std::string& record_name, const std::map<std::string, double>& ranges)
    : layout_(record_spec(record_name)) {
    // Calculators are created in field order, which add_sample() and report() rely on when they
    // index both lists together. A field without a range gets a calculator that never scales its
    // CV.
    for (const auto& field : layout_.fields) {
        auto it = ranges.find(field);
        calculators_.emplace_back(it == ranges.end() ? std::nullopt : std::optional<double>(it->second));
    }
}

void BaseCVTracker::add_sample(const SampleRecord& sample) {
    for (size_t i = 0; i < calculators_.size() && i < sample.values.size(); ++i) {
        // A field the collector could not fill (no frequency limits on some
        // systems) is left out of this pass.
        if (sample.values[i]) calculators_[i].add(*sample.values[i]);
    }
}

FieldReport BaseCVTracker::report() const {
    FieldReport out;
    for (size_t i = 0; i < calculators_.size(); ++i) out.emplace_back(layout_.fields[i], calculators_[i].cv());
    return out;
}

CPUFreqCVTracker::CPUFreqCVTracker() : BaseCVTracker("CPUFreq", {}) {}
// Every field here shares the range 20, so a share moving between 2 and 6 has its CV multiplied by
// 4 / 20.
CPUPercentCVTracker::CPUPercentCVTracker() : BaseCVTracker("CPUUtilization", same_range("CPUUtilization", 20)) {}
CPUStatCVTracker::CPUStatCVTracker() : BaseCVTracker("CPUStat", {}) {}
CPULoadCVTracker::CPULoadCVTracker() : BaseCVTracker("CPULoad", {}) {}
MemInfoCVTracker::MemInfoCVTracker() : BaseCVTracker("MemInfo", {{"percent", 20}}) {}
SwapMemCVTracker::SwapMemCVTracker() : BaseCVTracker("SwapMem", {{"percent", 20}}) {}
DiskCVTracker::DiskCVTracker()
    : BaseCVTracker("DiskInfo", {{"tps", 100},
                                 {"kb_read_s", 1024},
                                 {"kb_wrtn_s", 1024},
                                 {"kb_discard_s", 1024},
                                 {"areq_sz", 100},
                                 {"aqu_sz", 2},
                                 {"await_time", 50},
                                 {"util", 100}}) {}
// The two compressed-packet fields have no entry and therefore keep their plain CV.
NetCVTracker::NetCVTracker()
    : BaseCVTracker("NetInfo", {{"rx_pck_s", 1000},
                                {"tx_pck_s", 1000},
                                {"rx_kb_s", 1024},
                                {"tx_kb_s", 1024},
                                {"rx_multicast_s", 100},
                                {"util", 20}}) {}

std::string CVTracker::tracker_key(const SampleRecord& sample) {
    // Tables without device rows have a single tracker, keyed by the record name. These names
    // contain no blank, which is how report() tells them from device keys.
    if (!sample.layout->per_row) return sample.layout->name;
    std::string key = sample.device_label;
    const std::string from = " Device ";
    for (size_t pos = key.find(from); pos != std::string::npos; pos = key.find(from, pos + 1)) {
        // A label of the form "X Device y" becomes "X y", so report() can split it at the last
        // blank into table name X and device y.
        key.replace(pos, from.size(), " ");
    }
    return key;
}

void CVTracker::add_samples(const std::vector<SampleRecord>& samples) {
    for (const SampleRecord& sample : samples) {
        const std::string key = tracker_key(sample);
        // A linear search over a vector keeps trackers in the order they were first seen, and that
        // order carries through to the tables and the log.
        auto it = std::find_if(trackers_.begin(), trackers_.end(), [&](const auto& t) { return t.first == key; });
        if (it == trackers_.end()) {
            trackers_.emplace_back(key, make_tracker(sample.layout->name));
            // Appending may move the storage, so the iterator is taken again instead of reused.
            it = trackers_.end() - 1;
        }
        it->second->add_sample(sample);
    }
}

std::vector<std::pair<std::string, FieldReport>> CVTracker::get_cv_report() const {
    std::vector<std::pair<std::string, FieldReport>> out;
    for (const auto& [key, tracker] : trackers_) out.emplace_back(key, tracker->report());
    return out;
}

// Supplies the real collector and a sleep that an interrupt can cut short. The other constructor
// accepts both from the caller, so the loop can run on a different data source or clock.
StableEnvironmentSolver::StableEnvironmentSolver(int duration, int interval, std::optional<std::string> output,
                                                 std::string root)
    : StableEnvironmentSolver(duration, interval, std::move(output),
                              std::make_unique<MacroCollector>(std::nullopt, MacroCollector::WORKLOAD, std::move(root)),
                              interruptible_sleep) {}

StableEnvironmentSolver::StableEnvironmentSolver(int duration, int interval, std::optional<std::string> output,
                                                 std::unique_ptr<BaseCollector> collector,
                                                 std::function<void(double)> sleeper)
    : duration_(duration),
      interval_(interval),
      output_(std::move(output)),
      collector_(std::move(collector)),
      sleeper_(std::move(sleeper)) {}

std::string StableEnvironmentSolver::run() {
    stability_check_logger().info(
        "The coefficient of variation (CV) reflects the degree of data fluctuation. \n"
        "CV is defined as the ratio of the standard deviation \u03c3 to the mean \u03bc, CV = \u03c3 / \u03bc. \n"
        "A value greater than 0.15 is considered to have a certain degree of fluctuation. \n"
        "The larger the data, the greater the degree of fluctuation");
    // The span the samples cover so far, and how many there are.
    auto show_progress = [this] {
        progress_->show(
            collection_progress_text(static_cast<double>(sample_count()) * interval_, duration_, sample_count()));
    };
    // The product is formed in long long so that a large counter and interval cannot overflow int.
    // With duration 10 and interval 5 there are three collections, the first serving as reference,
    // and two samples. An interrupt is noticed at the top of the next pass, so the pass it cuts
    // short is still counted, and the report is produced from what has been gathered.
    while (static_cast<long long>(counter_) * interval_ < duration_) {
        if (signal_handler.interrupted()) break;
        show_progress();
        MacroData data = collector_->collect();
        sleeper_(interval_);
        ++counter_;
        // The first collection only sets the reference of the rate-based
        // collectors.
        if (counter_ == 0) continue;
        tracker_.add_samples(parser_.parse(data));
    }
    show_progress();
    progress_->finish();
    // Console and log are built from the same report, so their figures come from the same samples.
    auto cv_report = tracker_.get_cv_report();
    report(cv_report, sample_count());
    return save(output_, log_text(cv_report, interval_, sample_count()));
}

void StableEnvironmentSolver::report(const std::vector<std::pair<std::string, FieldReport>>& cv_report,
                                     int sample_count) {
    // One sample has no spread to show, so a notice takes the place of the tables. log_text()
    // applies the same limit to the file.
    if (sample_count < 2) {
        std::cout << TOO_FEW_SAMPLES << std::endl;
        return;
    }
    struct TableGroup {
        std::string name;
        std::vector<std::string> header;
        std::vector<Row> rows;
    };
    std::vector<TableGroup> tables;
    for (const auto& [key, fields] : cv_report) {
        // The last blank separates the table name from the device, so "X y" goes into table X with
        // y in the device column.
        const size_t blank = key.rfind(' ');
        const bool device = blank != std::string::npos;
        std::vector<std::string> header = {"metric"};
        for (const auto& field : fields) header.push_back(field.first);
        if (device) header.emplace_back(DataNameConstants::DEVICE);
        // Records are grouped by identical headers, which puts devices of one kind into one table,
        // named after the first of them.
        auto it = std::find_if(tables.begin(), tables.end(), [&](const TableGroup& t) { return t.header == header; });
        if (it == tables.end()) {
            tables.push_back({device ? key.substr(0, blank) : key, header, {}});
            it = tables.end() - 1;
        }
        // Only the first row of a table carries the "cv" label; the rows for further devices leave
        // it blank.
        Row row{Value(it->rows.empty() ? "cv" : " ")};
        for (const auto& field : fields) {
            row.emplace_back(round_half_even(field.second.second, DataFormatConstants::DECIMAL_PLACES_4));
        }
        if (device) row.emplace_back(key.substr(blank + 1));
        it->rows.push_back(std::move(row));
    }
    for (const auto& table : tables) {
        std::cout << table.name << '\n';
        report::TablePrinter::print_table(std::cout, table.header, table.rows);
    }
    std::cout.flush();
}

std::string StableEnvironmentSolver::log_text(const std::vector<std::pair<std::string, FieldReport>>& cv_report,
                                              int interval, int sample_count) {
    if (sample_count < 2) return std::string(TOO_FEW_SAMPLES) + "\n";
    std::string text = pad_right("OS Metrics", SUMMARY_NAME_WIDTH) + "cv value(>=0.15)\n";

    std::vector<std::pair<std::string, double>> flagged;
    for (const auto& [key, fields] : cv_report) {
        for (const auto& [field, series] : fields) {
            if (series.second > THRESHOLD) flagged.emplace_back(key + "[" + field + "]", series.second);
        }
    }
    // Sorted across all groups, so the most unstable metric of the whole system comes first.
    std::stable_sort(flagged.begin(), flagged.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, cv] : flagged) text += pad_right(name, SUMMARY_NAME_WIDTH) + format_fixed(cv, 3) + "\n";
    text += "\n" + SEPARATOR + "\n\n";

    std::vector<std::string> labels;
    for (int k = 1; k <= sample_count; ++k) {
        // Nine columns plus the "s" make ten, the width of a value, so each time stands right
        // above its column. With interval 5 the third label reads 15s.
        labels.push_back(pad_left(std::to_string(static_cast<long long>(interval) * k), 9) + "s");
    }
    for (const auto& [key, unsorted] : cv_report) {
        const FieldReport fields = by_cv(unsorted);
        // Long runs are split into blocks of ten columns: 25 samples give blocks of 10, 10 and 5.
        // The CV appears only in the first block, and later ones widen the name column by the same
        // amount so the values still line up.
        for (size_t start = 0; start < labels.size(); start += LABELS_PER_CHUNK) {
            const size_t end = std::min(labels.size(), start + LABELS_PER_CHUNK);
            const bool first = start == 0;
            std::string line = first ? pad_right(key, NAME_WIDTH) + pad_left("cv", CV_WIDTH)
                                     : pad_right(key, NAME_WIDTH + CV_WIDTH);
            for (size_t i = start; i < end; ++i) line += labels[i];
            text += line + "\n";
            for (const auto& [field, series] : fields) {
                line = first ? pad_right(field, NAME_WIDTH) + pad_left(format_fixed(series.second, 4), CV_WIDTH)
                             : pad_right(field, NAME_WIDTH + CV_WIDTH);
                // A series can be shorter than the list of labels, because fields without a value
                // in some pass skipped it.
                for (size_t i = start; i < end && i < series.first.size(); ++i) {
                    line += pad_left(format_fixed(series.first[i], 2), VALUE_WIDTH);
                }
                text += line + "\n";
            }
            text += "\n";
        }
        text += SEPARATOR + "\n";
        text += "\n";
    }
    return text;
}

std::string StableEnvironmentSolver::save(const std::optional<std::string>& output, const std::string& text) {
    const std::string path = output_file_path(output, fmt::format("{}_{}.log", utc8_file_time_text(), "stability"));
    // Written whole under a temporary name, owner-only, never through a
    // symbolic link planted at the path, never over an existing file.
    const std::string written = write_file_atomically(path, 0600, [&](std::ostream& out) { out << text; });
    stability_check_logger().info("Data saved successfully at {}", written);
    return written;
}

void run_envchecker(int duration, int interval, const std::optional<std::string>& output,
                    const std::string& machine_root) {
    // The handlers are installed before sampling starts, because both the loop and its sleep watch
    // signal_handler for an interrupt.
    signal_handler.setup_collect_parse_handlers();
    StableEnvironmentSolver(duration, interval, output, machine_root).run();
}

}  // namespace ostprof::stability_check
