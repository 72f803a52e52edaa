// What the hotspot report hands to the workbook writer: the per-interval
// timeline tables (the function share table and the call-stack table) and
// the summary of the hottest functions with their call stacks. Either part
// may be absent. The writer puts the summary on "Hotspot Summary" after the
// summary sheets and the timeline on "Hotspot Time" and "Hotspot Time
// Callstack" after the time-series sheets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/value.h"

namespace ostprof::report {

// A sampled function: where it lives and whether it ran on or off the CPU.
struct HotspotKey {
    std::string module_name;
    std::string function_name;
    std::string function_type;  // "on-cpu" or "off-cpu"

    // "function@module", the function's label in tables and charts.
    std::string label() const { return function_name + "@" + module_name; }

    friend bool operator==(const HotspotKey&, const HotspotKey&) = default;
};

// One of the hottest functions over the whole collection.
struct HotspotSummaryEntry {
    HotspotKey key;
    double share = 0.0;  // its count over the grand total
    int64_t count = 0;
    std::vector<std::string> stack_texts;  // callers joined by line breaks, first seen first
    std::vector<int64_t> stack_counts;
};

struct HotspotTimelineTables {
    // "interval", "time", then one function label per column; one row per
    // interval with each function's share of the interval; last, a row
    // holding "function type" and each column's type.
    Table function_table;
    // "interval", "time", "percentage", "function name", "type", the unit,
    // "call stack", "stack percent": one row per interval, selected function
    // and stack, the function written as its label and its type.
    Table callstack_table;
    // The function of each data row of the call-stack table (labels alone
    // may coincide for different functions).
    std::vector<HotspotKey> callstack_keys;
};

struct HotspotExcelData {
    std::optional<HotspotTimelineTables> timeline;
    std::optional<std::vector<HotspotSummaryEntry>> summary;
    std::string unit = "cycles";  // what the counts measure: "cycles" or "ns"
};

}  // namespace ostprof::report
