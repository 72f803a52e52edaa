#include "collects/parallel_collect_executor.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "collects/data_saver.h"
#include "collects/macro_collector.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/execution_timer.h"
#include "utils/public_method.h"
#include "utils/signal_handle.h"
#include "utils/wake_event.h"
#include "utils/workload.h"
#include "x86/collects/micro_data_collector.h"

namespace ostprof {

namespace {

const Logger& logger() { return get_logger("collects.parallel_collect_executor"); }

const char* kind_key(CollectorKind kind) {
    switch (kind) {
        case CollectorKind::Micro: return "micro";
        case CollectorKind::Hotspot: return "hotspot";
        case CollectorKind::Spe: return "spe";
    }
    return "";
}

bool kind_enabled(const CollectConfig& config, CollectorKind kind) {
    switch (kind) {
        case CollectorKind::Micro: return config.micro.enabled;
        case CollectorKind::Hotspot: return config.hotspot.enabled;
        case CollectorKind::Spe: return config.spe.enabled;
    }
    return false;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t ParallelCollectExecutor::round_count(int64_t duration, double interval) {
    if (duration >= DataFormatConstants::INT32_MAX_VALUE || interval <= 0) return -1;
    return static_cast<int64_t>(std::ceil(static_cast<double>(duration) / interval));
}

ParallelCollectExecutor::ParallelCollectExecutor(std::optional<std::string> output, int64_t duration, double interval,
                                                 std::optional<int64_t> pid, const CollectConfig& config,
                                                 Factory factory,
                                                 std::function<std::unique_ptr<MacroCollector>()> macro_factory,
                                                 bool launched_workload)
    : output_(std::move(output)),
      duration_(duration),
      interval_(interval),
      pid_(pid),
      config_(config),
      macro_factory_(std::move(macro_factory)),
      launched_workload_(launched_workload) {
    std::vector<CollectorKind> candidates;
    const bool x86 = is_x86_cpu();
    if (x86) {
        candidates = {CollectorKind::Micro, CollectorKind::Hotspot};
    } else if (is_ostrel_cpu()) {
        candidates = {CollectorKind::Micro, CollectorKind::Hotspot, CollectorKind::Spe};
    } else {
        logger().warning("Not Supported Platform for pmu collection.");
    }
    std::string disabled;
    for (auto kind : candidates) {
        if (kind_enabled(config_, kind)) {
            enabled_kinds_.push_back(kind);
            continue;
        }
        std::string key = kind_key(kind);
        if (x86) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
        if (!disabled.empty()) disabled += ", ";
        disabled += key;
    }
    if (!disabled.empty()) {
        std::printf("%s data collection is disabled. Refer to %s for details\n", disabled.c_str(), config_.path.c_str());
        std::fflush(stdout);
    }
    if (enabled_kinds_.empty()) return;
    PublicMethod::open_pmu_info(pid_);
    const double practical = interval_ / static_cast<double>(enabled_kinds_.size());
    for (auto kind : enabled_kinds_) {
        if (!factory) {
            logger().debug("No {} collector is available in this build.", kind_key(kind));
            continue;
        }
        auto [ok, collector] = PublicMethod::no_except_execute(factory, kind, practical);
        if (ok && collector && *collector) {
            collectors_.push_back(std::move(*collector));
            created_kinds_.push_back(kind);
            continue;
        }
        // With a live profiled process, a failed open is not retried by the
        // next collectors either.
        if (!ok && pid_ && check_pid(pid_, false)) break;
    }
    if (collectors_.empty()) return;
    slice_length_ = interval_ / static_cast<double>(collectors_.size());
    healthy_ = std::make_unique<std::atomic<bool>[]>(collectors_.size());
    for (size_t i = 0; i < collectors_.size(); ++i) {
        collectors_[i]->set_interval(slice_length_);
        tokens_.push_back(std::make_unique<WakeEvent>());
        healthy_[i] = true;
    }
    tokens_.front()->set();
}

ParallelCollectExecutor::~ParallelCollectExecutor() { release(); }

void ParallelCollectExecutor::release() {
    if (released_) return;
    released_ = true;
    if (!enabled_kinds_.empty()) PublicMethod::close_pmu_info(pid_);
    for (auto& collector : collectors_) {
        PublicMethod::no_except_execute([&] { collector->close_pmu(); });
    }
}

double ParallelCollectExecutor::slice_length() const {
    std::lock_guard<std::mutex> lock(slice_mutex_);
    return slice_length_;
}

bool ParallelCollectExecutor::pid_gone() const { return pid_.has_value() && !check_pid(pid_, false); }

CollectedList& ParallelCollectExecutor::list_of(CollectorKind kind) {
    switch (kind) {
        case CollectorKind::Micro: return results_.counting;
        case CollectorKind::Hotspot: return results_.sampling;
        case CollectorKind::Spe: return results_.spe;
    }
    return results_.counting;
}

void ParallelCollectExecutor::mark_unhealthy(size_t position) {
    healthy_[position] = false;
    size_t healthy = 0;
    for (size_t i = 0; i < collectors_.size(); ++i) healthy += healthy_[i] ? 1 : 0;
    std::lock_guard<std::mutex> lock(slice_mutex_);
    slice_length_ = healthy == 0 ? 0 : interval_ / static_cast<double>(healthy);
}

void ParallelCollectExecutor::pause(double seconds, const WakeEvent* stop) const {
    signal_handler.wait_interrupt(std::max(seconds, 0.0), stop);
}

void ParallelCollectExecutor::serial_collect(size_t position) {
    const size_t n = collectors_.size();
    BaseSerialCollector& collector = *collectors_[position];
    const WakeEvent& own = *tokens_[position];
    const WakeEvent& next = *tokens_[(position + 1) % n];
    CollectedList& stored = list_of(created_kinds_[position]);
    const int64_t rounds = round_count(duration_, interval_);
    for (int64_t round = 0; rounds < 0 || round < rounds; ++round) {
        if (pid_gone() || signal_handler.interrupted()) {
            next.set();
            return;
        }
        own.wait();
        own.clear();
        if (healthy_[position]) {
            collector.set_interval(slice_length());
            if (!PublicMethod::no_except_execute([&] { collector.interval_collect(); })) mark_unhealthy(position);
        }
        next.set();
        if (healthy_[position]) {
            if (!PublicMethod::no_except_execute([&] { collector.get_raw_data(stored); })) mark_unhealthy(position);
        }
    }
}

void ParallelCollectExecutor::macro_data_collect() {
    std::unique_ptr<MacroCollector> macro =
        macro_factory_ ? macro_factory_()
                       : std::make_unique<MacroCollector>(pid_ ? std::optional<int>(static_cast<int>(*pid_)) : std::nullopt,
                                                          MacroCollector::COLLECT, "/",
                                                          launched_workload_ ? ProcessScope::Tree : ProcessScope::Process);
    // The OS samples follow the PMU collection when there is one; when every
    // PMU collector failed to open, they run on their own schedule instead
    // of ending with the empty ring.
    const bool follow_pmu = !collectors_.empty();
    const int64_t rounds = round_count(duration_, interval_);
    double sleep_end = monotonic_seconds();
    for (int64_t round = 0;; ++round) {
        // No sample is taken after an interrupt: it would cover a moment in
        // which the collection was already over.
        if (signal_handler.interrupted()) break;
        if (!follow_pmu) {
            if (rounds >= 0 && round >= rounds) break;
            if (pid_gone()) break;
        }
        MacroData sample = macro->collect();
        // The first sample only primes the rates.
        if (round > 0) results_.macro.push_back(std::move(sample));
        double spent = monotonic_seconds() - sleep_end;
        pause(interval_ - spent, follow_pmu ? &pmu_collect_finished_ : nullptr);
        sleep_end = monotonic_seconds();
        if (follow_pmu && pmu_collect_finished_.is_set()) break;
    }
}

void ParallelCollectExecutor::run() {
    std::thread macro_thread;
    if (config_.macro.enabled) {
        macro_thread = std::thread([this] { macro_data_collect(); });
    } else {
        std::printf("macro data collection is disabled. Refer to %s for details\n", config_.path.c_str());
    }
    std::printf("Starting to collect data. You can press Ctrl+C to stop the task.\n");
    std::fflush(stdout);
    try {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < collectors_.size(); ++i) threads.emplace_back([this, i] { serial_collect(i); });
        for (auto& t : threads) t.join();
    } catch (const std::exception& e) {
        print_exception_error(logger(), e);
    }
    pmu_collect_finished_.set();
    if (macro_thread.joinable()) macro_thread.join();
}

void ParallelCollectExecutor::data_parse() {
    std::printf("Starting to parse data. You can press Ctrl+C stop the task.\n");
    std::fflush(stdout);
    SignalWatcher watcher;
    watcher.start();
    std::thread worker([this, &watcher] {
        try {
            Progressor progressor(static_cast<int>(collectors_.size()));
            for (size_t i = 0; i < collectors_.size(); ++i) {
                BaseSerialCollector* collector = collectors_[i].get();
                watcher.set_current_pmu_object(collector);
                CollectedList& list = list_of(created_kinds_[i]);
                if (watcher.get_stop_flag()) {
                    list.clear();
                    continue;
                }
                list = collector->preprocess_data(list, progressor);
            }
            watcher.set_current_pmu_object<BaseSerialCollector>(nullptr);
            progressor.finish_progress();
        } catch (const std::exception& e) {
            print_exception_warning(logger(), e);
        }
    });
    worker.join();
    watcher.stop();
    watcher.join();
}

ParallelCollectExecutor::Factory default_collector_factory(double interval, std::optional<int64_t> pid,
                                                           const CollectConfig& config, WorkloadEvent* workload_event) {
    return [interval, pid, &config, workload_event](CollectorKind kind,
                                                    double practical_interval) -> std::unique_ptr<BaseSerialCollector> {
        if (kind == CollectorKind::Micro && is_x86_cpu()) {
            return std::make_unique<x86::MicroDataCollector>(practical_interval, interval, pid, workload_event, config);
        }
        logger().debug("No {} collector is available in this build.", kind_key(kind));
        return nullptr;
    };
}

namespace {

// "0.4" or "4": seconds with one decimal, without a trailing ".0".
std::string seconds_text(double seconds) {
    std::string text = fmt::format("{:.1f}", seconds);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

// One line when the profiled program ended by itself during the collection.
// Returns how a launched workload ended, when it did.
std::optional<WorkloadExit> report_target_end(std::optional<int64_t> pid, const WorkloadStatus& workload_status,
                                              double collect_seconds) {
    if (workload_status.has_workload()) {
        if (!workload_status.launch_succeeded()) return std::nullopt;
        auto exit = workload_status.exit_status();
        if (exit) std::printf("The workload %s after %s s.\n", exit->outcome().c_str(), seconds_text(exit->seconds).c_str());
        std::fflush(stdout);
        return exit;
    }
    if (pid && !check_pid(pid, false)) {
        std::printf("Process %lld exited; collection stopped after %s s.\n", static_cast<long long>(*pid),
                    seconds_text(collect_seconds).c_str());
        std::fflush(stdout);
    }
    return std::nullopt;
}

}  // namespace

void run_collector(const std::optional<std::string>& output, int64_t duration, double interval,
                   std::optional<int64_t> pid, const std::optional<std::string>& config_path,
                   WorkloadStatus& workload_status) {
    CollectConfig config = ConfigParser(config_path).parse();
    signal_handler.setup_collect_parse_handlers();
    OOMGuard memory_guard(static_cast<double>(config.common.memory));
    UlimitManager file_limit_guard;
    // The x86 collector knows whether any hardware event opened; the summary
    // says so when none did. The executor owns it until the run is saved.
    const x86::MicroDataCollector* micro = nullptr;
    auto factory = [&micro, make = default_collector_factory(interval, pid, config, workload_status.workload_event())](
                       CollectorKind kind, double slice) {
        auto collector = make(kind, slice);
        if (auto* x86_micro = dynamic_cast<const x86::MicroDataCollector*>(collector.get())) micro = x86_micro;
        return collector;
    };
    ParallelCollectExecutor executor(output, duration, interval, pid, config, factory, {},
                                     workload_status.has_workload());
    if (workload_status.has_workload()) workload_status.release();
    const double started = monotonic_seconds();
    executor.run();
    const std::optional<WorkloadExit> workload_exit =
        report_target_end(pid, workload_status, monotonic_seconds() - started);
    if (!workload_status.launch_succeeded()) {
        throw CollectError("Failed to launch the application, exiting data collection");
    }
    CollectResults& results = executor.results();
    if (results.all_empty()) {
        logger().debug("The data for macro, counting, sampling, and spe are all empty.");
        // The PA interval file is the output of such a run.
        if (config.pa_topology.save_pa_interval_data) {
            std::printf("No result file was written: nothing besides the PA interval data was collected.\n");
            std::fflush(stdout);
            return;
        }
        std::string why;
        if (signal_handler.interrupted())
            why = " The collection was stopped before its first interval ended.";
        else if (pid && !check_pid(pid, false))
            why = workload_status.has_workload() ? " The workload ended before the first interval ended."
                                                 : " The process ended before the first interval ended.";
        throw CollectError("No data was collected." + why);
    }
    signal_handler.setup_collect_parse_handlers();
    executor.data_parse();
    signal_handler.setup_save_handlers();
    DataSaver saver(output, &config);
    if (auto notice = micro != nullptr ? micro->pending_report_notice() : std::nullopt) saver.set_report_notice(*notice);
    auto saved = saver.save(results.counting, results.macro, results.sampling, results.spe);
    if (!saved) throw CollectError("No result file was written: the collected data holds no table.");
    if (workload_exit && workload_exit->failed()) {
        throw CollectError(fmt::format("The workload {}; its result was saved.", workload_exit->outcome()));
    }
}

}  // namespace ostprof
