// What the collectors hand to the result saver.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/result_document.h"
#include "utils/value.h"

namespace ostprof {

// Tables of one collector round, in the order the collector built them.
using TableSet = std::vector<std::pair<std::string, Table>>;

// One entry of a PMU collector's result list: the raw PMU data of one slice
// until parsing, then that slice's tables.
struct CollectedRecord {
    std::any raw;                 // collector-specific raw data, until parsing
    std::optional<double> time;   // round time (SPE and hotspot records)
    TableSet tables;              // counting and SPE tables after parsing
    std::optional<HotspotInterval> hotspot;  // hotspot records: the interval's result
    std::string hotspot_unit;                // and what its counts measure ("cycles", "ns")
};
using CollectedList = std::vector<CollectedRecord>;

// One kept OS sample: table name to table.
using MacroRecord = std::map<std::string, Table>;
using MacroList = std::vector<MacroRecord>;

// Finds a table of a set by name.
const Table* find_table(const TableSet& set, const std::string& name);

}  // namespace ostprof
