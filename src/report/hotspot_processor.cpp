/*
 * Condenses sampled call chains into totals per interval and for the whole run, then presents them
 * as a terminal listing with caller trees or as tables for the workbook. The constructor does the
 * counting: merge() replaces functions and caller lists with ids that index functions_ and
 * stacks_, adds their counts to the run and keeps the strongest functions of the interval. The
 * listing, the trees and the summary share the ranking of top_ids(), so their order agrees. The
 * unit has to be set before output, as headings take it from unit_.
 */
#include "report/hotspot_processor.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <sstream>

#include "report/table_printer.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/public_method.h"
#include "utils/signal_handle.h"
#include "utils/text.h"

namespace ostprof::report {

namespace {

const Logger& hotspot_processor_logger() { return get_logger("report.hotspot_processor"); }

// A function is selected in an interval when its count is strictly above
// this share of the interval's total (1/50 = 2 %); compared in integers so
// that a count of exactly 2 % is never taken for more.
constexpr int64_t SELECTION_DIVISOR = 50;
constexpr size_t LIST_RULE_CHARS = 137;
const std::string HOTSPOT_GROUP = "Hotspot";

double share(int64_t part, int64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Four decimals of a fraction are two decimals of a percentage: 1 of 3 gives 0.3333, shown as
// 33.33%.
double rounded_share(int64_t part, int64_t whole) { return round_half_even(share(part, whole), 4); }

// Byte offsets of the characters of a UTF-8 text (invalid bytes count as one
// character each), with the text's length at the end.
std::vector<size_t> character_offsets(std::string_view text) {
    // For "aé" the offsets are 0, 1 and 3. With the closing entry, character i reaches from
    // offsets[i] to offsets[i + 1], even for the last one. An empty text gives the single entry 0.
    std::vector<size_t> offsets;
    for (size_t pos = 0; pos < text.size();) {
        offsets.push_back(pos);
        pos += decode_utf8(text, pos).size;
    }
    offsets.push_back(text.size());
    return offsets;
}

size_t character_count(std::string_view text) { return character_offsets(text).size() - 1; }

// Pads by characters, not bytes, so names with multi-byte letters keep the columns in line. A
// longer text is returned whole; where a fixed width matters it has to be cut with
// truncate_middle() first.
std::string left_aligned(std::string_view text, size_t width) {
    std::string out(text);
    const size_t n = character_count(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string right_aligned(std::string_view text, size_t width) {
    const size_t n = character_count(text);
    std::string out;
    if (n < width) out.assign(width - n, ' ');
    out += text;
    return out;
}

// "(12.34%) " style share: 100 x share with two decimals in five columns.
std::string percent_text(double fraction) { return right_aligned(format_fixed(100.0 * fraction, 2), 5); }

// One node of a caller tree: its children by label in insertion order.
struct TrieNode {
    // The vector keeps the order of insertion, which settles ties when printing, and `index` finds
    // a label's position in it. Nodes are held by pointer, so a node keeps its address when its
    // parent's vector grows.
    std::vector<std::pair<std::string, std::unique_ptr<TrieNode>>> children;
    std::unordered_map<std::string, size_t> index;
    bool is_end = false;
    int64_t value = 0;      // counts of the stacks through the node
    int64_t count = 0;      // stacks through the node
    double percentage = 0;  // their shares of the grand total, each rounded

    TrieNode& child(const std::string& label) {
        auto [it, added] = index.emplace(label, children.size());
        if (added) children.emplace_back(label, std::make_unique<TrieNode>());
        return *children[it->second].second;
    }
};

// Adds the stack's share to the nodes on its path. With a grand total of 100, a stack a, b of 30
// and a stack a, c of 20 give a 0.5 from two stacks, b 0.3 and c 0.2. The root gets no count, and
// an empty stack adds no node.
void insert_stack(TrieNode& root, const HotspotStack& stack, int64_t count, int64_t grand_total) {
    const double term = rounded_share(count, grand_total);
    TrieNode* node = &root;
    for (const auto& label : stack) {
        node = &node->child(label);
        node->value += count;
        node->percentage += term;
        node->count += 1;
    }
    node->is_end = true;
}

// Prints the subtree depth first. A lone child keeps the indent and shows no share, so an
// unbranched chain does not drift to the right. Where the tree splits, the branches show their
// shares and their subtrees are indented. A leaf closes its chain with a line holding just the
// indent.
void print_node(std::ostream& out, const TrieNode& node, const std::string& indent) {
    if (node.children.empty()) {
        out << indent << '\n';
        return;
    }
    std::vector<size_t> order(node.children.size());
    std::iota(order.begin(), order.end(), 0);
    // Ranks by the number of different stacks through a child, not by their summed periods. Equal
    // children keep their order of insertion.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return node.children[a].second->count > node.children[b].second->count;
    });
    if (order.size() == 1) {
        const auto& [label, child] = node.children[order.front()];
        out << indent << HotspotProcessor::truncate_middle(label, HotspotProcessor::TREE_LINE_CHARS) << '\n';
        print_node(out, *child, indent);
        return;
    }
    out << indent << ReportStr::HOTSPOT_MID_FUNC << '\n';
    for (size_t i = 0; i < order.size(); ++i) {
        const bool last = i + 1 == order.size();
        const auto& [label, child] = node.children[order[i]];
        out << indent << (last ? ReportStr::HOTSPOT_LAST_BRANCH : ReportStr::HOTSPOT_MID_BRANCH) << '('
            << percent_text(child->percentage) << "%) "
            << HotspotProcessor::truncate_middle(label, HotspotProcessor::LIST_NAME_CHARS) << '\n';
        // Below an earlier branch the indent repeats HOTSPOT_MID_FUNC, since more branches follow
        // at this level; the last branch takes HOTSPOT_SUB_BRANCH_SPACE instead.
        const std::string& step = last ? ReportStr::HOTSPOT_SUB_BRANCH_SPACE : ReportStr::HOTSPOT_MID_FUNC;
        print_node(out, *child, indent + step + ReportStr::HOTSPOT_DEFAULT_SAPCE);
    }
}

}  // namespace

// ------------------------------------------------------------ extraction

std::optional<HotspotSeries> HotSpotProcessor::process_hotspot_data(const ResultDocument& document,
                                                                    const CommandOptions& options) {
    // A result file keeps "Hotspot" even without hotspot data; both that and
    // a file without the key give no data.
    if (document.hotspot.empty()) return std::nullopt;
    try {
        HotspotSeries series;
        series.unit = document.hotspot_unit;
        const double interval = options.interval;
        for (size_t i = 0; i < document.hotspot.size(); ++i) {
            throw_if_save_interrupted();
            const HotspotRecord& record = document.hotspot[i];
            // Counts from one full interval, not from 0: an interval of 5 gives 5, 10, 15.
            series.intervals.push_back(interval * static_cast<double>(i + 1));
            series.times.push_back(PublicMethod::format_time_with_precision(record.time, interval));
            // Points into `document` without copying, so the document must outlive the returned
            // series.
            series.records.push_back(&record.entries);
        }
        return series;
    } catch (const DataSavingError&) {
        hotspot_processor_logger().debug("Received exit signal during the hotspot data processing phase.");
        throw;
    }
}

int64_t HotspotFunctionCounts::count_of(std::string_view label) const {
    for (const auto& [name, count] : counts) {
        if (name == label) return count;
    }
    return 0;
}

// ------------------------------------------------------------ merging

size_t HotspotProcessor::KeyHash::operator()(const HotspotKey& key) const {
    // Covers the same three fields as the key's comparison, so on-CPU and off-CPU time of one
    // function are separate keys. Mixing in the seed so far makes the order of the fields count.
    const std::hash<std::string> h;
    size_t seed = h(key.module_name);
    seed ^= h(key.function_name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(key.function_type) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

size_t HotspotProcessor::StackHash::operator()(const HotspotStack& stack) const {
    const std::hash<std::string> h;
    size_t seed = stack.size();
    for (const auto& label : stack) seed ^= h(label) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

HotspotProcessor::HotspotProcessor(const std::vector<const HotspotInterval*>& intervals)
    : HotspotProcessor(intervals, LogPrinter::get_terminal_min_width()) {}

HotspotProcessor::HotspotProcessor(const std::vector<const HotspotInterval*>& intervals, int terminal_width)
    : terminal_width_(terminal_width) {
    intervals_.reserve(intervals.size());
    for (const HotspotInterval* interval : intervals) {
        // A null interval is merged as an empty one, so that position i here still matches the
        // i-th interval value and time passed to process_timeline_excel().
        if (interval != nullptr) merge(*interval);
        else merge(HotspotInterval{});
    }
    // The interval totals include functions too small to be selected, so shares of the run refer
    // to all counted periods.
    for (const auto& interval : intervals_) grand_total_ += interval.total;
}

// Returns the function's position in functions_, adding it on first sight, so ids follow the order
// of first appearance. The map takes its copy of the key before the key is moved into the state.
uint32_t HotspotProcessor::function_id(const HotspotEntry& entry) {
    HotspotKey key{entry.module, entry.function, entry.type};
    auto it = function_ids_.find(key);
    if (it != function_ids_.end()) return it->second;
    const auto id = static_cast<uint32_t>(functions_.size());
    function_ids_.emplace(key, id);
    functions_.push_back(FunctionState{std::move(key), 0, {}, {}});
    return id;
}

// Gives equal caller lists the same id, shared by all functions and intervals, so counts can be
// kept by number instead of by list. The id is the position in stacks_, so the vector and the map
// must grow together.
uint32_t HotspotProcessor::stack_id(const std::vector<std::string>& callers) {
    auto it = stack_ids_.find(callers);
    if (it != stack_ids_.end()) return it->second;
    const auto id = static_cast<uint32_t>(stacks_.size());
    stacks_.push_back(callers);
    stack_ids_.emplace(callers, id);
    return id;
}

// Sums the entries by function and stack, adds them to the run and then selects the interval's
// functions. Entries of the same function are joined before the choice: in a total of 1000, 15 and
// 10 make 25, which is selected although neither part would be.
void HotspotProcessor::merge(const HotspotInterval& interval) {
    // The interval's functions in order of first appearance, each with its
    // stacks in order of first appearance.
    struct Local {
        uint32_t function;
        int64_t count = 0;
        StackCounts stacks;
        std::unordered_map<uint32_t, size_t> stack_index;
    };
    std::vector<Local> locals;
    std::unordered_map<uint32_t, size_t> local_index;
    IntervalState state;
    for (const HotspotEntry& entry : interval) {
        const uint32_t id = function_id(entry);
        auto [it, added] = local_index.emplace(id, locals.size());
        if (added) locals.push_back(Local{id, 0, {}, {}});
        Local& local = locals[it->second];
        int64_t record_count = 0;
        for (const HotspotChain& chain : entry.chains) {
            const uint32_t stack = stack_id(chain.callers);
            auto [pos, new_stack] = local.stack_index.emplace(stack, local.stacks.size());
            if (new_stack) local.stacks.emplace_back(stack, 0);
            local.stacks[pos->second].second += chain.period;
            record_count += chain.period;
        }
        local.count += record_count;
        state.total += record_count;
        functions_[id].total += record_count;
    }
    // The interval's stacks join the run's, first appearance keeping its place.
    for (const Local& local : locals) {
        // This loop has to run before the selection, which moves the stacks of the chosen
        // functions out of `locals`.
        FunctionState& function = functions_[local.function];
        for (const auto& [stack, count] : local.stacks) {
            auto [pos, added] = function.stack_index.emplace(stack, function.stacks.size());
            if (added) function.stacks.emplace_back(stack, 0);
            function.stacks[pos->second].second += count;
        }
    }
    std::vector<size_t> candidates;
    for (size_t i = 0; i < locals.size(); ++i) {
        // With a total of 1000, a count of 20 gives 1000 and is left out, while 21 gives 1050 and
        // is taken. A total of 0 selects nothing.
        if (locals[i].count * SELECTION_DIVISOR > state.total) candidates.push_back(i);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](size_t a, size_t b) { return locals[a].count > locals[b].count; });
    if (candidates.size() > TOP_FUNCTIONS) candidates.resize(TOP_FUNCTIONS);
    for (size_t i : candidates) {
        state.selected.push_back(Selected{locals[i].function, locals[i].count, std::move(locals[i].stacks)});
    }
    // Added even when no function was selected, so there is one state for each interval passed in.
    intervals_.push_back(std::move(state));
}

// Ranks the functions by their total over the run. Ids follow first appearance and the sort is
// stable, so equal totals keep that order and repeated calls give the same list.
std::vector<uint32_t> HotspotProcessor::top_ids() const {
    std::vector<uint32_t> ids(functions_.size());
    std::iota(ids.begin(), ids.end(), 0);
    std::stable_sort(ids.begin(), ids.end(),
                     [&](uint32_t a, uint32_t b) { return functions_[a].total > functions_[b].total; });
    if (ids.size() > TOP_FUNCTIONS) ids.resize(TOP_FUNCTIONS);
    return ids;
}

std::vector<std::pair<HotspotKey, int64_t>> HotspotProcessor::selected_functions(size_t interval) const {
    std::vector<std::pair<HotspotKey, int64_t>> out;
    for (const auto& s : intervals_.at(interval).selected) out.emplace_back(functions_[s.function].key, s.count);
    return out;
}

std::vector<HotspotStackCount> HotspotProcessor::interval_stacks(size_t interval, const HotspotKey& key) const {
    std::vector<HotspotStackCount> out;
    // A function that was not selected in this interval gives an empty list, even if it had
    // samples there. An interval out of range makes at() throw.
    for (const auto& s : intervals_.at(interval).selected) {
        if (functions_[s.function].key != key) continue;
        for (const auto& [stack, count] : s.stacks) out.push_back(HotspotStackCount{stacks_[stack], count});
    }
    return out;
}

std::vector<HotspotTopFunction> HotspotProcessor::top_functions() const {
    std::vector<HotspotTopFunction> out;
    for (uint32_t id : top_ids()) {
        const FunctionState& f = functions_[id];
        HotspotTopFunction top{f.key, f.total, {}};
        for (const auto& [stack, count] : f.stacks) top.stacks.push_back(HotspotStackCount{stacks_[stack], count});
        out.push_back(std::move(top));
    }
    return out;
}

std::vector<std::pair<HotspotKey, int64_t>> HotspotProcessor::summary_filter_count() const {
    std::vector<std::pair<HotspotKey, int64_t>> out;
    out.reserve(functions_.size());
    for (const auto& f : functions_) out.emplace_back(f.key, f.total);
    return out;
}

// ------------------------------------------------------------ small operations

std::string HotspotProcessor::truncate_middle(std::string_view text, size_t n) {
    const std::vector<size_t> offsets = character_offsets(text);
    const size_t length = offsets.size() - 1;
    if (length <= n) return std::string(text);
    // For n = 10 this keeps 4 characters in front and 3 at the end, which makes 10 with the dots.
    // For n below 3 both are 0 and the result is "...", longer than n.
    const size_t head = n / 2 >= 1 ? n / 2 - 1 : 0;
    const size_t tail = n >= head + 3 ? n - head - 3 : 0;
    std::string out(text.substr(0, offsets[head]));
    out += "...";
    out += text.substr(offsets[length - tail]);
    return out;
}

std::vector<HotspotKey> HotspotProcessor::merge_keys_ordered(const std::vector<std::vector<HotspotKey>>& lists) {
    std::vector<HotspotKey> merged;
    std::unordered_map<HotspotKey, bool, KeyHash> seen;
    for (const auto& list : lists) {
        for (const auto& key : list) {
            // emplace() tells whether the key is new, so later repeats are passed over: the lists
            // A, B and C, A give A, B, C.
            if (seen.emplace(key, true).second) merged.push_back(key);
        }
    }
    return merged;
}

std::string HotspotProcessor::stack_text(uint32_t stack) const { return join(stacks_[stack], "\n"); }

// ------------------------------------------------------------ terminal

std::string HotspotProcessor::caller_tree_text(size_t top_index) const {
    const std::vector<uint32_t> ids = top_ids();
    // A rank past the end gives an empty text. The shares in the tree refer to the grand total,
    // not to the function's own total, like the percentage printed above the tree.
    if (top_index >= ids.size()) return {};
    TrieNode root;
    for (const auto& [stack, count] : functions_[ids[top_index]].stacks) {
        insert_stack(root, stacks_[stack], count, grand_total_);
    }
    std::ostringstream out;
    print_node(out, root, ReportStr::HOTSPOT_DEFAULT_SAPCE);
    return out.str();
}

void HotspotProcessor::print_summary_report(const CommandOptions& options) const {
    std::ostringstream out;
    print_summary_report(out, options);
    std::fputs(out.str().c_str(), stdout);
    std::fflush(stdout);
}

void HotspotProcessor::print_summary_report(std::ostream& out, const CommandOptions& options) const {
    if (grand_total_ <= 0) return;
    const auto banner_width = static_cast<size_t>(static_cast<double>(terminal_width_) / 1.2);
    out << center_text(HOTSPOT_GROUP, banner_width, '=') << '\n';
    TablePrinter::print_title(out, HOTSPOT_GROUP, options);
    const std::string rule(LIST_RULE_CHARS, '-');
    out << rule << '\n';
    out << left_aligned("percent", 8) << ' ' << left_aligned("function name", LIST_NAME_CHARS) << ' '
        << left_aligned("module name", LIST_NAME_CHARS) << ' ' << left_aligned("type", 15) << ' '
        << right_aligned(unit_, 15) << '\n';
    out << rule << '\n';
    const std::vector<uint32_t> ids = top_ids();
    for (size_t i = 0; i < ids.size(); ++i) {
        const FunctionState& f = functions_[ids[i]];
        // The brackets, the sign and the blank around the five-column number make 9 columns, as
        // wide as the "percent" heading with its blank.
        out << '(' << percent_text(rounded_share(f.total, grand_total_)) << "%) "
            << left_aligned(truncate_middle(f.key.function_name, LIST_NAME_CHARS), LIST_NAME_CHARS) << ' '
            << left_aligned(truncate_middle(f.key.module_name, LIST_NAME_CHARS), LIST_NAME_CHARS) << ' '
            << left_aligned(f.key.function_type, 15) << ' ' << right_aligned(std::to_string(f.total), 15) << '\n';
        out << caller_tree_text(i);
    }
}

// ------------------------------------------------------------ workbook

HotspotTimelineTables HotspotProcessor::process_timeline_excel(const std::vector<double>& intervals,
                                                               const std::vector<std::string>& times) const {
    std::vector<std::vector<HotspotKey>> per_interval;
    per_interval.reserve(intervals_.size());
    for (const auto& state : intervals_) {
        std::vector<HotspotKey> keys;
        for (const auto& s : state.selected) keys.push_back(functions_[s.function].key);
        per_interval.push_back(std::move(keys));
    }
    // The functions selected in at least one interval, in the order first met, become the columns.
    // The header, the share rows and the row of types are all laid out by this list.
    const std::vector<HotspotKey> columns = merge_keys_ordered(per_interval);
    std::unordered_map<HotspotKey, size_t, KeyHash> column_of;
    for (size_t c = 0; c < columns.size(); ++c) column_of.emplace(columns[c], c);

    auto interval_value = [&](size_t i) { return i < intervals.size() ? Value(intervals[i]) : Value(); };
    auto time_text = [&](size_t i) { return i < times.size() ? Value(times[i]) : Value(); };

    HotspotTimelineTables tables;
    Row header{Value("interval"), Value("time")};
    for (const auto& key : columns) header.emplace_back(key.label());
    tables.function_table.push_back(std::move(header));
    for (size_t i = 0; i < intervals_.size(); ++i) {
        const IntervalState& state = intervals_[i];
        Row row{interval_value(i), time_text(i)};
        // Starts from zeros and fills in the selected functions: with columns A and B, 30 of 100
        // for A alone gives 0.3 and 0. A zero can therefore also stand for a function that had
        // samples but was not selected here.
        row.resize(2 + columns.size(), Value(0));
        for (const auto& s : state.selected) {
            row[2 + column_of.at(functions_[s.function].key)] = rounded_share(s.count, state.total);
        }
        tables.function_table.push_back(std::move(row));
    }
    // Has to stay the last row: write_time_sheet() takes the last row for the types and the rows
    // between it and the header for the intervals.
    Row types{Value(), Value("function type")};
    for (const auto& key : columns) types.emplace_back(key.function_type);
    tables.function_table.push_back(std::move(types));

    tables.callstack_table.push_back({Value("interval"), Value("time"), Value("percentage"), Value("function name"),
                                      Value("type"), Value(unit_), Value("call stack"), Value("stack percent")});
    for (size_t i = 0; i < intervals_.size(); ++i) {
        const IntervalState& state = intervals_[i];
        for (const auto& s : state.selected) {
            const HotspotKey& key = functions_[s.function].key;
            const double key_share = rounded_share(s.count, state.total);
            // The interval, share and count repeat on the row of each stack, and the sheet writer
            // merges them. The last cell is the stack's part of the function's count in this
            // interval: 10 of 40 gives 0.25.
            for (const auto& [stack, count] : s.stacks) {
                tables.callstack_table.push_back({interval_value(i), time_text(i), key_share, key.label(),
                                                  key.function_type, s.count, stack_text(stack),
                                                  rounded_share(count, s.count)});
                // Added together with its row, so that key k belongs to data row k.
                tables.callstack_keys.push_back(key);
            }
        }
    }
    return tables;
}

std::vector<HotspotSummaryEntry> HotspotProcessor::process_summary_excel() const {
    std::vector<HotspotSummaryEntry> summary;
    if (grand_total_ <= 0) return summary;
    for (uint32_t id : top_ids()) {
        const FunctionState& f = functions_[id];
        HotspotSummaryEntry entry;
        entry.key = f.key;
        // Not rounded, unlike the shares of the timeline; rounding is left to the cell's format.
        entry.share = share(f.total, grand_total_);
        entry.count = f.total;
        for (const auto& [stack, count] : f.stacks) {
            entry.stack_texts.push_back(stack_text(stack));
            entry.stack_counts.push_back(count);
        }
        summary.push_back(std::move(entry));
    }
    return summary;
}

HotspotExcelData HotspotProcessor::process2excel(const std::vector<double>& intervals,
                                                 const std::vector<std::string>& times) const {
    HotspotExcelData data;
    // Both parts stay unset here, which differs from a timeline that is present but has no
    // function columns.
    if (grand_total_ <= 0) return data;
    data.timeline = process_timeline_excel(intervals, times);
    data.summary = process_summary_excel();
    data.unit = unit_;
    return data;
}

HotspotFunctionCounts HotspotProcessor::diff_interface() const {
    HotspotFunctionCounts out;
    std::unordered_map<std::string, size_t> index;
    for (const auto& f : functions_) {
        // Joins by label, which leaves out the type: 30 on-CPU and 20 off-CPU of the same function
        // and module become one entry of 50.
        auto [it, added] = index.emplace(f.key.label(), out.counts.size());
        if (added) out.counts.emplace_back(f.key.label(), 0);
        out.counts[it->second].second += f.total;
    }
    out.total = grand_total_;
    return out;
}

void print_hotspot_report(const ResultDocument& document) {
    const CommandOptions options(document);
    const std::optional<HotspotSeries> series = HotSpotProcessor::process_hotspot_data(document, options);
    if (!series) return;
    HotspotProcessor processor(series->records);
    // Set before printing, because the listing heads its count column with the unit.
    processor.set_unit(series->unit);
    processor.print_summary_report(options);
}

}  // namespace ostprof::report
