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

#include "collects/collect_context.h"
#include "collects/collected_data.h"
#include "collects/timeline_alignment.h"
#include "report/result_document.h"

namespace ostprof {

class DataSaver {
public:
    // The saver of the run `context` describes: its output directory (absent:
    // the current one), configuration, command words (stored as "command"),
    // interval and duration (which place the samples on the timeline).
    explicit DataSaver(CollectContext context);

    // The whole saving sequence: the document (build_document), the terminal
    // summary and the result file; returns the written file's path. The
    // lists are consumed as build_document says.
    std::optional<std::string> save(CollectedList& counting, MacroList& macro, CollectedList& sampling,
                                    CollectedList& spe);

    // Builds the document: "command" and "System Architecture", every sample
    // on one timeline, the tables regrouped into the four categories and
    // "Hotspot". The tables and hotspot data are moved out of the lists into
    // the document (an OS sample that serves several rounds is copied for
    // all but the last), so a long run is not held twice in memory.
    void build_document(CollectedList& counting, MacroList& macro, CollectedList& sampling, CollectedList& spe);

    // "command" and "System Architecture".
    void add_run_time_info();
    // Puts every record on one timeline (the run's interval and round count).
    Timeline align_timeline(const CollectedList& counting, const MacroList& macro, const CollectedList& sampling,
                            const CollectedList& spe) const;
    // Prints the terminal summary of the document, after the notice if one
    // was set.
    void data_report();
    // The PMU round each OS sample closes, one entry per OS sample
    // (CollectResults::macro_rounds): OS samples are then paired with the
    // rounds they belong to.
    void set_os_sample_rounds(std::vector<int64_t> rounds) { macro_rounds_ = std::move(rounds); }
    // A line printed at the start of the summary (what the tables cannot show).
    void set_report_notice(std::string notice) { report_notice_ = std::move(notice); }
    // Writes pa_data.json from the document of one interval.
    void save_pa_interval_json(double timestamp);

    double get_interval() const { return context_.interval; }
    int64_t get_duration() const { return context_.duration; }
    // The rounds of the run: ceil(duration / interval).
    int64_t get_collect_num() const;

    ResultDocument& document() { return document_; }
    const ResultDocument& document() const { return document_; }

    // Where the machine facts come from (tests give fixed ones).
    std::function<SystemArchitecture()> system_architecture;

private:
    const CollectContext context_;
    ResultDocument document_;
    std::string report_notice_;
    std::vector<int64_t> macro_rounds_;
};

}  // namespace ostprof
