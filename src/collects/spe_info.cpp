/*
 * Runs one SPE sampling slice per turn, keeps its samples unparsed, and makes latency tables of
 * them after the run. The constructor opens the task; interval_collect then enables it, sleeps and
 * disables it, and get_raw_data reads what that slice took and files it under the slice's time
 * stamp, so the two have to alternate in that order. preprocess_data later consumes the stored
 * samples, and exit_parse can cut it short through an atomic flag. A read that reports an
 * unsupported kernel clears kernel_supported_ for good, after which both collecting methods take a
 * short path that leaves the task alone.
 */
#include "collects/spe_info.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "corvo/errors.h"
#include "utils/clock.h"
#include "utils/define_constant.h"
#include "utils/execution_timer.h"
#include "utils/logger.h"
#include "utils/progressor.h"
#include "utils/signal_handle.h"

namespace ostprof {

namespace {

const Logger& spe_info_logger() { return get_logger("collects.spe_info"); }

// "[20, 50, 80]".
std::string latency_list(const std::vector<int64_t>& latencies) {
    std::string text = "[";
    for (size_t i = 0; i < latencies.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(latencies[i]);
    }
    return text + "]";
}

std::string joined_indicators() {
    std::string text;
    for (const auto& name : DataNameConstants::SPE_COLLECT_INDICATORS) {
        if (!text.empty()) text += "|";
        text += name;
    }
    return text;
}

}  // namespace

corvo::PmuAttr SpeInfo::pmu_attr(const SpeConfig& config, std::optional<int64_t> pid, bool launched_workload) {
    corvo::PmuAttr::Params params;
    if (pid) params.pidList = {static_cast<int>(*pid)};
    // A period: SPE samples every n-th operation.
    params.sampleRate = static_cast<unsigned>(config.pmu_attr.sample_period);
    params.symbolMode = static_cast<corvo::SymbolMode>(config.pmu_attr.symbol_mode);
    params.dataFilter = static_cast<uint64_t>(config.pmu_attr.data_filter);
    params.evFilter = static_cast<unsigned>(config.pmu_attr.event_filter);
    params.minLatency = static_cast<unsigned long>(config.pmu_attr.min_latency);
    params.enableOnExec = launched_workload;
    return corvo::PmuAttr(params);
}

SpeInfo::SpeInfo(double interval, const CollectConfig& config, std::optional<int64_t> pid,
                 WorkloadEvent* workload_event)
    : pid_(pid), workload_event_(workload_event), spe_(config.spe) {
    set_interval(interval);
    {
        ExecutionTimer::Segment timer("spe open_pmu total");
        // The start event serves here just as a sign that the workload is launched by the run; it
        // is tested for null and not used otherwise.
        const corvo::PmuAttr attr = pmu_attr(spe_, pid_, workload_event_ != nullptr);
        spe_info_logger().debug(
            "spe parameter settings: sampleRate={}\u3001symbolMode={}\u3001dataFilter={}\u3001evFilter={}\u3001"
            "minLatency={}",
            attr.sampleRate(), static_cast<int>(attr.symbolMode()), attr.dataFilter(), attr.evFilter(),
            attr.minLatency());
        task_ = corvo::PmuTask(corvo::SPE_SAMPLING, attr, NAME);
    }
    spe_info_logger().debug("Initialization of SpeInfo completed with interval={:.4f}s and process ID={}.", interval,
                   pid_ ? std::to_string(*pid_) : std::string("None"));
}

SpeInfo::~SpeInfo() = default;

// Leaves two things for get_raw_data: the time stamp to file the samples under, and skipped_,
// which tells it whether there is anything to read. On the unsupported path neither skipped_ nor
// the interval count changes.
void SpeInfo::interval_collect() {
    if (!kernel_supported_) {
        // Keeps its turn in the ring without sampling.
        wait_slice();
        time_stamp_ = now_seconds();
        return;
    }
    spe_info_logger().debug("Start to interval collect spe data(miss latency).");
    // No slice starts after an interrupt; a stop during the slice ends it at
    // once, and the samples it took are kept.
    const bool started = exit_guard("enable_pmu", [&] {
        ExecutionTimer::Segment timer("spe enable_pmu total");
        task_.enable();
        return true;
    });
    skipped_ = !started;
    if (started) {
        {
            // The inner block ends this timer before the next one starts, so that sleeping and
            // disabling are timed apart.
            ExecutionTimer::Segment timer("spe pmu_sleep ");
            wait_slice();
        }
        ExecutionTimer::Segment timer("spe disable_pmu total");
        task_.disable();
    }
    // Taken after the task is disabled, so the stamp marks the end of the slice, not its start.
    time_stamp_ = now_seconds();
    ++collected_intervals_;
}

// Appends when the list is behind the interval count, else overwrites the last record. With 3
// intervals collected, a list of 2 grows to 3 and the new record is filled; a list of 3 has its
// third record replaced.
void SpeInfo::record(CollectedList& stored_data, SpeRawData entry) const {
    if (static_cast<int>(stored_data.size()) < collected_intervals_) stored_data.emplace_back();
    if (stored_data.empty()) stored_data.emplace_back();
    // The map holds the single key "SPE Metrics": merging replaces it.
    CollectedRecord& last = stored_data.back();
    if (!entry.spe_metrics.empty()) {
        last.time = entry.spe_metrics.back().first;
    } else {
        // Without a time here, round_time in the timeline alignment falls back to the sampling
        // record and then to the counting table.
        last.time.reset();
    }
    last.raw = std::move(entry);
}

void SpeInfo::get_raw_data(CollectedList& stored_data) {
    // A slice that never started sampled nothing.
    if (skipped_) return;
    if (!kernel_supported_) {
        record(stored_data, SpeRawData{});
        return;
    }
    std::shared_ptr<corvo::PmuData> samples;
    {
        ExecutionTimer::Segment timer("spe metric corvo.read");
        samples = std::make_shared<corvo::PmuData>(task_.read());
    }
    // The error state is asked for right after the read it belongs to. The empty record stored
    // below keeps this interval's place in the list.
    if (corvo::errorno() == corvo::Error::LIBCORVO_ERR_KERNEL_NOT_SUPPORT) {
        kernel_supported_ = false;
        spe_info_logger().warning("Not supported kernel for {} collection.", joined_indicators());
        record(stored_data, SpeRawData{});
        return;
    }
    // A warning does not discard the interval: the samples that were read are still stored below.
    if (corvo::get_warn() != corvo::Error::SUCCESS) {
        // What the library could not keep of the interval (a full buffer,
        // lost or damaged data): said once, then only at debug level.
        const std::string text = NAME + ": " + corvo::get_warn_msg();
        if (warned_incomplete_) {
            spe_info_logger().debug("{}", text);
        } else {
            spe_info_logger().warning("{}", text);
        }
        warned_incomplete_ = true;
    }
    SpeRawData entry;
    entry.spe_metrics.emplace_back(time_stamp_, std::move(samples));
    record(stored_data, std::move(entry));
}

Table SpeInfo::latency_table(const std::vector<uint16_t>& latencies, double time_stamp) {
    using F = DataFormatConstants;
    std::vector<int64_t> l2, l3;
    for (uint16_t lat : latencies) {
        // A latency outside both bands is dropped. With bounds of 20 to 80 and 100 upwards, 50
        // goes to L2, 120 to L3, and 90 to neither.
        if (lat >= F::L2_LATENCY_MIN && lat <= F::L2_LATENCY_MAX) {
            l2.push_back(lat);
        } else if (lat >= F::L3_LATENCY_THRESHOLD) {
            l3.push_back(lat);
        }
    }
    Table table;
    for (const auto& [name, band] : {std::pair{&DataNameConstants::L2_MISS_LATENCY, &l2},
                                     std::pair{&DataNameConstants::L3_MISS_LATENCY, &l3}}) {
        if (band->empty()) continue;
        // The header is added with the first band that has samples, so a table without data stays
        // wholly empty instead of holding a lone header.
        if (table.empty()) {
            Row header;
            for (const auto& column : LATENCY_HEADER) header.emplace_back(column);
            table.push_back(std::move(header));
        }
        const int64_t sum = std::accumulate(band->begin(), band->end(), int64_t{0});
        const auto [min, max] = std::minmax_element(band->begin(), band->end());
        // The division is between integers: latencies 21 and 24 sum to 45 and give a mean of 22.
        // The empty-band check above keeps the divisor from being zero and the two iterators
        // valid.
        table.push_back({Value(time_stamp), Value(*name), Value(*max), Value(*min),
                         Value(sum / static_cast<int64_t>(band->size()))});
        spe_info_logger().debug("The data collected by {} is as follows: {}.", *name, latency_list(*band));
    }
    if (table.empty()) {
        spe_info_logger().debug("L2&L3 Miss latency data is not collected. This part of the data will not be saved");
    }
    return table;
}

Table SpeInfo::build_latency_table(const corvo::PmuData& samples, double time_stamp) const {
    std::vector<uint16_t> latencies;
    latencies.reserve(samples.size());
    for (const corvo::ImplPmuData& sample : samples) {
        // Checked for each sample so that a stop takes effect in the middle of a large interval;
        // the latencies gathered so far are then dropped, not reported as if complete.
        if (exit_flag_.load()) return {};
        // Records without the SPE extension carry no latency.
        if (auto ext = sample.ext()) latencies.push_back(ext->lat());
    }
    return latency_table(latencies, time_stamp);
}

// Makes one output record per stored time stamp, in order. After a stop it returns the records
// finished so far, and the entries it did not reach keep their raw data.
CollectedList SpeInfo::preprocess_data(CollectedList& data, Progressor& progressor) {
    CollectedList result;
    progressor.start_main_task("spe data", static_cast<int>(data.size()));
    for (auto& stored : data) {
        if (exit_flag_.load()) break;
        // The pointer form of any_cast gives null for an empty or differently typed value, so such
        // a record adds nothing to the result but still counts as progress.
        if (const auto* raw = std::any_cast<SpeRawData>(&stored.raw)) {
            for (const auto& [time_stamp, samples] : raw->spe_metrics) {
                CollectedRecord out;
                out.time = time_stamp;
                // An interval without samples is still put out with its time and no table, so that
                // the later ones do not move up into its place.
                if (samples && !samples->empty()) {
                    out.tables.emplace_back(DataNameConstants::MISS_LATENCY, build_latency_table(*samples, time_stamp));
                }
                result.push_back(std::move(out));
            }
        }
        // The library's samples are consumed by this pass.
        stored.raw.reset();
        progressor.update_sub_progress();
    }
    return result;
}

void SpeInfo::exit_parse() {
    ExecutionTimer::Segment timer("spe exit_parse total");
    task_.exit();
    // Read by the loops of preprocess_data and build_latency_table. Nothing in this class clears
    // it again, so a later parse would stop at its first record.
    exit_flag_.store(true);
}

void SpeInfo::close_pmu() {
    ExecutionTimer::Segment timer("spe close_pmu total");
    task_.close();
}

}  // namespace ostprof
