#include "collects/parallel_collect_executor.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "collects/macro_collector.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/public_method.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"
#include "utils/wake_event.h"
#include "utils/workload.h"

namespace ostprof {

namespace {

const Logger& parallel_collect_executor_logger() { return get_logger("collects.parallel_collect_executor"); }

bool kind_enabled(const CollectConfig& config, CollectorKind kind) {
    switch (kind) {
        case CollectorKind::Micro: return config.micro.enabled;
        case CollectorKind::Hotspot: return config.hotspot.enabled;
        case CollectorKind::Spe: return config.spe.enabled;
    }
    return false;
}

}  // namespace

const char* collector_kind_key(CollectorKind kind) {
    switch (kind) {
        case CollectorKind::Micro: return "micro";
        case CollectorKind::Hotspot: return "hotspot";
        case CollectorKind::Spe: return "spe";
    }
    return "";
}

int64_t ParallelCollectExecutor::round_count(int64_t duration, double interval) {
    if (duration >= DataFormatConstants::INT32_MAX_VALUE || interval <= 0) return -1;
    return static_cast<int64_t>(std::ceil(static_cast<double>(duration) / interval));
}

ParallelCollectExecutor::ParallelCollectExecutor(const CollectContext& context, Factory factory,
                                                 MacroFactory macro_factory, const Clock& clock)
    : context_(context), clock_(clock), macro_factory_(std::move(macro_factory)) {
    const Platform& platform = context_.platform;
    if (platform.pmu_collectors.empty()) parallel_collect_executor_logger().warning("Not Supported Platform for pmu collection.");
    std::string disabled;
    for (auto kind : platform.pmu_collectors) {
        if (kind_enabled(context_.config, kind)) {
            enabled_kinds_.push_back(kind);
            continue;
        }
        std::string key = collector_kind_key(kind);
        if (platform.x86()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
        if (!disabled.empty()) disabled += ", ";
        disabled += key;
    }
    if (!disabled.empty()) {
        std::printf("%s data collection is disabled. Refer to %s for details\n", disabled.c_str(),
                    context_.config.path.c_str());
        std::fflush(stdout);
    }
    if (enabled_kinds_.empty()) return;
    PublicMethod::open_pmu_info(context_.pid);
    const double practical = context_.interval / static_cast<double>(enabled_kinds_.size());
    for (auto kind : enabled_kinds_) {
        if (!factory) {
            parallel_collect_executor_logger().debug("No {} collector is available in this build.", collector_kind_key(kind));
            continue;
        }
        // Creation order is ring order: the first collector made is the one
        // whose slice comes first.
        auto [ok, collector] = PublicMethod::no_except_execute(factory, kind, practical, collectors_.empty());
        if (ok && collector && *collector) {
            collectors_.push_back(std::move(*collector));
            created_kinds_.push_back(kind);
            continue;
        }
        // With a live profiled process, a failed open is not retried by the
        // next collectors either.
        if (!ok && context_.pid && PidChecker(context_.machine.root()).check_pid(context_.pid, false)) break;
    }
    if (collectors_.empty()) return;
    slice_length_ = context_.interval / static_cast<double>(collectors_.size());
    healthy_.assign(collectors_.size(), 1);
    for (auto& collector : collectors_) {
        collector->set_interval(slice_length_);
        // A stop ends the slice under way at once.
        collector->set_slice_wait(
            [this](double seconds) { return clock_.wait(seconds, &stop_); });
        tokens_.push_back(std::make_unique<WakeEvent>());
    }
    tokens_.front()->set();
}

ParallelCollectExecutor::~ParallelCollectExecutor() { release(); }

void ParallelCollectExecutor::release() {
    if (released_) return;
    released_ = true;
    if (!enabled_kinds_.empty()) PublicMethod::close_pmu_info(context_.pid);
    for (auto& collector : collectors_) {
        PublicMethod::no_except_execute([&] { collector->close_pmu(); });
    }
}

const BaseSerialCollector* ParallelCollectExecutor::collector(CollectorKind kind) const {
    for (size_t i = 0; i < created_kinds_.size(); ++i) {
        if (created_kinds_[i] == kind) return collectors_[i].get();
    }
    return nullptr;
}

double ParallelCollectExecutor::slice_length() const {
    std::lock_guard<std::mutex> lock(slice_mutex_);
    return slice_length_;
}

bool ParallelCollectExecutor::pid_gone() const {
    return context_.pid.has_value() && !PidChecker(context_.machine.root()).check_pid(context_.pid, false);
}

bool ParallelCollectExecutor::stopping() const { return signal_handler.interrupted() || stop_.is_set(); }

CollectedList& ParallelCollectExecutor::list_of(CollectorKind kind) {
    switch (kind) {
        case CollectorKind::Micro: return results_.counting;
        case CollectorKind::Hotspot: return results_.sampling;
        case CollectorKind::Spe: return results_.spe;
    }
    return results_.counting;
}

void ParallelCollectExecutor::mark_unhealthy(size_t position) {
    std::lock_guard<std::mutex> lock(slice_mutex_);
    healthy_[position] = 0;
    size_t healthy = 0;
    for (char h : healthy_) healthy += h != 0 ? 1 : 0;
    slice_length_ = healthy == 0 ? 0 : context_.interval / static_cast<double>(healthy);
}

void ParallelCollectExecutor::start_once() {
    std::call_once(started_, [this] {
        if (on_start_) PublicMethod::no_except_execute(on_start_);
    });
}

void ParallelCollectExecutor::end_turn(size_t position, bool slice_ran) {
    const bool closes = position + 1 == collectors_.size() || (slice_ran && stopping());
    {
        std::lock_guard<std::mutex> lock(round_mutex_);
        if (closes) {
            ++rounds_closed_;
            slice_since_close_ = false;
        } else if (slice_ran) {
            slice_since_close_ = true;
        }
    }
    if (closes) round_closed_.set();
}

void ParallelCollectExecutor::serial_collect(size_t position) {
    const size_t n = collectors_.size();
    BaseSerialCollector& collector = *collectors_[position];
    const WakeEvent& own = *tokens_[position];
    const WakeEvent& next = *tokens_[(position + 1) % n];
    CollectedList& stored = list_of(created_kinds_[position]);
    auto healthy = [&] {
        std::lock_guard<std::mutex> lock(slice_mutex_);
        return healthy_[position] != 0;
    };
    const int64_t rounds = round_count(context_.duration, context_.interval);
    for (int64_t round = 0; rounds < 0 || round < rounds; ++round) {
        if (pid_gone() || stopping()) {
            next.set();
            return;
        }
        WakeEvent::wait_any({&own, &stop_}, -1);
        if (!own.is_set()) return;  // the scheduler stopped while it waited
        own.clear();
        // No slice starts after an interrupt that came while it waited.
        if (stopping()) {
            next.set();
            return;
        }
        if (position == 0) start_once();
        bool slice_ran = false;
        if (healthy()) {
            collector.set_interval(slice_length());
            slice_ran = true;
            if (!PublicMethod::no_except_execute([&] { collector.interval_collect(); })) mark_unhealthy(position);
        } else if (slice_length() <= 0) {
            // Every collector dropped out: the ring keeps the interval's pace,
            // so that the OS samples go on closing one round per interval.
            clock_.wait(context_.interval / static_cast<double>(n), &stop_);
        }
        end_turn(position, slice_ran);
        next.set();
        if (healthy()) {
            if (!PublicMethod::no_except_execute([&] {
                    collector.get_raw_data(stored);
                    if (spill_) spill_records(collector, created_kinds_[position], stored);
                })) {
                mark_unhealthy(position);
            }
        }
        if (position == 0 && !context_.config.macro.enabled) ++intervals_done_;
    }
}

void ParallelCollectExecutor::follow_rounds(MacroCollector& macro) {
    // The first sample only primes the rates; the collectors start after it.
    (void)macro.collect();
    macro_ready_.set();
    int64_t closed = 0;  // rounds whose last slice has ended
    bool open = false;   // a slice ran after the last one that closed a round
    auto read_rounds = [&] {
        std::lock_guard<std::mutex> lock(round_mutex_);
        closed = rounds_closed_;
        open = slice_since_close_;
    };
    int64_t sampled = 0;  // rounds that have their sample
    // A sample that took longer than an interval leaves the rounds closed
    // meanwhile to the next sample, which is the latest round's.
    auto sample_closed_rounds = [&] {
        if (closed <= sampled) return;
        keep_os_sample(macro.collect());
        results_.macro_rounds.push_back(closed - 1);
        sampled = closed;
    };
    for (;;) {
        WakeEvent::wait_any({&round_closed_, &pmu_collect_finished_}, -1);
        // Cleared before the count is read: a round closing after the read
        // sets it again.
        round_closed_.clear();
        const bool finished = pmu_collect_finished_.is_set();
        read_rounds();
        sample_closed_rounds();
        if (!finished) continue;
        read_rounds();
        sample_closed_rounds();
        // A round that no slice closed (the collection ended inside it, on a
        // gone process or a stop between two slices) still has its sample.
        if (open) {
            keep_os_sample(macro.collect());
            results_.macro_rounds.push_back(closed);
        }
        return;
    }
}

void ParallelCollectExecutor::own_schedule(MacroCollector& macro) {
    const int64_t rounds = round_count(context_.duration, context_.interval);
    double sleep_end = clock_.now();
    for (int64_t round = 0;; ++round) {
        // No sample is taken after an interrupt: it would cover a moment in
        // which the collection was already over.
        if (stopping()) break;
        if (pid_gone()) break;
        MacroData sample = macro.collect();
        if (round > 0) {
            keep_os_sample(std::move(sample));
            ++intervals_done_;
        }
        macro_ready_.set();
        // The first sample only primes the rates, so a run of n intervals
        // takes n + 1 samples and keeps n rows, as with PMU collectors.
        if (rounds >= 0 && round == rounds) break;
        double spent = clock_.now() - sleep_end;
        clock_.wait(std::max(context_.interval - spent, 0.0), &stop_);
        sleep_end = clock_.now();
    }
}

void ParallelCollectExecutor::macro_data_collect() {
    try {
        std::unique_ptr<MacroCollector> macro =
            macro_factory_ ? macro_factory_()
                           : std::make_unique<MacroCollector>(
                                 context_.pid ? std::optional<int>(static_cast<int>(*context_.pid)) : std::nullopt,
                                 MacroCollector::COLLECT, context_.machine.root(),
                                 context_.launched_workload ? ProcessScope::Tree : ProcessScope::Process);
        // The OS samples follow the PMU collection when there is one; when
        // every PMU collector failed to open, they run on their own schedule.
        if (!collectors_.empty()) {
            follow_rounds(*macro);
        } else {
            own_schedule(*macro);
        }
    } catch (const std::exception& e) {
        print_exception_error(parallel_collect_executor_logger(), e);
    }
    macro_ready_.set();
}

void ParallelCollectExecutor::run(const std::function<void()>& on_start) {
    on_start_ = on_start;
    std::jthread macro_thread;
    std::vector<std::jthread> threads;
    try {
        if (context_.config.macro.enabled) {
            macro_thread = std::jthread([this] { macro_data_collect(); });
            // The first OS sample is the start of the first interval.
            WakeEvent::wait_any({&macro_ready_, &stop_}, -1);
        } else {
            std::printf("macro data collection is disabled. Refer to %s for details\n", context_.config.path.c_str());
        }
        std::printf("Starting to collect data. You can press Ctrl+C to stop the task.\n");
        std::fflush(stdout);
        if (collectors_.empty()) start_once();
        for (size_t i = 0; i < collectors_.size(); ++i) threads.emplace_back([this, i] { serial_collect(i); });
    } catch (const std::exception& e) {
        // A thread that could not be started: the ones running stop at their
        // next round and are joined below, and the run goes on with what
        // they collected.
        print_exception_error(parallel_collect_executor_logger(), e);
        stop_.set();
    }
    // While the rounds run, a terminal shows how far they are, unless the
    // sub-reports of the microarchitecture collector print each one.
    {
        const bool sub_reports = context_.config.micro.sub_report_enabled && collector(CollectorKind::Micro) != nullptr;
        ProgressLine progress(std::cout, sub_reports ? std::optional<bool>(false) : std::nullopt);
        const double started = clock_.now();
        const std::optional<int64_t> duration =
            round_count(context_.duration, context_.interval) < 0 ? std::nullopt : std::optional(context_.duration);
        auto draw = [&] {
            progress.show(collection_progress_text(clock_.now() - started, duration, intervals_done()));
        };
        WakeEvent rounds_over;
        std::jthread ticker;
        if (progress.active()) {
            draw();
            ticker = std::jthread([&] {
                while (!rounds_over.wait_for(1.0)) draw();
            });
        }
        for (auto& t : threads) t.join();
        pmu_collect_finished_.set();
        // Without PMU collectors the OS samples end on their own (rounds,
        // stop, gone process).
        if (macro_thread.joinable()) macro_thread.join();
        rounds_over.set();
        if (ticker.joinable()) ticker.join();
        if (progress.active()) {
            draw();
            progress.finish();
        }
    }
    run_over_ = true;
}

void ParallelCollectExecutor::spill_to(std::unique_ptr<ResultSpill> spill) {
    spill_ = std::move(spill);
    if (!spill_) return;
    // A full disk ends the collection; the owner reports it after the run.
    spill_->on_failure([this](const std::string&) { stop_.set(); });
}

void ParallelCollectExecutor::keep_os_sample(MacroRecord sample) {
    if (!spill_) {
        results_.macro.push_back(std::move(sample));
        return;
    }
    spill_->append(sample);
}

void ParallelCollectExecutor::spill_records(BaseSerialCollector& collector, CollectorKind kind,
                                            CollectedList& stored) {
    if (stored.empty()) return;
    // The interval is parsed now, so that its raw PMU data is freed at once;
    // parsing record by record gives what parsing the whole list gives.
    std::ostringstream quiet;
    Progressor progressor(1, quiet, false);
    CollectedList parsed = collector.preprocess_data(stored, progressor);
    stored.clear();
    const SpillList list = kind == CollectorKind::Micro     ? SpillList::Counting
                           : kind == CollectorKind::Hotspot ? SpillList::Sampling
                                                            : SpillList::Spe;
    spill_->append(list, parsed);
}

void ParallelCollectExecutor::restore_spilled() {
    if (!spill_ || !run_over_ || restored_) return;
    restored_ = true;
    results_.counting = spill_->read(SpillList::Counting);
    results_.sampling = spill_->read(SpillList::Sampling);
    results_.spe = spill_->read(SpillList::Spe);
    results_.macro = spill_->read_os();
    // The file's space is free again for the result file.
    spill_->close();
    // After a failed write only the OS samples before it are in the spill;
    // the rounds noted for the later ones go with them.
    if (results_.macro_rounds.size() > results_.macro.size()) results_.macro_rounds.resize(results_.macro.size());
}

void ParallelCollectExecutor::data_parse() {
    std::printf("Starting to parse data. You can press Ctrl+C stop the task.\n");
    std::fflush(stdout);
    // Spilled records were parsed as they were taken.
    if (spill_) return;
    SignalWatcher watcher;
    watcher.start();
    auto parse = [this, &watcher] {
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
            print_exception_warning(parallel_collect_executor_logger(), e);
        }
    };
    try {
        std::jthread(parse).join();
    } catch (const std::system_error& e) {
        // No worker thread to be had: parse here, still watched.
        print_exception_warning(parallel_collect_executor_logger(), e);
        parse();
    }
    watcher.stop();
    watcher.join();
}

}  // namespace ostprof
