/*
 * Answers questions about a result document by searching its vectors on each call; nothing is
 * cached, so results follow later changes to the data. Categories and tables are found by exact
 * name in a linear search. The list in category_names also labels the four slots that
 * make_categories fills, so name lookups and file order rest on one list.
 */
#include "report/result_document.h"

#include <algorithm>

#include "utils/define_constant.h"

namespace ostprof {

bool ResultTable::is_per_cpu() const {
    return std::find(header.begin(), header.end(), DataNameConstants::CPU) != header.end();
}

size_t ResultTable::rows_per_timestamp() const {
    // Header-only timestamps are skipped, so row counts of 0, 8, 8 give 8; a table without rows
    // gives 0.
    for (const auto& entry : data) {
        if (!entry.rows.empty()) return entry.rows.size();
    }
    return 0;
}

size_t ResultTable::non_empty_timestamps() const {
    return static_cast<size_t>(
        std::count_if(data.begin(), data.end(), [](const TimestampRows& entry) { return !entry.rows.empty(); }));
}

const ResultTable* ResultCategory::find(std::string_view table) const {
    for (const auto& t : tables) {
        if (t.name == table) return &t;
    }
    return nullptr;
}

const std::array<std::string, 4>& ResultDocument::category_names() {
    static const std::array<std::string, 4> names = {
        DataNameConstants::CPU_METRICS, DataNameConstants::MEMORY_ACCESS_METRICS, DataNameConstants::IO_METRICS,
        DataNameConstants::NET_METRICS};
    return names;
}

std::array<ResultCategory, 4> ResultDocument::make_categories() {
    std::array<ResultCategory, 4> categories;
    for (size_t i = 0; i < categories.size(); ++i) categories[i].name = category_names()[i];
    return categories;
}

const ResultCategory& ResultDocument::category(std::string_view name) const {
    // Static because a reference is returned: the shared empty category outlives the call.
    static const ResultCategory empty;
    for (const auto& c : categories) {
        if (c.name == name) return c;
    }
    return empty;
}

ResultCategory* ResultDocument::find_category(std::string_view name) {
    for (auto& c : categories) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

bool ResultDocument::has_tables() const {
    return std::any_of(categories.begin(), categories.end(), [](const ResultCategory& c) { return !c.tables.empty(); });
}

}  // namespace ostprof
