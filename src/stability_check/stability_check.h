// Environment stability check: samples the system-wide OS metrics for a
// short period, computes for every metric a coefficient of variation (CV)
// adapted to the metric's usual range, prints one table of CVs per metric
// kind and writes {time}_stability.log with the full series and the list of
// metrics whose CV exceeds 0.15.
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collects/base_collector.h"
#include "utils/progressor.h"

namespace ostprof::stability_check {

// One kind of sample record: its name, the collector table it comes from,
// whether every row is a record of its own (disks, interfaces, which then
// start with a device label), and its numeric fields in column order.
struct RecordLayout {
    std::string name;
    std::string table;
    bool per_row = false;
    std::vector<std::string> fields;
};

// The eight record kinds, in parse order.
const std::vector<RecordLayout>& record_layouts();
const RecordLayout& record_spec(const std::string& name);

// One sample: a record kind, the device label of disk and interface records,
// and the numeric field values (absent when the collector had no number).
struct SampleRecord {
    const RecordLayout* layout = nullptr;
    std::string device_label;
    std::vector<std::optional<double>> values;
};

class MacroParser {
public:
    // One collector result to sample records; a missing or header-only table
    // is skipped with a debug message.
    std::vector<SampleRecord> parse(const MacroData& macro_data) const;
};

class CVCalculator {
public:
    static constexpr double EPSILON = 1e-6;

    explicit CVCalculator(std::optional<double> value_range = std::nullopt) : value_range_(value_range) {}

    void add(double x);
    // The samples in arrival order and the adapted CV.
    std::pair<std::vector<double>, double> cv() const;

private:
    size_t non_zero_ = 0;
    // Mean and sum of squared deviations of the non-zero samples.
    double mean_ = 0.0;
    double squared_deviations_ = 0.0;
    double min_ = std::numeric_limits<double>::infinity();
    double max_ = -std::numeric_limits<double>::infinity();
    std::optional<double> value_range_;
    std::vector<double> samples_;
};

// Field name to (samples, CV), in field order.
using FieldReport = std::vector<std::pair<std::string, std::pair<std::vector<double>, double>>>;

class BaseCVTracker {
public:
    virtual ~BaseCVTracker() = default;
    const RecordLayout& layout() const { return layout_; }
    void add_sample(const SampleRecord& sample);
    FieldReport report() const;

protected:
    // `ranges`: value range per field name; fields without one have none.
    BaseCVTracker(const std::string& record_name, const std::map<std::string, double>& ranges);

private:
    const RecordLayout& layout_;
    std::vector<CVCalculator> calculators_;
};

class CPUFreqCVTracker : public BaseCVTracker {
public:
    CPUFreqCVTracker();
};
class CPUPercentCVTracker : public BaseCVTracker {
public:
    CPUPercentCVTracker();
};
class CPUStatCVTracker : public BaseCVTracker {
public:
    CPUStatCVTracker();
};
class CPULoadCVTracker : public BaseCVTracker {
public:
    CPULoadCVTracker();
};
class MemInfoCVTracker : public BaseCVTracker {
public:
    MemInfoCVTracker();
};
class SwapMemCVTracker : public BaseCVTracker {
public:
    SwapMemCVTracker();
};
class DiskCVTracker : public BaseCVTracker {
public:
    DiskCVTracker();
};
class NetCVTracker : public BaseCVTracker {
public:
    NetCVTracker();
};

// Tracker key to tracker, in order of first appearance: disks and
// interfaces by device ("IO sda", "Network eth0"), the rest by record name.
class CVTracker {
public:
    static std::string tracker_key(const SampleRecord& sample);

    void add_samples(const std::vector<SampleRecord>& samples);
    std::vector<std::pair<std::string, FieldReport>> get_cv_report() const;

private:
    std::vector<std::pair<std::string, std::unique_ptr<BaseCVTracker>>> trackers_;
};

class StableEnvironmentSolver {
public:
    static constexpr double THRESHOLD = 0.15;
    // Printed and logged instead of the CVs when sampling ended before the
    // second sample: one value has no spread to judge.
    static constexpr const char* TOO_FEW_SAMPLES = "Fewer than two samples were taken; stability cannot be judged.";

    // Samples with the system-wide CPU, memory, disk and network collectors
    // reading under `root`.
    StableEnvironmentSolver(int duration, int interval, std::optional<std::string> output, std::string root = "/");
    // With a given collector and sleep (tests).
    StableEnvironmentSolver(int duration, int interval, std::optional<std::string> output,
                            std::unique_ptr<BaseCollector> collector, std::function<void(double)> sleeper);

    // Sampling loop, then the terminal tables, then the log file. Returns
    // the path of the log file.
    std::string run();

    // Terminal tables of a CV report of `sample_count` samples (with fewer
    // than two, the TOO_FEW_SAMPLES line instead).
    static void report(const std::vector<std::pair<std::string, FieldReport>>& cv_report, int sample_count);
    // The log file text for `sample_count` samples taken every `interval` s
    // (with fewer than two, the TOO_FEW_SAMPLES line alone).
    static std::string log_text(const std::vector<std::pair<std::string, FieldReport>>& cv_report, int interval,
                                int sample_count);
    // Writes the log file into `output` (or the working directory) with
    // mode 0600; returns its path.
    static std::string save(const std::optional<std::string>& output, const std::string& text);

    int sample_count() const { return counter_ < 0 ? 0 : counter_; }

    // Where the progress line of the sampling loop goes (standard output,
    // shown only on a terminal, by default).
    void set_progress_output(std::ostream& out, bool terminal) { progress_.emplace(out, terminal); }

private:
    int counter_ = -1;
    int duration_;
    int interval_;
    std::optional<std::string> output_;
    MacroParser parser_;
    CVTracker tracker_;
    std::unique_ptr<BaseCollector> collector_;
    std::function<void(double)> sleeper_;
    std::optional<ProgressLine> progress_{std::in_place};
};

// The entry of the `stability-check` subcommand: installs the flag-setting
// handlers for Ctrl+C and Ctrl+\, samples the machine whose procfs is
// under `machine_root`, prints and saves.
void run_envchecker(int duration, int interval, const std::optional<std::string>& output,
                    const std::string& machine_root = "/");

}  // namespace ostprof::stability_check
