/*
 * Gathers the tables of successive samples into one timeline per table and then hands them to a
 * result document. add() passes micro and macro tables through merge(), which starts a table or
 * files its rows under the sample's key; one set of used keys serves both kinds and the hotspot
 * records. regroup_into() comes last, since it moves the gathered tables out and resets the
 * builder. Time is kept beside the rows, so the first column of incoming tables is cut off.
 */
#include "collects/document_builder.h"

#include <utility>

#include "utils/define_constant.h"

namespace ostprof {

namespace {

// A table without rows, or with an empty first row, gives an empty header; the early return also
// keeps the unsigned size minus one from wrapping round.
std::vector<std::string> header_without_time(const Table& table) {
    std::vector<std::string> header;
    if (table.empty() || table.front().empty()) return header;
    header.reserve(table.front().size() - 1);
    for (size_t i = 1; i < table.front().size(); ++i) header.push_back(table.front()[i].to_text());
    return header;
}

}  // namespace

std::vector<Row> rows_without_time(Table&& table) {
    std::vector<Row> rows;
    // Three rows, the first being the header, reserve two places; an empty table reserves none
    // instead of wrapping round.
    rows.reserve(table.size() > 0 ? table.size() - 1 : 0);
    for (size_t r = 1; r < table.size(); ++r) {
        Row row = std::move(table[r]);
        if (!row.empty()) row.erase(row.begin());
        rows.push_back(std::move(row));
    }
    return rows;
}

// The pointer leads into the tables vector, so it holds only until the next push_back there.
ResultTable* ResultDocumentBuilder::Indicator::find(const std::string& name) {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &tables[it->second];
}

void ResultDocumentBuilder::merge(Indicator& indicator, const std::string& name, Table&& table,
                                  const std::string& key, double time, bool new_key) {
    if (table.empty()) return;
    ResultTable* existing = indicator.find(name);
    if (existing == nullptr) {
        ResultTable added;
        added.name = name;
        added.header = header_without_time(table);
        added.data.reserve(expected_timestamps_);
        added.data.push_back(TimestampRows{key, time, rows_without_time(std::move(table))});
        // The size before the push is the position the new table is about to take.
        indicator.index.emplace(name, indicator.tables.size());
        indicator.tables.push_back(std::move(added));
        return;
    }
    // A timestamp seen for the first time is new to every table, so its rows
    // are appended without searching the table's timestamps.
    if (!new_key) {
        for (auto& entry : existing->data) {
            if (entry.key == key) {
                entry.rows = rows_without_time(std::move(table));
                return;
            }
        }
    }
    // Also reached for a known key under which this table has no rows yet, as when an earlier call
    // with that key brought only other tables.
    existing->data.push_back(TimestampRows{key, time, rows_without_time(std::move(table))});
}

void ResultDocumentBuilder::add(const std::string& key, double time, TableSet micro, MacroRecord macro,
                                std::optional<HotspotInterval> hotspot) {
    const bool new_key = used_keys_.insert(key).second;
    for (auto& [name, table] : micro) merge(micro_, name, std::move(table), key, time, new_key);
    for (auto& [name, table] : macro) merge(macro_, name, std::move(table), key, time, new_key);
    if (hotspot) {
        if (!new_key) {
            for (auto& record : hotspot_) {
                if (record.key == key) {
                    // Only the entries change; the record keeps its place and the time it was
                    // first added with.
                    record.entries = std::move(*hotspot);
                    return;
                }
            }
        }
        hotspot_.push_back(HotspotRecord{key, time, std::move(*hotspot)});
    }
}
void ResultDocumentBuilder::regroup_into(ResultDocument& document) {
    for (const auto& [category_name, names] : DataNameConstants::CATEGORY_TABLES) {
        ResultCategory* category = document.find_category(category_name);
        if (category == nullptr) continue;
        category->tables.clear();
        for (const auto& name : names) {
            // An OS table wins over a hardware table of the same name.
            ResultTable* table = macro_.find(name);
            if (table == nullptr) table = micro_.find(name);
            if (table != nullptr) category->tables.push_back(std::move(*table));
        }
    }
    document.hotspot = std::move(hotspot_);
    // Fresh indicators drop the moved-from tables, those that lost to a macro table or fit no
    // category, and the name index that pointed at them.
    micro_ = Indicator();
    macro_ = Indicator();
    hotspot_.clear();
    used_keys_.clear();
}

ResultDocument single_interval_document(std::vector<std::string> command, SystemArchitecture architecture,
                                        TableSet tables) {
    ResultDocument document;
    document.command = std::move(command);
    document.system_architecture = std::move(architecture);
    ResultDocumentBuilder builder(1);
    // With all tables passed as micro and no macro set, precedence between the kinds never comes
    // into play.
    builder.add(std::string(), 0.0, std::move(tables), {}, std::nullopt);
    builder.regroup_into(document);
    return document;
}

}  // namespace ostprof
