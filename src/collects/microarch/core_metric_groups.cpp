/*
 * Builds the event lists of four metric groups and turns the counts of one interval into a table
 * for each. A group's constructor fills two lists, the events to be counted and the columns to be
 * shown, which may differ. One shared routine then looks up each column's event in the counts and
 * writes either one row of sums or one row per core. The processor model decides which events the
 * top-down and memory groups ask for.
 */
#include "collects/microarch/core_metric_groups.h"

#include <algorithm>

#include "utils/define_constant.h"
#include "utils/exceptions.h"

namespace ostprof::microarch {

namespace {

using CE = CollectEvents;
using DN = DataNameConstants;

// Without its top-down events the collector cannot be built (the board has
// none): the message is the one line the run says about it.
std::string model_event(const CE::ModelEvents& events, CPUType cpu_type) {
    auto event = CE::for_model(events, static_cast<int>(cpu_type));
    if (!event) {
        throw OstprofError("Microarchitecture metrics are not collected: the processor model " +
                           CPUModel::cpu_type_string_to_show(CPUModel::cpu_type_to_string(cpu_type)) +
                           " has no top-down events (with micro.topdown_enabled: false the other groups are "
                           "collected).");
    }
    return *event;
}

// Resource stalls ("r7000") are counted on OstrelT5 only: OstrelT5B and
// OstrelT5G have no such event, and the other models leave it out.
bool counts_resource_stalls(CPUType cpu_type) { return cpu_type == CPUType::OstrelT5; }

// For groups whose column titles are the event names themselves; the columns keep the order of the
// events.
std::vector<CoreMetricGroupManager::Column> same_titles(const std::vector<std::string>& events) {
    std::vector<CoreMetricGroupManager::Column> columns;
    columns.reserve(events.size());
    for (const auto& e : events) columns.push_back({e, e});
    return columns;
}

}  // namespace

// Works in two passes: each column's event is looked up once, then the rows are filled by column
// index, so the cells line up with the header. The map lookup is thus not repeated for every core.
Table CoreMetricGroupManager::compute_metric(double time_stamp, const ScaledCounts& counts) const {
    Table table;
    Row header;
    header.reserve(columns_.size() + 2);
    header.emplace_back(DN::TIME);
    if (!follows_process_) header.emplace_back(DN::CPU);
    for (const auto& column : columns_) header.emplace_back(column.title);
    table.push_back(std::move(header));

    // Per column: its counts (null when no record named the event) and
    // whether the machine could not count it at all.
    std::vector<const std::vector<int64_t>*> sources;
    std::vector<char> missing;
    sources.reserve(columns_.size());
    missing.reserve(columns_.size());
    for (const auto& column : columns_) {
        // The pointers lead into counts, which is const here and outlives the rows being built, so
        // they stay valid throughout.
        sources.push_back(counts.find(column.event));
        missing.push_back(unavailable(column.event) ? 1 : 0);
    }

    if (follows_process_) {
        Row row;
        row.reserve(columns_.size() + 1);
        row.emplace_back(time_stamp);
        for (size_t c = 0; c < columns_.size(); ++c) {
            // Tested before the counts: an event marked unavailable gives a null cell even if a
            // record named it. An event that is merely without records gives 0 instead.
            if (missing[c] != 0) {
                row.emplace_back(Absent{});
                continue;
            }
            int64_t sum = 0;
            if (sources[c] != nullptr) {
                // Adds up whatever the event has: counts of 5 and 7 become one cell of 12.
                for (int64_t v : *sources[c]) sum += v;
            }
            row.emplace_back(sum);
        }
        table.push_back(std::move(row));
        return table;
    }

    // The first non-empty list sets the number of rows for all columns. With a first list of 4 and
    // another of 2, the second column shows 0 for cpu2 and cpu3; entries beyond the row count are
    // not shown. If every list is empty, the table is the header alone.
    const size_t cores = counts.first_nonempty_length();
    table.reserve(cores + 1);
    for (size_t i = 0; i < cores; ++i) {
        Row row;
        row.reserve(columns_.size() + 2);
        row.emplace_back(time_stamp);
        // The label is the position in the list, not a core number taken from the record, so it
        // relies on the counts being in ascending core order without gaps.
        row.emplace_back("cpu" + std::to_string(i));
        for (size_t c = 0; c < columns_.size(); ++c) {
            if (missing[c] != 0) {
                row.emplace_back(Absent{});
            } else if (sources[c] != nullptr && i < sources[c]->size()) {
                row.emplace_back((*sources[c])[i]);
            } else {
                row.emplace_back(int64_t{0});
            }
        }
        table.push_back(std::move(row));
    }
    return table;
}

TopDownMetricManager::TopDownMetricManager(CPUType cpu_type, bool follows_process)
    : CoreMetricGroupManager(cpu_type, follows_process) {
    // In a constructor a virtual call runs this class's own version, so each group has to make the
    // call itself. The base part is already built, so cpu_type_ can be used.
    generate_events();
}

const std::string& TopDownMetricManager::name() const { return DN::TOPDOWN; }

void TopDownMetricManager::generate_events() {
    events_ = {CE::CPU_CYCLES,
               CE::INST_RETIRED,
               model_event(CE::FETCH_BUBBLE, cpu_type_),
               CE::INST_SPEC,
               model_event(CE::FETCH_BUBBLE_EQ_6, cpu_type_),
               model_event(CE::ROB_FLUSH, cpu_type_),
               CE::EXEC_STALL_CYCLE,
               model_event(CE::MEMSTALL_ANYLOAD, cpu_type_),
               model_event(CE::MEMSTALL_STORE, cpu_type_),
               CE::BR_MIS_PRED};
    // Has to come before the columns are made from events_, or the event would be counted without
    // being shown.
    if (counts_resource_stalls(cpu_type_)) events_.push_back(CE::RESOURCE_BOUND);
    columns_ = same_titles(events_);
}

MemoryMetricManager::MemoryMetricManager(CPUType cpu_type, bool follows_process)
    : CoreMetricGroupManager(cpu_type, follows_process) {
    generate_events();
}

const std::string& MemoryMetricManager::name() const { return DN::COMMON_MICROARCH; }

void MemoryMetricManager::generate_events() {
    events_ = {CE::INSTRUCTIONS,     CE::L1D_CACHE_REFILL, CE::L2I_CACHE_REFILL,
               CE::L2D_CACHE_REFILL, CE::CACHE_MISSES,     CE::BRANCH_MISSES,
               CE::DTLB_LOAD_MISSES, CE::ITLB_LOAD_MISSES, CE::L1I_CACHE_REFILL};
    // Instruction-cache refills caused by prefetch, which the report takes
    // off the refills on this model.
    if (cpu_type_ == CPUType::OstrelT5B) events_.push_back(CE::L1I_CACHE_PFETCH_REFILL);
    // The cycles are a column but not in events_, so this group does not ask for them. The cell is
    // filled from the interval's counts if they hold that event, and otherwise shows 0, or null
    // when it is unavailable. The nine common events thus make ten columns.
    columns_ = {{CE::CPU_CYCLES, CE::CPU_CYCLES}};
    for (const auto& column : same_titles(events_)) columns_.push_back(column);
}

OSMetricManager::OSMetricManager(CPUType cpu_type, bool follows_process)
    : CoreMetricGroupManager(cpu_type, follows_process) {
    generate_events();
}

const std::string& OSMetricManager::name() const { return DN::OS_METRICS; }

void OSMetricManager::generate_events() {
    // None of these depends on the processor model, so cpu_type_ is not consulted.
    events_ = {CE::CONTEXT_SWITCHES, CE::MIGRATIONS, CE::PAGE_FAULTS};
    columns_ = same_titles(events_);
}

InstructionMetricManager::InstructionMetricManager(CPUType cpu_type, bool follows_process)
    : CoreMetricGroupManager(cpu_type, follows_process) {
    generate_events();
}

const std::string& InstructionMetricManager::name() const { return DN::INSTRUCTION; }

void InstructionMetricManager::generate_events() {
    // Here the columns come first, because the titles differ from the event names; the events are
    // then taken from them, which keeps both lists in the same order.
    columns_ = {{CE::INST_SPEC, DN::INST_SPEC},         {CE::INST_RETIRED, DN::INST_RETIRED},
                {CE::LD_SPEC, DN::LD_SPEC},             {CE::ST_SPEC, DN::ST_SPEC},
                {CE::LDST_SPEC, DN::LDST_SPEC},         {CE::DP_SPEC, DN::DP_SPEC},
                {CE::ASE_SPEC, DN::ASE_SPEC},           {CE::VFP_SPEC, DN::VFP_SPEC},
                {CE::CRYPTO_SPEC, DN::CRYPTO_SPEC},     {CE::BR_IMMED_SPEC, DN::BR_IMMED_SPEC},
                {CE::BR_RETURN_SPEC, DN::BR_RETURN_SPEC}, {CE::BR_INDIRECT_SPEC, DN::BR_INDIRECT_SPEC},
                {CE::ISB_SPEC, DN::ISB_SPEC},           {CE::DSB_SPEC, DN::DSB_SPEC},
                {CE::DMB_SPEC, DN::DMB_SPEC}};
    // The loop appends, so without this a second call would list every event twice.
    events_.clear();
    for (const auto& column : columns_) events_.push_back(column.event);
}

}  // namespace ostprof::microarch
