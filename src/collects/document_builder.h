// Builds a result document from the tables of a run, one sample time after
// another: each table's header comes from its first occurrence and every
// later occurrence adds its rows under the sample's timestamp; at the end
// the tables are regrouped into the four categories in their fixed order.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collects/collected_data.h"
#include "report/result_document.h"

namespace ostprof {

class ResultDocumentBuilder {
public:
    // `expected_timestamps`: how many sample times the run has (room is
    // made for them once instead of growing every table step by step).
    explicit ResultDocumentBuilder(size_t expected_timestamps = 0) : expected_timestamps_(expected_timestamps) {}

    // Adds the tables of one sample time stored under `key` (the timestamp
    // text; empty for a single-interval document); their rows are moved into
    // the document. An empty table (not even a header) is skipped; a
    // header-only table gets an empty row list. A key met again replaces
    // that key's rows.
    void add(const std::string& key, double time, TableSet micro, MacroRecord macro,
             std::optional<HotspotInterval> hotspot);

    // Moves the tables into the document's categories: an OS table wins over
    // a PMU table of the same name, tables of no category are dropped, and
    // the hotspot data goes last. The builder is empty afterwards.
    void regroup_into(ResultDocument& document);

private:
    // Tables of one kind, in order of first appearance.
    struct Indicator {
        std::vector<ResultTable> tables;
        std::unordered_map<std::string, size_t> index;
        ResultTable* find(const std::string& name);
    };
    void merge(Indicator& indicator, const std::string& name, Table&& table, const std::string& key, double time,
               bool new_key);

    size_t expected_timestamps_;
    Indicator micro_;
    Indicator macro_;
    std::vector<HotspotRecord> hotspot_;
    std::unordered_set<std::string> used_keys_;  // timestamps already added
};

// The rows of a collected table without its time column (the header row
// excluded), moved out of the table.
std::vector<Row> rows_without_time(Table&& table);

// The document of one interval's tables (a per-interval sub-report): the
// tables under the empty timestamp, regrouped into the categories.
ResultDocument single_interval_document(std::vector<std::string> command, SystemArchitecture architecture,
                                        TableSet tables);

}  // namespace ostprof
