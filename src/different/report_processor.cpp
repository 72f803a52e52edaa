/*
 * Reduces one result file to the data a comparison needs. The public constructor loads the
 * document and delegates to the private one, which checks the required architecture entries,
 * builds the summary tables and counts the hotspots. After that, gen_json_summary_data must run
 * before parse_json_summary_data, because the first hands over the hotspot counts that the second
 * turns into shares. A file that cannot be used ends in an OstprofError naming its path, while a
 * DataSavingError passes through unchanged.
 */
#include "different/report_processor.h"

#include <algorithm>

#include <fmt/format.h>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/hotspot_processor.h"
#include "report/result_file.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/signal_handle.h"

namespace ostprof::different {

namespace {

using DN = DataNameConstants;

const Logger& report_processor_logger() { return get_logger("different.report_processor"); }

ResultDocument load_document(const std::string& path) {
    std::optional<ResultDocument> document = DataLoader::load_json_data(path);
    // The file vanished between the command's check and the load.
    if (!document) throw OstprofError(fmt::format("The result file {} cannot be compared: it was not found.", path));
    return std::move(*document);
}

// Turns an absent entry into the "N/A" value, so the comparison can show a row for it without a
// special case.
template <typename T>
Value entry_or_na(const std::optional<T>& entry) {
    return entry ? Value(*entry) : Value(DN::NA);
}

}  // namespace

HotspotCounts hotspot_function_counts(const ResultDocument& document, const CommandOptions& options) {
    HotspotCounts out;
    const std::optional<report::HotspotSeries> series = report::HotSpotProcessor::process_hotspot_data(document, options);
    // Without a series the result has no functions and a total of 0, which later gives an empty
    // list of shares.
    if (!series) return out;
    const report::HotspotFunctionCounts counts = report::HotspotProcessor(series->records).diff_interface();
    // A label that is new to the map starts at 0, and labels that occur more than once are added
    // together.
    for (const auto& [label, count] : counts.counts) out.counts[label] += count;
    out.total = counts.total;
    return out;
}

OrderedMap<Value> parse_hotspot_summary_data(const std::optional<HotspotCounts>& hotspot) {
    OrderedMap<Value> shares;
    if (!hotspot) return shares;
    // Sorts pointers, so the labels are not copied and the counts keep their first-seen order. The
    // pointers hold as long as `hotspot` is not changed.
    std::vector<const OrderedMap<int64_t>::Entry*> ranked;
    ranked.reserve(hotspot->counts.size());
    for (const auto& entry : hotspot->counts) ranked.push_back(&entry);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto* x, const auto* y) { return x->second > y->second; });
    if (ranked.size() > HOTSPOT_TOP_FUNCTIONS) ranked.resize(HOTSPOT_TOP_FUNCTIONS);
    for (const auto* entry : ranked) {
        // Avoids a division by zero; the functions are still listed, but without a share.
        if (hotspot->total == 0) {
            shares.set(entry->first, Value(DN::NA));
        } else {
            // The share is a fraction of all samples, not only of those in the ranked functions: 1
            // of 3 samples gives 0.3333. The shares shown therefore need not add up to 1.
            const double share = static_cast<double>(entry->second) / static_cast<double>(hotspot->total);
            shares.set(entry->first, Value(round_half_even(share, 4)));
        }
    }
    return shares;
}

// The document is a by-value parameter of the private constructor, so it is gone before another
// result is loaded.
ReportProcessor::ReportProcessor(const std::string& json_file) : ReportProcessor(json_file, load_document(json_file)) {}

ReportProcessor::ReportProcessor(std::string json_file, ResultDocument document)
    : path_(std::move(json_file)), cmd_option_(document) {
    const SystemArchitecture& arch = document.system_architecture;
    // Must come before cpu_type is dereferenced below. The other entries may be absent and become
    // "N/A".
    for (const auto& [present, key] : {std::pair{arch.cpu_type.has_value(), &DN::CPU_TYPE},
                                       std::pair{arch.hyper_thread.has_value(), &DN::HYPTER_THREAD}}) {
        if (!present) {
            throw OstprofError(fmt::format("The result file {} cannot be compared: its \"{}\" has no \"{}\".", path_,
                                           DN::SYSTEM_ARCHITECTURE, *key));
        }
    }
    cpu_type = CPUModel::cpu_type_string_to_show(*arch.cpu_type);
    model_name = entry_or_na(arch.model_name);
    vendor_id = entry_or_na(arch.vendor_id);
    hyper_thread = entry_or_na(arch.hyper_thread);
    cpu_num = entry_or_na(arch.cpu_num);
    simulated_machine = arch.simulated_machine;

    throw_if_save_interrupted();
    try {
        sys_summary_data = report::SummaryMetricsProcessor(document).processing_summary_data();
    } catch (const DataSavingError&) {
        // Rethrown as it is, so that an interrupt is not reported as a file that cannot be
        // compared.
        throw;
    } catch (const std::exception& e) {
        throw OstprofError(fmt::format("The result file {} cannot be compared: {}", path_, e.what()));
    }
    throw_if_save_interrupted();
    // hotspot_counts_ stays unset for a document without hotspot data, which is what triggers the
    // warning in gen_json_summary_data.
    if (!document.hotspot.empty()) {
        hotspot_counts_ = hotspot_function_counts(document, cmd_option_);
        hotspot_stacks = report::fold_hotspot_stacks(document.hotspot);
        hotspot_unit = document.hotspot_unit;
    }
}

void ReportProcessor::gen_json_summary_data() {
    if (!hotspot_counts_) report_processor_logger().warning("No {} data is collected.", DN::HOTSPOT);
    hotspot_summary_data = hotspot_counts_;
}

void ReportProcessor::parse_json_summary_data() {
    parsed_sys_summary_data = parse_sys_summary_data(sys_summary_data);
    // Reads hotspot_summary_data, which is unset until gen_json_summary_data has run; the shares
    // would then come out empty.
    parsed_hotspot_summary_data = parse_hotspot_summary_data(hotspot_summary_data);
}

}  // namespace ostprof::different
