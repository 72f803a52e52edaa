// Turns the result lists of a collection into the result document: how the
// run was started and on what machine, every sample on one timeline, the
// tables grouped into the four categories; prints the terminal summary and
// writes the result file. Also writes the per-interval PA file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "collects/collected_data.h"
#include "utils/json_io.h"

namespace ostprof {

struct CollectConfig;

class DataSaver {
public:
    // The timeline of a save: one time per index and what is stored there.
    struct Timeline {
        std::vector<std::optional<double>> times;
        std::vector<std::optional<TableSet>> micro;
        std::vector<const MacroRecord*> macro;
        std::vector<const Json*> hotspot;
    };

    // `output_file`: the output directory, or absent for the current one.
    // `command`: the stored command words (defaults to this process's).
    DataSaver(std::optional<std::string> output_file, const CollectConfig* config);
    DataSaver(std::optional<std::string> output_file, const CollectConfig* config, std::vector<std::string> command);

    // The whole saving sequence; returns the written file's path.
    std::optional<std::string> save(const CollectedList& counting, const MacroList& macro, const CollectedList& sampling,
                                    const CollectedList& spe);

    // "command" and "System Architecture".
    void add_run_time_info();
    // Puts every record on one timeline.
    Timeline align_timeline(const CollectedList& counting, const MacroList& macro, const CollectedList& sampling,
                            const CollectedList& spe) const;
    // Adds one index of the timeline; without an index the tables are stored
    // under the empty timestamp (per-interval sub-reports).
    void add_timestamp_data(const TableSet* micro, const MacroRecord* macro, const Json* hotspot,
                            std::optional<size_t> index);
    // Regroups the tables into the four categories, "Hotspot" last.
    void category_adjustment();
    // Prints the terminal summary of the document, after the notice if one
    // was set.
    void data_report();
    // A line printed at the start of the summary (what the tables cannot show).
    void set_report_notice(std::string notice) { report_notice_ = std::move(notice); }
    // Writes pa_data.json from the document of one interval.
    void save_pa_interval_json(double timestamp);

    double get_interval() const;
    int64_t get_duration() const;
    int64_t get_collect_num() const;

    Json& document() { return document_; }
    const Json& document() const { return document_; }
    void set_timeline(std::vector<std::optional<double>> times) { times_ = std::move(times); }

    // Where the machine facts come from (tests give fixed ones).
    std::function<Json()> system_architecture;

    // Time of an OS sample: the last row of its "Softirqs" table.
    static std::optional<double> macro_time(const MacroRecord& record);

private:
    std::optional<std::string> output_;
    const CollectConfig* config_;
    std::vector<std::string> command_;
    Json document_ = Json::object();
    std::vector<std::optional<double>> times_;
    std::unordered_set<std::string> used_keys_;  // timestamps already in the document
    std::string report_notice_;
};

// The machine facts of the running system for "System Architecture".
Json running_system_architecture();

}  // namespace ostprof
