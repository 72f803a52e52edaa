/*
 * Turns the sample lists of a finished collection into one result document, prints it and writes
 * it to disk. save() fixes the order: build_document() fills document_, data_report() prints from
 * it, and save_result_file() stores it. Tables and hotspot data are moved out of the lists on the
 * way, so the same lists cannot be used to build a second time. Interrupt checks sit between the
 * steps, so that Ctrl+C can end the sequence before the next one starts.
 */
#include "collects/data_saver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "collects/document_builder.h"
#include "collects/machine_facts.h"
#include "collects/pa_interval_file.h"
#include "report/hotspot_constants.h"
#include "report/hotspot_processor.h"
#include "report/result_file.h"
#include "report/summary_report.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/public_method.h"
#include "utils/signal_handle.h"

namespace ostprof {

namespace {

const Logger& data_saver_logger() { return get_logger("collects.data_saver"); }

}  // namespace

// Members are initialized in declaration order, and system_architecture is declared ahead of
// context_. The lambda therefore copies context.machine before std::move takes the rest; with
// context_ declared first it would copy from a moved-from object.
DataSaver::DataSaver(CollectContext context)
    : system_architecture([machine = context.machine] { return running_system_architecture(machine); }),
      context_(std::move(context)) {}

int64_t DataSaver::get_collect_num() const {
    const double interval = get_interval();
    // Without a positive interval there is nothing to divide by, so the round count is left
    // practically unlimited.
    if (interval <= 0) return DataFormatConstants::INT32_MAX_VALUE;
    // A last, partial interval counts as a full round: a duration of 10 with an interval of 3
    // gives 4.
    return static_cast<int64_t>(std::ceil(static_cast<double>(get_duration()) / interval));
}

void DataSaver::add_run_time_info() {
    document_.command = context_.command;
    document_.system_architecture = system_architecture();
}

Timeline DataSaver::align_timeline(const CollectedList& counting, const MacroList& macro,
                                   const CollectedList& sampling, const CollectedList& spe) const {
    return ostprof::align_timeline(counting, macro, sampling, spe, get_interval(), get_collect_num(), macro_rounds_);
}

void DataSaver::build_document(CollectedList& counting, MacroList& macro, CollectedList& sampling,
                               CollectedList& spe) {
    add_run_time_info();
    throw_if_save_interrupted();
    const Timeline timeline = align_timeline(counting, macro, sampling, spe);
    // How many more times each OS sample is stored: the last one takes it.
    std::vector<size_t> uses(macro.size(), 0);
    // If rounds 0 and 1 share OS sample 0 and round 2 has sample 1, uses becomes {2, 1}. Rounds
    // without an OS sample hold an empty optional.
    for (const auto& j : timeline.macro) {
        if (j) ++uses[*j];
    }
    ResultDocumentBuilder builder(timeline.times.size());
    for (size_t k = 0; k < timeline.times.size(); ++k) {
        const std::optional<double> t = timeline.times[k];
        // A skipped round does not lower its count in uses, so a shared OS sample may be copied
        // once more than needed but is never moved out too early.
        if (!t || *t == 0.0) {
            data_saver_logger().error(
                "An error occurred when extracting the timestamp from the data. The data is incorrect and will be "
                "discarded.");
            continue;
        }
        TableSet micro;
        std::optional<HotspotInterval> hotspot;
        // Only when the timeline follows the PMU rounds does k index these lists. Otherwise the
        // record carries OS data alone. The sampling list may be shorter than the timeline, hence
        // the bound check.
        if (timeline.pmu_rounds) {
            micro = take_round_tables(counting, spe, k);
            if (k < sampling.size()) hotspot = std::move(sampling[k].hotspot);
        }
        MacroRecord os;
        // With a count of 2, the first round drops it to 1 and copies, the second drops it to 0
        // and moves.
        if (const auto j = timeline.macro[k]) os = --uses[*j] == 0 ? std::move(macro[*j]) : macro[*j];
        builder.add(format_double(*t), *t, std::move(micro), std::move(os), std::move(hotspot));
        throw_if_save_interrupted();
    }
    builder.regroup_into(document_);
    // Every interval of a run counts in one unit; an interval without a
    // timer sample (all off-CPU) says "cycles", so "ns" wins.
    for (const auto& record : sampling) {
        // Other units are not written, so a later "cycles" record cannot replace "ns". The unit is
        // a field of its own and is still readable after the hotspot data was moved out above.
        if (record.hotspot_unit == HotspotUnit::NANOSECONDS) document_.hotspot_unit = record.hotspot_unit;
    }
}

void DataSaver::data_report() {
    report::print_summary_report(document_, report_notice_);
    throw_if_save_interrupted();
    report::print_hotspot_report(document_);
}

std::optional<std::string> DataSaver::save(CollectedList& counting, MacroList& macro, CollectedList& sampling,
                                           CollectedList& spe) {
    std::printf("Starting processing and printing data. You can press Ctrl+C to stop and all result will not be saved.\n");
    std::fflush(stdout);
    build_document(counting, macro, sampling, spe);
    throw_if_save_interrupted();
    data_report();
    throw_if_save_interrupted();
    std::printf("Starting to save data. You can press Ctrl+C to stop and all result will not be saved.\n");
    std::fflush(stdout);
    return save_result_file(context_.output, document_, [] { throw_if_save_interrupted(); });
}

void DataSaver::save_pa_interval_json(double timestamp) {
    ostprof::save_pa_interval_json(document_, &context_.config, context_.output, timestamp);
}

}  // namespace ostprof
