// One side of a comparison: a result file loaded with the result loader,
// how it was collected, the machine it describes, its summary tables (the
// ones `report` prints) and its hotspot function counts, and both in the
// flattened form the comparison reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "different/metric_summary.h"
#include "different/ordered_map.h"
#include "report/command_options.h"
#include "report/flame_graph.h"
#include "report/result_document.h"
#include "report/table_printer.h"
#include "utils/value.h"

namespace ostprof::different {

// Hotspot samples per function ("function@module"), summed over all
// intervals with on-CPU and off-CPU samples together, and the total of all
// samples.
struct HotspotCounts {
    OrderedMap<int64_t> counts;
    int64_t total = 0;
};

// The hotspot counts of a result's intervals as the hotspot report merges
// them (on-CPU and off-CPU samples of a function together); empty without
// hotspot data.
HotspotCounts hotspot_function_counts(const ResultDocument& document, const CommandOptions& options);

// The ten functions with the most samples, most first (equal counts in
// first-seen order), each with its share of all samples rounded to 4
// decimals, or "N/A" when the total is 0. Nothing without hotspot data.
OrderedMap<Value> parse_hotspot_summary_data(const std::optional<HotspotCounts>& hotspot);

// Functions the hotspot comparison shows per run.
inline constexpr size_t HOTSPOT_TOP_FUNCTIONS = 10;

class ReportProcessor {
public:
    // Loads the result file at `json_file` and reduces it at once to what a
    // comparison reads (its summary tables and hotspot counts), so that no
    // more than one loaded result is held at a time. A file that is
    // missing, is not JSON, is not a result file, or whose "System
    // Architecture" has no "Cpu Type" or "Hyper Thread" (which its summary
    // needs) throws an error naming the file.
    explicit ReportProcessor(const std::string& json_file);

    const std::string& path() const { return path_; }
    const CommandOptions& cmd_option() const { return cmd_option_; }

    // Makes the hotspot counts the comparison's, warning "No Hotspot data
    // is collected." for a result without them.
    void gen_json_summary_data();
    // The flattened summary and the hotspot shares.
    void parse_json_summary_data();

    // "Cpu Type" in its display form, and the other architecture entries as
    // stored ("N/A" for an entry the file does not have).
    std::string cpu_type;
    Value model_name;
    Value vendor_id;
    Value hyper_thread;
    Value cpu_num;
    // The simulated machine a testing run measured; absent for a real run.
    std::optional<std::string> simulated_machine;

    // The run's hotspot stacks as the flame graph folds them, and what their
    // counts measure; empty without hotspot data.
    std::vector<report::FoldedStack> hotspot_stacks;
    std::string hotspot_unit = "cycles";

    report::SummaryResult sys_summary_data;
    std::optional<HotspotCounts> hotspot_summary_data;
    FlatSummary parsed_sys_summary_data;
    OrderedMap<Value> parsed_hotspot_summary_data;

private:
    // Reduces `document`, which is freed when the construction ends.
    ReportProcessor(std::string json_file, ResultDocument document);

    std::string path_;
    CommandOptions cmd_option_;
    // The file's hotspot counts, absent without hotspot data.
    std::optional<HotspotCounts> hotspot_counts_;
};

}  // namespace ostprof::different
