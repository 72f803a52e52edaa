/*
 * Samples call stacks slice by slice and later turns the stored samples into hotspot results.
 * During the run, interval_collect() switches the task on and off and get_raw_data() stores what
 * it sampled, stamped with the end of the slice. After that, preprocess_data() resolves symbols
 * and feeds the samples of each interval through the one parser, whose name ids carry over between
 * intervals. exit_parse() raises an atomic flag that makes the pre-processing stop early.
 */
#include "collects/hotspot_info.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "corvo/text.h"
#include "report/hotspot_constants.h"
#include "utils/clock.h"
#include "utils/execution_timer.h"
#include "utils/logger.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"

namespace ostprof {

namespace {

const Logger& hotspot_info_logger() { return get_logger("collects.hotspot_info"); }

}  // namespace

bool HotspotInfo::machine_has_cycle_counter(const std::string& root) {
    namespace fs = std::filesystem;
    // Errors end the loop instead of throwing, so a machine without this folder simply yields
    // false.
    std::error_code ec;
    const fs::path devices = fs::path(root) / "sys/bus/event_source/devices";
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        const std::string name = dir.filename().string();
        // A separate error code for the checks on one device, so that a failed check does not end
        // the walk over the others.
        std::error_code probe;
        const bool core = name == "cpu" || name == "cpu_core" || name == "cpu_atom" || name.rfind("armv8_", 0) == 0 ||
                          (fs::exists(dir / "cpus", probe) && !fs::exists(dir / "cpumask", probe));
        if (core && fs::is_directory(dir / "events", probe)) return true;
    }
    return false;
}

// A followed process gets a pid list and blocked-time sampling but no event list; a system-wide
// run names its event and has no pid. Rate, call stacks and symbol mode are set alike for both.
corvo::PmuAttr HotspotInfo::pmu_attr(const HotspotConfig& config, std::optional<int64_t> pid, bool launched_workload) {
    corvo::PmuAttr::Params params;
    if (pid) {
        // The library picks the events of a followed process itself.
        params.pidList = {static_cast<int>(*pid)};
        params.blockedSample = true;
    } else {
        params.evtList = {HotSpotEvents::CYCLES};
    }
    params.sampleRate = static_cast<unsigned>(config.pmu_attr.sample_rate);
    params.useFreq = true;
    params.callStack = true;
    params.symbolMode = static_cast<corvo::SymbolMode>(config.pmu_attr.symbol_mode);
    params.enableOnExec = launched_workload;
    return corvo::PmuAttr(params);
}

HotspotInfo::HotspotInfo(double interval, const CollectConfig& config, std::optional<int64_t> pid,
                         WorkloadEvent* workload_event, const std::string& machine_root)
    : pid_(pid), workload_event_(workload_event), hotspot_(config.hotspot) {
    set_interval(interval);
    // Set before any sample is parsed, since unit() falls back on it while no on-CPU sample has
    // been seen.
    parser_.set_cycle_counter_present(machine_has_cycle_counter(machine_root));
    {
        ExecutionTimer::Segment timer("hotspot open_pmu total");
        const corvo::PmuAttr attr = pmu_attr(hotspot_, pid_, workload_event_ != nullptr);
        hotspot_info_logger().debug("hotspot parameter settings: sampleRate={}\u3001symbolMode={}", attr.sampleRate(),
                       static_cast<int>(attr.symbolMode()));
        task_ = corvo::PmuTask(corvo::SAMPLING, attr, NAME);
    }
    hotspot_info_logger().debug("Initialization of HotspotInfo completed with interval={:.4f}s and PID={}.", interval,
                   pid_ ? std::to_string(*pid_) : std::string("None"));
}

HotspotInfo::~HotspotInfo() = default;

