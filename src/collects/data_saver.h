// The saving sequence at the end of a collection: turns the result lists of
// the collectors into the result document (how the run was started and on
// what machine, every sample on one timeline, the tables grouped into the
// four categories), prints the terminal summary and writes the result file.
// Its parts live beside it: machine_facts (lscpu, CPU count),
// timeline_alignment, document_builder and pa_interval_file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collects/collected_data.h"
#include "collects/document_builder.h"
#include "collects/timeline_alignment.h"
#include "report/result_document.h"

namespace ostprof {

struct CollectConfig;

class DataSaver {
public:
    // `output_file`: the output directory, or absent for the current one.
    // `command`: the stored command words (defaults to this process's).
    DataSaver(std::optional<std::string> output_file, const CollectConfig* config);
    DataSaver(std::optional<std::string> output_file, const CollectConfig* config, std::vector<std::string> command);

    // The whole saving sequence; returns the written file's path.
    std::optional<std::string> save(const CollectedList& counting, const MacroList& macro, const CollectedList& sampling,
                                    const CollectedList& spe);

    // "command" and "System Architecture".
    void add_run_time_info();
    // Puts every record on one timeline (the interval and round count come
    // from the stored command).
    Timeline align_timeline(const CollectedList& counting, const MacroList& macro, const CollectedList& sampling,
                            const CollectedList& spe) const;
    // Adds one index of the timeline set with set_timeline.
    void add_timestamp_data(const TableRefs* micro, const MacroRecord* macro, const HotspotInterval* hotspot,
                            size_t index);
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

    ResultDocument& document() { return document_; }
    const ResultDocument& document() const { return document_; }
    void set_timeline(std::vector<std::optional<double>> times);

    // Where the machine facts come from (tests give fixed ones).
    std::function<SystemArchitecture()> system_architecture;

private:
    std::optional<std::string> output_;
    const CollectConfig* config_;
    std::vector<std::string> command_;
    ResultDocument document_;
    std::vector<std::optional<double>> times_;
    ResultDocumentBuilder builder_;
    std::string report_notice_;
};

}  // namespace ostprof
