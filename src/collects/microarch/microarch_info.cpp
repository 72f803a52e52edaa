/*
 * Counts one slice per interval with three task owners (core, uncore, device) and turns the counts
 * into tables. The constructor builds the owners and opens their tasks; from then on
 * interval_collect() counts a slice and get_raw_data() reads it. The two are tied together by
 * skipped_, counted_ and time_stamp_, so a read belongs to the slice just before it. Records are
 * normally stored raw and become tables in preprocess_data(); when sub-reports or PA files are on,
 * get_raw_data() makes the tables at once. Both paths go through interval_tables(), so they
 * compute the same values.
 */
#include "collects/microarch/microarch_info.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "collects/document_builder.h"
#include "collects/pa_interval_file.h"
#include "corvo/errors.h"
#include "libcorvo/pmu.h"
#include "report/summary_report.h"
#include "utils/clock.h"
#include "utils/execution_timer.h"
#include "utils/logger.h"
#include "utils/params_check.h"
#include "utils/progressor.h"
#include "utils/public_method.h"
#include "utils/signal_handle.h"

namespace ostprof::microarch {

namespace {

const Logger& microarch_info_logger() { return get_logger("collects.microarch"); }

// Runs one owner's step under its timing label.
template <typename F>
void timed(const char* label, F&& step) {
    // The segment covers the rest of this scope, so the step has to run before it ends; a step
    // that throws still closes the segment on the way out.
    ExecutionTimer::Segment segment(label);
    step();
}

}  // namespace

// The argument is moved from in the initializer list, so the body must read params_ and not
// params.
MicroarchInfo::MicroarchInfo(MicroParams params) : params_(std::move(params)), time_stamp_(now_seconds()) {
    // The base class is given the slice, not the user's interval; raw_interval stays in params_
    // for scaling the counts.
    set_interval(params_.interval);
    const MicroConfig& micro = params_.config.micro;
    core_ = std::make_unique<MicroCoreMetricPmuManager>(params_.cpu_type, params_.pid,
                                                        params_.workload_event != nullptr, micro);
    uncore_ = std::make_unique<MicroUncoreMetricPmuManager>(params_.cpu_type, micro, params_.machine_root,
                                                            params_.raw_interval);
    device_ = std::make_unique<MicroDeviceMetricPmuManager>(params_.cpu_type, micro, params_.lspci);
    microarch_info_logger().debug("Micro core metric event: \n{}.", list_repr(core_->events()));
    microarch_info_logger().debug("Micro uncore metric event: \n{}.", list_repr(uncore_->events()));
    microarch_info_logger().debug("Micro device metric event len: {}.", device_->device_attr_count());
    // Opening comes after all three owners exist, because open_pmu() goes through each of them. If
    // it throws, the constructor fails and the owners built so far are destroyed.
    open_pmu();
    if (micro.sub_report_enabled) sub_report_num_ = 1;
    microarch_info_logger().debug("Initialization of MicroarchInfo completed with interval={:.4f}s and process ID={}.", interval(),
                   params_.pid ? std::to_string(*params_.pid) : std::string("None"));
}

MicroarchInfo::~MicroarchInfo() = default;

// Opens the three owners independently: a failure is kept until all have been tried, and only then
// is it decided whether it is fatal or just a warning.
void MicroarchInfo::open_pmu() {
    ExecutionTimer::Segment total("microarch open_pmu total");
    struct Owner {
        BasePmuManager* manager;
        const char* label;
    };
    const Owner owners[] = {{core_.get(), "core metric open_pmu"},
                            {uncore_.get(), "uncore metric open_pmu"},
                            {device_.get(), "device metric open_pmu"}};
    std::vector<std::exception_ptr> failures;
    for (const Owner& owner : owners) {
        try {
            timed(owner.label, [&] { owner.manager->open(); });
        } catch (const std::exception&) {
            failures.push_back(std::current_exception());
        }
    }
    // An owner without events returns from open() without an error, so this exit is also taken
    // when nothing at all was opened.
    if (failures.empty()) return;
    // Every task that had events failed: there is nothing to count, and the
    // scheduler leaves the collector out with the first task's error.
    const bool any_open = core_->usable() || uncore_->usable() || device_->usable();
    if (!any_open) std::rethrow_exception(failures.front());
    for (const auto& failure : failures) {
        try {
            // An exception_ptr gives no access to its message; rethrowing it locally is the way to
            // reach the exception for the warning.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            print_exception_warning(microarch_info_logger(), e);
        }
    }
}

void MicroarchInfo::interval_collect() {
    microarch_info_logger().debug("start to interval collect micro data");
    // No slice starts after an interrupt; a stop during the slice ends it at
    // once, and its counts are scaled from the time they really counted.
    const bool started = exit_guard("enable_pmu", [&] {
        // This timer lives inside the lambda, so it ends before the slice is waited for and
        // measures the enabling alone.
        ExecutionTimer::Segment total("microarch enable_pmu total");
        timed("core metric enable_pmu", [&] { core_->enable(); });
        timed("uncore metric enable_pmu", [&] { uncore_->enable(); });
        timed("device metric enable_pmu", [&] { device_->enable(); });
        return true;
    });
    // Written on every call, so that one skipped slice does not make get_raw_data() drop the next
    // interval as well.
    skipped_ = !started;
    if (started) {
        {
            ExecutionTimer::Segment sleep("microarch pmu_sleep ");
            // The time really waited replaces the planned length, and scale_counts() divides by
            // it. With a planned slice of 0.5 s cut short at 0.2 s, the counts are scaled from 0.2
            // s.
            counted_ = wait_slice();
        }
        ExecutionTimer::Segment total("microarch disable_pmu total");
        // The order is the same as for enabling, which keeps the owners' counting windows about
        // equally long; one slice length scales both core and uncore counts.
        timed("core metric disable_pmu", [&] { core_->disable(); });
        timed("uncore metric disable_pmu", [&] { uncore_->disable(); });
        timed("device metric disable_pmu", [&] { device_->disable(); });
    }
    // Taken after the tasks are disabled, so the stamp marks the end of the slice and not its
    // start.
    time_stamp_ = now_seconds();
}

void MicroarchInfo::get_raw_data(CollectedList& stored_data) {
    // A slice that never started counted nothing; no interval is made of it.
    if (skipped_) return;
    auto raw = std::make_shared<MicroRawData>();
    raw->time_stamp = time_stamp_;
    raw->slice = counted_.value_or(interval());
    timed("core metric corvo.read", [&] {
        // The field stays absent when the task is not usable, and interval_tables() then makes no
        // tables for that owner.
        if (core_->usable()) raw->core = core_->read();
    });
    timed("uncore metric corvo.read", [&] {
        if (uncore_->usable()) raw->uncore = uncore_->read();
    });
    timed("device metric corvo.read", [&] {
        if (device_->usable() && pcie_supported(params_.cpu_type)) raw->device = device_->read();
    });
    microarch_info_logger().debug("Microarchitecture information has been collected.");

    CollectedRecord record;
    const bool pa_saving = params_.config.pa_topology.save_pa_interval_data;
    if (!sub_report_num_ && !pa_saving) {
        // preprocess() recognises raw data by casting to std::shared_ptr<MicroRawData>. Storing
        // another type here would let the record pass through as if its tables were already made.
        record.raw = std::move(raw);
        stored_data.push_back(std::move(record));
        return;
    }
    // The interval is turned into tables now, to print it or write its PA
    // file; the tables are kept for the result file all the same, so that
    // `report` and `diff` see what the sub-reports showed.
    std::optional<TableSet> tables = interval_preprocess(*raw);
    // This is the only reference, so the raw records are released before the document is built and
    // the report printed.
    raw.reset();
    if (tables) {
        if (pa_saving) {
            SystemArchitecture arch;
            arch.cpu_type = CPUModel::cpu_type_to_string(params_.cpu_type);
            arch.hyper_thread = params_.hyper_thread;
            const ResultDocument document = single_interval_document(params_.command, std::move(arch), *tables);
            PublicMethod::no_except_execute([&] {
                save_pa_interval_json(document, &params_.config, params_.output_path, time_stamp_);
            });
        }
        if (sub_report_num_) sub_report_print(*tables);
        // Moved last, because the PA file and the printed report both read these tables first.
        record.tables = std::move(*tables);
    }
    // An interval without tables is stored too, as a record with neither raw data nor tables.
    stored_data.push_back(std::move(record));
}

std::optional<TableSet> MicroarchInfo::interval_preprocess(const MicroRawData& raw) {
    TableSet tables = interval_tables(raw);
    if (tables.empty()) {
        microarch_info_logger().warning("The statistics data is empty. The command line does not print data.");
        return std::nullopt;
    }
    return tables;
}

// Needs sub_report_num_ to be set, which get_raw_data() checks before calling.
void MicroarchInfo::sub_report_print(const TableSet& tables) {
    SystemArchitecture arch;
    arch.cpu_type = CPUModel::cpu_type_to_string(params_.cpu_type);
    arch.hyper_thread = params_.hyper_thread;
    const ResultDocument document = single_interval_document(params_.command, std::move(arch), tables);
    std::printf("\nReport-%d  %s\n", *sub_report_num_, utc8_report_time(time_stamp_).c_str());
    // Flushing keeps the heading ahead of the report, even if the report is not written through
    // the same buffer.
    std::fflush(stdout);
    report::print_summary_report(document);
    // Advanced only after printing. An interval without tables never gets here, so the printed
    // numbers have no gaps.
    ++*sub_report_num_;
}

ScaledCounts MicroarchInfo::scale_counts(const MicroRawData& raw) const {
    // With an interval of 1.0 s and a slice of 0.3 s the factor is about 3.33, so a count of 10
    // becomes 33. A slice of zero length leaves the counts as they are instead of dividing by
    // zero.
    const double factor = raw.slice > 0 ? params_.raw_interval / raw.slice : 1.0;
    ScaledCounts counts;
    counts.reserve(core_->events().size() + uncore_->events().size());
    // Device records are not scaled here; interval_tables() passes them to the PCIe group
    // directly.
    for (const auto* collection : {raw.core ? &*raw.core : nullptr, raw.uncore ? &*raw.uncore : nullptr}) {
        if (collection == nullptr) continue;
        const ::PmuData* records = collection->pointer();
        // The records of one event share the library's text of its name.
        const char* previous = nullptr;
        for (size_t i = 0; i < collection->size(); ++i) {
            const ::PmuData& record = records[i];
            const auto scaled = static_cast<int64_t>(std::trunc(static_cast<double>(record.count) * factor));
            // Compares the pointers, not the text, which is cheap but only joins neighbouring
            // records. A record without a name never matches and gets an entry of its own under an
            // empty name.
            if (record.evt != nullptr && record.evt == previous) {
                counts.append_to_last(scaled);
                continue;
            }
            counts.append(record.evt != nullptr ? std::string_view(record.evt) : std::string_view(), scaled);
            previous = record.evt;
        }
    }
    return counts;
}

TableSet MicroarchInfo::interval_tables(const MicroRawData& raw) const {
    const ScaledCounts counts = scale_counts(raw);
    if (microarch_info_logger().enabled_for(LogLevel::DEBUG)) {
        microarch_info_logger().debug("show micro arch event data");
        show_event(counts.entries(), params_.raw_interval);
    }
    TableSet tables;
    // A task that returned no records gives no tables at all, rather than tables full of zeros.
    if (raw.core && !raw.core->empty()) {
        // The order of table_groups() becomes the order of the tables in the result.
        for (const CoreMetricGroupManager* group : core_->table_groups()) {
            tables.emplace_back(group->name(), group->compute_metric(raw.time_stamp, counts));
        }
    }
    if (raw.uncore && !raw.uncore->empty()) {
        for (const MetricGroupManager* group : uncore_->table_groups()) {
            tables.emplace_back(group->name(), group->compute_metric(raw.time_stamp, counts));
        }
    }
    // The PCIe group exists only on processors that offer it.
    if (raw.device && !raw.device->empty() && device_->pcie_manager() != nullptr) {
        const PCIEMetricManager& pcie = *device_->pcie_manager();
        // The PCIe group gets the raw device records and not the scaled counts: its values are
        // bandwidths, which do not grow with the length of the interval.
        tables.emplace_back(pcie.name(), pcie.compute_device_metric(raw.time_stamp, *raw.device));
    }
    return tables;
}

CollectedList MicroarchInfo::preprocess_data(CollectedList& data, Progressor& progressor) {
    return preprocess(data, &progressor);
}

// Consumes data: raw records lose their arrays and finished ones are moved out. The progressor may
// be null.
CollectedList MicroarchInfo::preprocess(CollectedList& data, Progressor* progressor) {
    CollectedList result;
    result.reserve(data.size());
    if (progressor != nullptr) progressor->start_main_task("micro data", static_cast<int>(data.size()));
    for (auto& record : data) {
        // A stop returns the intervals finished so far; the remaining ones stay in data.
        if (exit_flag_.load()) return result;
        // The pointer form of any_cast gives null for an empty or different content instead of
        // throwing, which is how finished records reach the other branch.
        if (auto* raw = std::any_cast<std::shared_ptr<MicroRawData>>(&record.raw); raw != nullptr && *raw) {
            CollectedRecord out;
            // The tables must be computed before the reset below, since raw points into
            // record.raw.
            out.tables = interval_tables(**raw);
            // The library's arrays are consumed by this pass.
            record.raw.reset();
            result.push_back(std::move(out));
        } else {
            // Made into tables already, right after its slice.
            result.push_back(std::move(record));
        }
        if (progressor != nullptr) progressor->update_sub_progress();
    }
    return result;
}

void MicroarchInfo::exit_parse() {
    ExecutionTimer::Segment timer("micro exit_parse total");
    // Only raises the flag; preprocess() checks it between records, so the record in progress is
    // still finished. Nothing here lowers it again, so a later preprocess() stops at its first
    // record.
    exit_flag_.store(true);
}

void MicroarchInfo::close_pmu() {
    ExecutionTimer::Segment total("microarch close_pmu total");
    timed("core metric close_pmu", [&] { core_->close(); });
    timed("uncore metric close_pmu", [&] { uncore_->close(); });
    timed("device metric close_pmu", [&] { device_->close(); });
}

}  // namespace ostprof::microarch
