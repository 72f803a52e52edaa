/*
 * Counts PMU events over successive slices of time and turns the counts into tables of metrics.
 * The constructor opens one counting task for the events the machine accepts. For each slice
 * interval_collect must run before get_raw_data, since it leaves behind the time stamp, the
 * counted duration and whether the slice was skipped. The raw counts stay in the records until
 * preprocess scales them to the full interval and computes the tables. With sub-reports on, a copy
 * of each new record takes the same path at once and is printed.
 */
#include "x86/collects/micro_data_collector.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "collects/document_builder.h"
#include "corvo/errors.h"
#include "corvo/pmu.h"
#include "corvo/task.h"
#include "report/summary_report.h"
#include "utils/clock.h"
#include "utils/config.h"
#include "utils/define_constant.h"
#include "utils/execution_timer.h"
#include "utils/logger.h"
#include "utils/public_method.h"
#include "utils/safe_math.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/workload.h"

namespace ostprof::x86 {

namespace {

const Logger& micro_data_collector_logger() { return get_logger("x86.micro_data_collector"); }

using DN = DataNameConstants;
using M = PMUMetric;

// Takes metrics and titles as pairs so that the two lists it fills have equal length and order;
// the tables match header cells to values by position alone.
MetricGroupInfo group(std::string name, std::vector<std::pair<M, std::string>> columns) {
    MetricGroupInfo info;
    info.metric_group_name = std::move(name);
    for (auto& [metric, title] : columns) {
        info.metrics.push_back(metric);
        info.basic_table_header.push_back(std::move(title));
    }
    return info;
}

std::string text(const PmuEvent& e) { return std::string(e.text); }

}  // namespace

// One list serves Intel and AMD, and the order within a group is the column order of its table.
// The DDRC group is not used for tables here: compute_ddrc_metric_group writes its own header.
const std::vector<MetricGroupInfo>& METRIC_GROUP_INFO_MAP() {
    using E = PMUEvents;
    using A = AMDPMUEvents;
    static const std::vector<MetricGroupInfo> groups = {
        group(DN::COMMON_MICROARCH,
              {{M::CPU_CYCLES, text(E::CPU_CYCLES)},
               {M::INSTRUCTIONS, text(E::INSTRUCTIONS)},
               {M::L1_ICACHE_MISSES, text(E::L1_ICACHE_MISSES)},
               {M::L1_DCACHE_MISSES, text(E::L1_DCACHE_MISSES)},
               {M::L2_MISSES, text(E::L2_MISSES)},
               {M::CACHE_MISSES, text(E::CACHE_MISSES)},
               {M::BRANCH_MISSES, text(E::BRANCH_MISSES)},
               {M::DTLB_MISSES, text(E::DTLB_MISSES)},
               {M::ITLB_MISSES, text(E::ITLB_MISSES)},
               {M::L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2, text(A::L2_CACHE_REQ_STAT_IC_DC_MISS_IN_L2)},
               {M::L2_PF_MISS_L2_HIT_L3_ALL, text(A::L2_PF_MISS_L2_HIT_L3_ALL)},
               {M::L2_PF_MISS_L2_L3_ALL, text(A::L2_PF_MISS_L2_L3_ALL)}}),
        group(DN::TOPDOWN,
              {{M::CPU_CLK_UNHALTED_THREAD, text(E::CPU_CLK_UNHALTED_THREAD)},
               {M::CPU_CLK_UNHALTED_THREAD_ANY, text(E::CPU_CLK_UNHALTED_THREAD_ANY)},
               {M::UOPS_RETIRED_RETIRE_SLOTS, text(E::UOPS_RETIRED_RETIRE_SLOTS)},
               {M::IDQ_UOPS_NOT_DELIVERED_CORE, text(E::IDQ_UOPS_NOT_DELIVERED_CORE)},
               {M::UOPS_ISSUED_ANY, text(E::UOPS_ISSUED_ANY)},
               {M::INT_MISC_RECOVERY_CYCLES, text(E::INT_MISC_RECOVERY_CYCLES)},
               {M::INT_MISC_RECOVERY_CYCLES_ANY, text(E::INT_MISC_RECOVERY_CYCLES_ANY)},
               {M::DE_SRC_OP_DISP_ALL, text(A::DE_SRC_OP_DISP_ALL)},
               {M::LS_NOT_HALTED_CYC, text(A::LS_NOT_HALTED_CYC)},
               {M::EX_RET_OPS, text(A::EX_RET_OPS)},
               {M::DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION, text(A::DE_NO_DISPATCH_PER_SLOT_SMT_CONTENTION)},
               {M::DE_NO_DISPATCH_PER_SLOT_NO_OPS_FROM_FRONTEND,
                text(A::DE_NO_DISPATCH_PER_SLOT_NO_OPS_FROM_FRONTEND)},
               {M::DE_NO_DISPATCH_PER_SLOT_BACKEND_STALLS, text(A::DE_NO_DISPATCH_PER_SLOT_BACKEND_STALLS)}}),
        group(DN::OS_METRICS,
              {{M::CONTEXT_SWITCHES, text(E::CONTEXT_SWITCHES)},
               {M::MIGRATIONS, text(E::MIGRATIONS)},
               {M::PAGE_FAULTS, text(E::PAGE_FAULTS)}}),
        group(DN::DDRC, {{M::DDRC_READ, DN::DDRC_RD_BW_METRIC_NAME}, {M::DDRC_WRITE, DN::DDRC_WR_BW_METRIC_NAME}}),
    };
    return groups;
}

// open_pmu asks the calculator which events these metrics need, so this list decides what gets
// tried and counted.
const std::vector<PMUMetric>& ALL_METRICS_LIST() {
    static const std::vector<PMUMetric> metrics = {
        M::IPC,           M::Path_Length,  M::MPKI,      M::BPKI,         M::L1D_MPKI,
        M::L1I_MPKI,      M::L2_MPKI,      M::DTLB_MPKI, M::ITLB_MPKI,    M::Backend_Bound,
        M::Bad_Speculation, M::Frontend_Bound, M::RETIRING, M::CONTEXT_SWITCHES, M::MIGRATIONS,
        M::PAGE_FAULTS,   M::DDRC_READ,    M::DDRC_WRITE, M::SMT_CONTENTION};
    return metrics;
}

std::string open_failure_reason(int error_number, const std::string& error_text) {
    // The library reports a refused open with the kernel's error text at the
    // end: ENOENT and EOPNOTSUPP for an event type or code the processor (or
    // a hypervisor without a virtual PMU) does not offer, ENODEV for a
    // feature the processor lacks.
    auto ends_with_errno_text = [&](int code) {
        // The colon and space are part of the suffix, so the kernel's text has to be the complete
        // last section of the message.
        const std::string suffix = std::string(": ") + std::strerror(code);
        return error_text.size() >= suffix.size() &&
               error_text.compare(error_text.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Both the library's error number and the errno text must fit. A refusal for another reason,
    // such as missing permission, keeps its original text so the user can act on it.
    const bool not_offered =
        (error_number == corvo::Error::LIBCORVO_ERR_INVALID_EVENT &&
         (ends_with_errno_text(ENOENT) || ends_with_errno_text(EOPNOTSUPP))) ||
        (error_number == corvo::Error::LIBCORVO_ERR_DEVICE_INVAL && ends_with_errno_text(ENODEV));
    return not_offered ? "The processor or hypervisor does not offer this event." : error_text;
}

// These three events are counted by the kernel and can open without a hardware PMU, so their
// success says nothing about hardware counters.
bool is_software_event(const std::string& event) {
    return event == PMUEvents::CONTEXT_SWITCHES.text || event == PMUEvents::MIGRATIONS.text ||
           event == PMUEvents::PAGE_FAULTS.text;
}

// Sorts the candidates into accepted and refused ones, keeping their order. The trial tasks carry
// just the event; the pid and the start on exec are added in open_pmu. Exceptions other than
// PmuOpenError pass through to the caller.
EventTrial try_events(const std::vector<std::string>& events) {
    EventTrial trial;
    for (const auto& event : events) {
        try {
            // Closed again at the end of this block.
            const corvo::PmuTask task(corvo::COUNTING, corvo::PmuAttr({.evtList = {event}}), "MicroDataCollector");
            trial.valid.push_back(event);
        } catch (const corvo::PmuOpenError& e) {
            trial.refused.emplace_back(event, open_failure_reason(e.error_number, e.error_info));
        }
    }
    return trial;
}

// The base class is initialized first, so the message is built from reason before reason is moved
// into the member.
NoHardwareCounters::NoHardwareCounters(std::string reason)
    : std::runtime_error("No hardware event could be opened: " + reason), reason_(std::move(reason)) {}

std::string no_hardware_counters_notice(const NoHardwareCounters& error, std::optional<int> paranoid) {
    // Goes directly behind the path in the notice, for example "perf_event_paranoid (now 2)";
    // nothing is inserted when the setting is absent.
    const std::string setting = paranoid ? fmt::format(" (now {})", *paranoid) : std::string();
    return fmt::format(
        "Notice: this machine offers no hardware counters to ostprof ({}). This is usual on a virtual machine "
        "without a virtual PMU; otherwise /proc/sys/kernel/perf_event_paranoid{} may forbid counting. The hardware "
        "metrics (IPC, top-down, cache and TLB misses) are left out of this run; the OS metrics are collected.",
        error.reason(), setting);
}

X86Platform X86Platform::of_run(const CollectContext& context) {
    X86Platform platform;
    platform.cpu_type = context.platform.cpu_type;
    platform.hyper_thread = context.platform.hyper_threading;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure. That becomes 0, and the system-wide tables then have a header
    // but no CPU rows.
    platform.cpu_count = n > 0 ? static_cast<int>(n) : 0;
    platform.cmd = context.command;
    return platform;
}

// Keeps a pointer to config, which must therefore outlive the collector. calculator_ reads the
// member platform_, because the parameter has already been moved from.
MicroDataCollector::MicroDataCollector(double interval, double raw_interval, std::optional<int64_t> pid,
                                       WorkloadEvent* workload_event, const CollectConfig& config,
                                       X86Platform platform, UncoreEventLookup uncore)
    : raw_interval_(raw_interval),
      pid_(pid),
      workload_event_(workload_event),
      config_(&config),
      platform_(std::move(platform)),
      calculator_(platform_.cpu_type, platform_.hyper_thread, std::move(uncore)),
      time_start_(now_seconds()) {
    set_interval(interval);
    // An exception from here leaves the constructor, so the caller gets no collector at all.
    open_pmu();
    // The number is also the switch: while it is absent, get_raw_data prints no sub-report.
    if (config.micro.sub_report_enabled) sub_report_num_ = 1;
}

MicroDataCollector::~MicroDataCollector() = default;

// Tries the candidates one by one, then opens the accepted ones together in a single task. Throws
// NoHardwareCounters when nothing but software events was accepted; if just some hardware events
// are refused, they are logged and left out.
void MicroDataCollector::open_pmu() {
    ExecutionTimer::Segment timer("microarch open_pmu total");
    const std::vector<std::string> candidates = calculator_.get_events_by_metrics(ALL_METRICS_LIST());
    // Each event alone first: one that the machine cannot count would make
    // the whole task fail.
    EventTrial trial = try_events(candidates);
    // Without one hardware event every hardware column would read 0: the
    // collector is left out with one notice instead of a warning per event.
    if (std::none_of(trial.valid.begin(), trial.valid.end(),
                     [](const std::string& e) { return !is_software_event(e); })) {
        // The first refused hardware event stands for all of them in the notice. There may be
        // none, if the calculator asked for no hardware event.
        auto hardware = std::find_if(trial.refused.begin(), trial.refused.end(),
                                     [](const auto& refusal) { return !is_software_event(refusal.first); });
        throw NoHardwareCounters(hardware != trial.refused.end() ? hardware->first + ": " + hardware->second
                                                                 : "no hardware event was asked for");
    }
    for (const auto& [event, reason] : trial.refused) micro_data_collector_logger().warning("Open event:{} failed. {}", event, reason);
    events_ = std::move(trial.valid);
    PublicMethod::event_check(events_, name());
    corvo::PmuAttr::Params params;
    params.evtList = events_;
    // Without a pid the list keeps its default, and the tables are then made per CPU instead of
    // for one process.
    if (pid_) params.pidList = {static_cast<int>(*pid_)};
    // A launched workload first waits as a copy of the profiler; starting the counters at its exec
    // keeps that waiting phase out of the counts.
    params.enableOnExec = workload_event_ != nullptr;
    task_ = corvo::PmuTask(corvo::COUNTING, corvo::PmuAttr(params), name());
}

// Runs one slice: enable, wait, disable. The counts stay in the task until get_raw_data reads
// them.
void MicroDataCollector::interval_collect() {
    micro_data_collector_logger().debug("start to interval collect x86 micro data");
    micro_data_collector_logger().debug("Starting data collection at {}", time_start_);
    // No slice starts after an interrupt; a stop during the slice ends it at
    // once, and its counts are scaled from the time they really counted.
    const bool started = exit_guard("enable_pmu", [&] {
        ExecutionTimer::Segment timer("microarch enable_pmu total");
        task_.enable();
        return true;
    });
    // Tells get_raw_data to add no record for this slice, so a skipped slice does not show up as
    // zeros.
    skipped_ = !started;
    if (started) {
        {
            // The inner block ends this timer before the one for disabling starts; otherwise the
            // two times would overlap.
            ExecutionTimer::Segment timer("microarch pmu_sleep ");
            // The time really counted, which is shorter than the interval if a stop cut the slice
            // short. If it is absent, get_raw_data uses the nominal interval.
            counted_ = wait_slice();
        }
        ExecutionTimer::Segment timer("microarch disable_pmu total");
        task_.disable();
    }
    // Taken after the counting, so the record and the heading of its sub-report carry the time at
    // which the slice ended.
    time_start_ = now_seconds();
}

void MicroDataCollector::get_raw_data(CollectedList& stored_data) {
    // A slice that never started counted nothing.
    if (skipped_) return;
    CollectedRecord record;
    {
        ExecutionTimer::Segment timer("core metric corvo.read");
        // The counts are held through a shared pointer: std::any needs a copyable value, and the
        // copy of the record made for a sub-report then shares the counts instead of duplicating
        // them.
        record.raw = X86RawData{time_start_, std::make_shared<corvo::PmuData>(task_.read()),
                                counted_.value_or(interval())};
    }
    // A sub-report shows the interval at once; the counts are still kept for
    // the result file, so hardware metrics measured with sub-reports on (the
    // default) are not lost to `report` and `diff`.
    if (sub_report_num_) sub_report_print(record);
    stored_data.push_back(std::move(record));
}

CollectionCounts MicroDataCollector::flatten(const corvo::PmuData& data, double slice) const {
    // Extrapolates the counts to the full raw interval. With raw_interval_ 5 and a slice of 2
    // seconds the factor is 2.5, and a count of 1001 becomes 2502 after truncation. A slice of
    // zero or less leaves the counts as they are.
    const double factor = slice > 0 ? raw_interval_ / slice : 1.0;
    CollectionCounts counts;
    for (const auto& rec : data) {
        ProcessedPmuData entry;
        entry.count = static_cast<int64_t>(std::trunc(static_cast<double>(rec.count()) * factor));
        auto topo = rec.cpuTopo();
        // Records without CPU topology are put on NUMA node 0.
        entry.numa_id = topo ? topo->numaId() : 0;
        // An event can have several records; they are appended under its name in the order read,
        // not summed here.
        counts[rec.evt()].push_back(entry);
    }
    return counts;
}

// Makes one row for the whole process when a pid is profiled, otherwise one row per CPU. The CPU
// column is present just in the second case, so header and rows have to branch on pid_ in the same
// way.
Table MicroDataCollector::compute_core_event_metric_group(const MetricGroupInfo& group, const CollectionCounts& counts,
                                                          double time) const {
    const MetricData data(counts);
    Table table;
    Row header{Value(DN::TIME)};
    if (!pid_) header.emplace_back(DN::CPU);
    for (const auto& title : group.basic_table_header) header.emplace_back(title);
    table.push_back(std::move(header));
    if (pid_) {
        Row row{Value(time)};
        for (PMUMetric metric : group.metrics) {
            // The system-wide flag takes the place of a CPU number, giving one value for the whole
            // process.
            row.push_back(calculator_.metric_value(metric, data, X86MetricManager::PER_SYS_FLAG));
        }
        table.push_back(std::move(row));
        return table;
    }
    for (int cpu = 0; cpu < platform_.cpu_count; ++cpu) {
        Row row{Value(time), Value("cpu" + std::to_string(cpu))};
        for (PMUMetric metric : group.metrics) row.push_back(calculator_.metric_value(metric, data, cpu));
        table.push_back(std::move(row));
    }
    return table;
}

// Read and write bandwidth are computed separately and joined here into one row per device.
Table MicroDataCollector::compute_ddrc_metric_group(const CollectionCounts& counts, double time) const {
    struct DeviceRow {
        std::string key;
        std::string node;
        Value read{0};
        Value write{0};
    };
    const MetricData data(counts);
    std::vector<DeviceRow> rows;
    // Finds the device's row or appends a new one, so rows keep the order in which devices first
    // appear. The reference is valid until the next append, which may move the rows; callers must
    // use it at once.
    auto row_of = [&rows](const DdrcDeviceValue& v) -> DeviceRow& {
        for (auto& r : rows) {
            if (r.key == v.device_key) return r;
        }
        // Read and write start at 0, so a device reported for one direction only still gets a
        // complete row.
        rows.push_back({v.device_key, v.node});
        return rows.back();
    };
    for (PMUMetric metric : {PMUMetric::DDRC_READ, PMUMetric::DDRC_WRITE}) {
        MetricResult result = calculator_.metric_compute(metric, data, X86MetricManager::PER_DEVICE_FLAG);
        // A result that is not a list of devices gives null, and that direction then adds nothing
        // to the rows.
        const auto* devices = std::get_if<std::vector<DdrcDeviceValue>>(&result);
        if (devices == nullptr) continue;
        for (const auto& v : *devices) {
            DeviceRow& r = row_of(v);
            r.node = v.node;
            (metric == PMUMetric::DDRC_READ ? r.read : r.write) = v.megabytes;
        }
    }
    Table table;
    table.push_back({Value(DN::TIME), Value(DN::DDRC_DEVICE), Value(DN::NUMA), Value(DN::DDRC_RD_BW_METRIC_NAME),
                     Value(DN::DDRC_WR_BW_METRIC_NAME)});
    // The amounts were already scaled to the raw interval by flatten, so they are divided by that
    // and not by the slice. For example, 400 MB in 2 of 5 seconds count as 1000 MB, which gives
    // 200 MB/s.
    const Value seconds(raw_interval_);
    for (const auto& r : rows) {
        table.push_back({Value(time), Value(DN::DDRC_DEVICE + " " + r.key), Value(r.node),
                         SafeMath::safe_divide(r.read, seconds), SafeMath::safe_divide(r.write, seconds)});
    }
    return table;
}

CollectedList MicroDataCollector::preprocess_data(CollectedList& data, Progressor& progressor) {
    return preprocess(data, &progressor);
}

// Uses up the raw counts of the records in data, so a second pass over the same list yields
// nothing. progressor may be null, as it is for sub-reports.
CollectedList MicroDataCollector::preprocess(CollectedList& data, Progressor* progressor) {
    CollectedList result;
    if (progressor != nullptr) progressor->start_main_task("micro data", static_cast<int>(data.size()));
    const auto& groups = METRIC_GROUP_INFO_MAP();
    const bool intel = platform_.cpu_type == CPUType::TypeIntelX86;
    for (auto& record : data) {
        // After exit_parse the tables finished so far are returned; the remaining records keep
        // their raw counts.
        if (exit_flag_.load()) return result;
        // The pointer form of any_cast gives null for an empty or different content instead of
        // throwing. Such a record yields no tables but still advances the progress.
        const auto* raw = std::any_cast<X86RawData>(&record.raw);
        if (raw != nullptr && raw->counting) {
            const CollectionCounts counts = flatten(*raw->counting, raw->slice);
            const double time = raw->time_start;
            CollectedRecord out;
            // This list sets the order of the tables in the result, independent of the order of
            // the groups.
            for (const auto* name : {&DN::COMMON_MICROARCH, &DN::OS_METRICS, &DN::TOPDOWN}) {
                for (const auto& g : groups) {
                    if (g.metric_group_name == *name) {
                        out.tables.emplace_back(*name, compute_core_event_metric_group(g, counts, time));
                    }
                }
            }
            if (intel) out.tables.emplace_back(DN::DDRC, compute_ddrc_metric_group(counts, time));
            result.push_back(std::move(out));
        }
        // The library's records are consumed by this pass.
        record.raw.reset();
        if (progressor != nullptr) progressor->update_sub_progress();
    }
    return result;
}

void MicroDataCollector::sub_report_print(const CollectedRecord& record) {
    CollectedList one;
    // Works on a copy because preprocess resets the raw counts, which the caller's record still
    // needs for the result file.
    one.push_back(record);
    CollectedList tables = preprocess(one, nullptr);
    // Also the case when exit_parse was called before, since preprocess then returns without
    // handling the record.
    if (tables.empty() || tables.front().tables.empty()) {
        micro_data_collector_logger().warning("The statistics data is empty. The command line does not print data.");
        return;
    }
    SystemArchitecture arch;
    arch.cpu_type = CPUModel::cpu_type_to_string(platform_.cpu_type);
    arch.hyper_thread = platform_.hyper_thread;
    const ResultDocument document =
        single_interval_document(platform_.cmd, std::move(arch), std::move(tables.front().tables));
    std::printf("Report-%d  %s\n", *sub_report_num_, utc8_report_time(time_start_).c_str());
    // Pushes the heading out before the report itself is written.
    std::fflush(stdout);
    report::print_summary_report(document);
    // Counted up after printing, so a slice without data does not use up a report number.
    ++*sub_report_num_;
}

void MicroDataCollector::exit_parse() {
    ExecutionTimer::Segment timer("micro exit_parse total");
    // preprocess looks at this flag before each record, so a running pass finishes its current
    // record first. Nothing here clears it again, and later passes return at once.
    exit_flag_.store(true);
}

void MicroDataCollector::close_pmu() {
    ExecutionTimer::Segment timer("microarch close_pmu total");
    task_.close();
}

}  // namespace ostprof::x86