void HotspotInfo::interval_collect() {
    hotspot_info_logger().debug("Starts to interval collect hotspot data.");
    // No slice starts after an interrupt; a stop during the slice ends it at
    // once, and the samples it took are kept like those of a whole slice.
    const bool started = exit_guard("enable_pmu", [&] {
        ExecutionTimer::Segment timer("hotspot enable_pmu total");
        task_.enable();
        return true;
    });
    // Remembered for get_raw_data(), which must not read the task for a slice that was never
    // enabled.
    skipped_ = !started;
    if (started) {
        {
            ExecutionTimer::Segment timer("hotspot pmu_sleep ");
            wait_slice();
        }
        ExecutionTimer::Segment timer("hotspot disable_pmu total");
        // Disabling stands outside the exit guard, so a slice cut short by an interrupt is still
        // switched off.
        task_.disable();
    }
    time_stamp_ = now_seconds();
}

void HotspotInfo::get_raw_data(CollectedList& stored_data) {
    // A slice that never started sampled nothing.
    if (skipped_) return;
    CollectedRecord record;
    {
        ExecutionTimer::Segment timer("hotspot corvo.read");
        // std::any needs a copyable value; with the shared pointer, a copied record shares the
        // sample array instead of duplicating it.
        record.raw = HotspotRawData{time_stamp_, std::make_shared<corvo::PmuData>(task_.read())};
    }
    record.time = time_stamp_;
    stored_data.push_back(std::move(record));
}

// Works through the records in order and returns the intervals finished so far when the exit flag
// is raised. A record without hotspot samples adds nothing to the result but still counts as
// progress.
CollectedList HotspotInfo::preprocess_data(CollectedList& data, Progressor& progressor) {
    CollectedList result;
    progressor.start_main_task("hotspot data", static_cast<int>(data.size()));
    for (auto& record : data) {
        if (exit_flag_.load()) break;
        const auto* raw = std::any_cast<HotspotRawData>(&record.raw);
        if (raw != nullptr && raw->samples) {
            hotspot_info_logger().debug("Compute hotspot metric");
            // Symbols have to be resolved before the loop, because the parser reads names from the
            // samples.
            corvo::resolvePmuDataSymbol(*raw->samples);
            // The parser caches by the address of library records, and the previous interval's
            // samples may be freed by now, so its caches must be emptied before new samples can
            // reuse those addresses.
            parser_.reset();
            bool stopped = false;
            for (const corvo::ImplPmuData& sample : *raw->samples) {
                if (exit_flag_.load()) {
                    stopped = true;
                    break;
                }
                // A sample that cannot be parsed costs only itself; the rest of the interval is
                // still counted.
                try {
                    parser_.parse(sample);
                } catch (const corvo::DecodeError& e) {
                    hotspot_info_logger().debug("Stack data parsing error: {}. This operation will be skipped.", e.what());
                } catch (const HotspotSampleError& e) {
                    hotspot_info_logger().debug("Stack data parsing error: {}. This operation will be skipped.", e.what());
                }
            }
            // An interval cut short by an interrupt is dropped whole.
            if (stopped) break;
            HotspotInterval interval;
            try {
                interval = parser_.build_result();
            } catch (const std::exception& e) {
                hotspot_info_logger().error("An error occurred during hotspot analysis: {}.", e.what());
                // Unlike a bad sample, a failure here ends the whole pre-processing.
                throw;
            }
            // An interval without samples keeps its place (and its time) on
            // the timeline, so that the other collectors' and the OS data of
            // that interval are kept; it just has no hotspot entry.
            CollectedRecord out;
            out.time = raw->time_stamp;
            if (!interval.empty()) {
                out.hotspot = std::move(interval);
                // Asked for after the samples were parsed, because parsing can change the unit.
                out.hotspot_unit = parser_.unit();
            }
            result.push_back(std::move(out));
        }
        // The library's samples are consumed by this pass.
        record.raw.reset();
        progressor.update_sub_progress();
    }
    return result;
}

void HotspotInfo::exit_parse() {
    ExecutionTimer::Segment timer("hotspot exit_parse total");
    task_.exit();
    // Nothing in this class lowers the flag again, so a later preprocess_data() returns an empty
    // list.
    exit_flag_.store(true);
}

void HotspotInfo::close_pmu() {
    ExecutionTimer::Segment timer("hotspot close_pmu total");
    task_.close();
}

}  // namespace ostprof
