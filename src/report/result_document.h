// The result document: what one `collect` run recorded, as the result saver
// builds it and as the result file holds it. How the run was started, the
// machine it ran on, the four categories of group tables (each table with
// its header and its timestamps in file order, each timestamp with its rows
// of cells) and the hotspot data. The summary, the terminal report and every
// later reader work on this type; JSON text exists only in the result file
// writer and loader (result_file.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/value.h"

namespace ostprof {

// The entry that marks the result of a run on a simulated machine (a testing
// aid): its value names the machine. Results of real runs never have it.
inline constexpr const char* SIMULATED_MACHINE_KEY = "Simulated Machine";

// "System Architecture". Every entry is optional: a document built for one
// interval's sub-report knows only the processor type and hyper-threading,
// and a loaded file keeps exactly the entries it had.
struct SystemArchitecture {
    std::optional<std::string> cpu_type;           // "Cpu Type"
    std::optional<std::string> model_name;         // "Model Name"
    std::optional<std::string> vendor_id;          // "Vendor ID"
    std::optional<bool> hyper_thread;              // "Hyper Thread"
    std::optional<int64_t> cpu_num;                // "CPU-NUM"
    std::optional<std::string> simulated_machine;  // "Simulated Machine"

    friend bool operator==(const SystemArchitecture&, const SystemArchitecture&) = default;
};

// The rows one table had at one sample time. `key` is the timestamp as the
// file writes it (the shortest text of the time); an empty list means the
// table had only its header at that time.
struct TimestampRows {
    std::string key;
    double time = 0.0;
    std::vector<Row> rows;

    friend bool operator==(const TimestampRows&, const TimestampRows&) = default;
};

// A group table: column names without the time column, and its timestamps
// in file order.
struct ResultTable {
    std::string name;
    std::vector<std::string> header;
    std::vector<TimestampRows> data;

    // Whether the rows are per CPU: the header names a "CPU" column.
    bool is_per_cpu() const;
    // All timestamps, empty ones included.
    size_t timestamp_count() const { return data.size(); }
    // Rows per timestamp: the row count of the first timestamp holding rows.
    size_t rows_per_timestamp() const;
    // Timestamps holding at least one row.
    size_t non_empty_timestamps() const;

    friend bool operator==(const ResultTable&, const ResultTable&) = default;
};

// One of the four categories: its tables in order.
struct ResultCategory {
    std::string name;
    std::vector<ResultTable> tables;

    const ResultTable* find(std::string_view table) const;

    friend bool operator==(const ResultCategory&, const ResultCategory&) = default;
};

// One caller chain of a hotspot entry: the callers (frame texts, outward)
// and the summed sample period.
struct HotspotChain {
    std::vector<std::string> callers;
    int64_t period = 0;

    friend bool operator==(const HotspotChain&, const HotspotChain&) = default;
};

// One (process, thread, command, module, function, on/off-CPU) entry of an
// interval's hotspot result, with its chains.
struct HotspotEntry {
    std::string id;  // the entry's key in the interval's mapping
    int64_t pid = 0;
    int64_t tid = 0;
    std::string command;
    std::string module;
    std::string function;
    std::string type;  // "on-cpu" or "off-cpu"
    std::vector<HotspotChain> chains;

    friend bool operator==(const HotspotEntry&, const HotspotEntry&) = default;
};

// The hotspot result of one interval, entries ordered as the collector
// ranked them.
using HotspotInterval = std::vector<HotspotEntry>;

// One interval of "Hotspot" > "hotspot_c": its timestamp and its entries.
struct HotspotRecord {
    std::string key;
    double time = 0.0;
    HotspotInterval entries;

    friend bool operator==(const HotspotRecord&, const HotspotRecord&) = default;
};

struct ResultDocument {
    // The category names, in file order.
    static const std::array<std::string, 4>& category_names();

    std::vector<std::string> command;  // "command": the words after the program name
    SystemArchitecture system_architecture;
    // "CPU Metrics", "Memory Access Metrics", "IO Metrics", "Net Metrics".
    std::array<ResultCategory, 4> categories = make_categories();
    // "Hotspot" > "hotspot_c", in timeline order; empty without hotspot data.
    std::vector<HotspotRecord> hotspot;
    // "Hotspot" > "unit": what the hotspot counts measure, "cycles" or "ns"
    // (nanoseconds, where a timer samples instead of a cycle counter). Files
    // written before the unit was stored say nothing: "cycles".
    std::string hotspot_unit = "cycles";

    // The category of that name, or an empty one.
    const ResultCategory& category(std::string_view name) const;
    ResultCategory* find_category(std::string_view name);
    // Whether any category holds a table.
    bool has_tables() const;

    friend bool operator==(const ResultDocument&, const ResultDocument&) = default;

private:
    static std::array<ResultCategory, 4> make_categories();
};

}  // namespace ostprof
