// The hotspot report: the sampled call stacks of a result turned into the
// hottest functions with their callers. `HotSpotProcessor` takes the
// per-interval hotspot data out of a result document; `HotspotProcessor`
// merges it (records of different processes and threads with the same
// module, function and type become one function), selects the functions
// worth showing per interval and over the whole run, and produces every
// output: the terminal section with a caller tree under each of the ten
// hottest functions, the tables of the three workbook sheets, and the
// per-function counts that `diff` compares.
//
// Counts are the summed sample periods (cycles, or nanoseconds where the
// machine samples with a timer). Shares are of the interval's total or of
// the grand total over all intervals, never of a single function's count,
// except the share of a stack within its function on the sheets.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/command_options.h"
#include "report/hotspot_excel_data.h"
#include "report/result_document.h"

namespace ostprof::report {

// The hotspot data of a result, one entry per interval in file order: the
// interval value (collection interval x 1, x 2, ...), the clock time text of
// the interval's timestamp and its records. The records point into the
// document, which must outlive this.
struct HotspotSeries {
    std::vector<double> intervals;
    std::vector<std::string> times;
    std::vector<const HotspotInterval*> records;
    std::string unit = "cycles";  // what the counts measure: "cycles" or "ns"
};

class HotSpotProcessor {
public:
    // The hotspot data of `document`; absent when it has none. An interrupt
    // (DataSavingError) is logged at debug level and passed on.
    static std::optional<HotspotSeries> process_hotspot_data(const ResultDocument& document,
                                                             const CommandOptions& options);
};

// A caller stack as the report shows it: the sampled function's callers as
// function labels, nearest caller first.
using HotspotStack = std::vector<std::string>;

// One function's summed count per stack, stacks in order of first
// appearance.
struct HotspotStackCount {
    HotspotStack stack;
    int64_t count = 0;
};

// One of the hottest functions of the run.
struct HotspotTopFunction {
    HotspotKey key;
    int64_t count = 0;
    std::vector<HotspotStackCount> stacks;
};

// What `diff` compares: per function label ("function@module"), the count
// summed over all intervals and over both function types, labels in order of
// first appearance; and the grand total.
struct HotspotFunctionCounts {
    std::vector<std::pair<std::string, int64_t>> counts;
    int64_t total = 0;

    // The count of one label, 0 when it was not sampled.
    int64_t count_of(std::string_view label) const;
};

class HotspotProcessor {
public:
    // Functions selected per interval and shown over the whole run.
    static constexpr size_t TOP_FUNCTIONS = 10;
    // Characters of a name in the list and at a branch of a caller tree, and
    // of a label on an unbranched stretch of a tree.
    static constexpr size_t LIST_NAME_CHARS = 50;
    static constexpr size_t TREE_LINE_CHARS = 80;

    // Merges the intervals in order. The terminal width is read now.
    explicit HotspotProcessor(const std::vector<const HotspotInterval*>& intervals);
    HotspotProcessor(const std::vector<const HotspotInterval*>& intervals, int terminal_width);

    // The terminal section: banner, title, the ten hottest functions each
    // with its caller tree. Nothing when the grand total is not positive.
    void print_summary_report(const CommandOptions& options) const;
    void print_summary_report(std::ostream& out, const CommandOptions& options) const;

    // The caller tree of one of the hottest functions (index into
    // top_functions()), as printed under it.
    std::string caller_tree_text(size_t top_index) const;

    // The workbook data: the timeline tables and the summary; nothing of
    // either when the grand total is not positive. `intervals` and `times`
    // label the intervals in the order they were merged.
    HotspotExcelData process2excel(const std::vector<double>& intervals, const std::vector<std::string>& times) const;

    HotspotFunctionCounts diff_interface() const;

    // What the counts measure ("cycles" or "ns"), shown wherever a count is.
    void set_unit(std::string unit) { unit_ = std::move(unit); }
    const std::string& unit() const { return unit_; }

    // `text` cut in its middle to `n` characters around "..." when longer.
    static std::string truncate_middle(std::string_view text, size_t n);
    // The union of the lists in order of first appearance.
    static std::vector<HotspotKey> merge_keys_ordered(const std::vector<std::vector<HotspotKey>>& lists);

    // The merged data.
    int64_t grand_total() const { return grand_total_; }
    size_t interval_count() const { return intervals_.size(); }
    int64_t interval_total(size_t interval) const { return intervals_[interval].total; }
    // The functions selected in an interval with their counts there, largest
    // first.
    std::vector<std::pair<HotspotKey, int64_t>> selected_functions(size_t interval) const;
    // The stacks of a selected function in an interval; empty for a function
    // not selected there.
    std::vector<HotspotStackCount> interval_stacks(size_t interval, const HotspotKey& key) const;
    // The ten functions with the largest counts over the run, largest first.
    std::vector<HotspotTopFunction> top_functions() const;
    // Every function's count over the run, in order of first appearance.
    std::vector<std::pair<HotspotKey, int64_t>> summary_filter_count() const;

private:
    struct KeyHash {
        size_t operator()(const HotspotKey& key) const;
    };
    struct StackHash {
        size_t operator()(const HotspotStack& stack) const;
    };
    using StackCounts = std::vector<std::pair<uint32_t, int64_t>>;  // stack id, count
    struct FunctionState {
        HotspotKey key;
        int64_t total = 0;
        StackCounts stacks;
        std::unordered_map<uint32_t, size_t> stack_index;
    };
    struct Selected {
        uint32_t function;
        int64_t count;
        StackCounts stacks;
    };
    struct IntervalState {
        int64_t total = 0;
        std::vector<Selected> selected;
    };

    void merge(const HotspotInterval& interval);
    uint32_t function_id(const HotspotEntry& entry);
    uint32_t stack_id(const std::vector<std::string>& callers);
    std::vector<uint32_t> top_ids() const;
    std::string stack_text(uint32_t stack) const;
    HotspotTimelineTables process_timeline_excel(const std::vector<double>& intervals,
                                                 const std::vector<std::string>& times) const;
    std::vector<HotspotSummaryEntry> process_summary_excel() const;

    int terminal_width_;
    std::vector<FunctionState> functions_;
    std::unordered_map<HotspotKey, uint32_t, KeyHash> function_ids_;
    std::vector<HotspotStack> stacks_;
    std::unordered_map<HotspotStack, uint32_t, StackHash> stack_ids_;
    std::vector<IntervalState> intervals_;
    int64_t grand_total_ = 0;
    std::string unit_ = "cycles";
};

// The hotspot section of a result document on standard output, as `collect`
// prints it after its summary: nothing without hotspot data.
void print_hotspot_report(const ResultDocument& document);

}  // namespace ostprof::report
