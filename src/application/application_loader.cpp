/*
 * Loads the log rows of one application, or of the general template, into an ApplicationData and
 * writes that out as the service JSON. load_application_data picks a parser from the type and gets
 * rows already grouped by cut time keys, while template files bypass the parsers and keep their
 * keys as read. Both kinds carry the interval's decimals, and write_json passes each table through
 * write_grouped, which cuts and joins the keys again while streaming. The cut keys are string
 * views backed by a TextArena, so an arena has to live as long as the keys taken from it.
 */
#include "application/application_loader.h"

#include <memory>
#include <sstream>
#include <unordered_map>

#include "application/application_parsers.h"
#include "utils/json_io.h"
#include "utils/logger.h"
#include "utils/public_method.h"

namespace ostprof::application {

namespace {

const Logger& application_loader_logger() { return get_logger("application.loader"); }

// Only the MySQL parser takes the log offset. TEMPLATE has no parser and yields null, so a caller
// has to handle that type first or check the result.
std::unique_ptr<ApplicationParser> parser_for(SupportedApplication type, int log_utc_offset_seconds) {
    switch (type) {
        case SupportedApplication::MYSQL: return std::make_unique<MySqlParser>(log_utc_offset_seconds);
        case SupportedApplication::REDIS: return std::make_unique<RedisParser>();
        case SupportedApplication::KAFKA: return std::make_unique<KafkaParser>();
        case SupportedApplication::FLINK: return std::make_unique<FlinkParser>();
        case SupportedApplication::SPARK: return std::make_unique<SparkParser>();
        case SupportedApplication::OPEN_MERROW: return std::make_unique<OpenMerrowParser>();
        case SupportedApplication::TEMPLATE: break;
    }
    return nullptr;
}

}  // namespace

namespace {

// Rows of `data` grouped under their keys cut to `decimals`, cut keys in
// order of first appearance, rows in their order: {"key": [[cells], ...]}.
// Written from the rows themselves, nothing copied.
template <typename Key, typename RowT, typename WriteRow>
void write_grouped(JsonTextWriter& w, const std::vector<std::pair<Key, std::vector<RowT>>>& data, int decimals,
                   WriteRow&& write_row) {
    // Holds text for the cut keys. The views in `last`, `open`, `order` and `groups` may point
    // into it, so it is declared before them and outlives them.
    TextArena arena;
    // Keys in time order (as logs mostly are) are grouped as they come.
    bool ordered = true;
    std::string_view last;
    for (size_t i = 0; i < data.size() && ordered; ++i) {
        const std::string_view cut = cut_time_key(data[i].first, decimals, arena);
        // Equal cut keys are sure to be neighbours only if the keys never step back. One smaller
        // key ends this scan and sends the whole table to the slower path below.
        ordered = i == 0 || last <= cut;
        last = cut;
    }
    if (ordered) {
        w.begin_object();
        std::string_view open;
        for (size_t i = 0; i < data.size(); ++i) {
            const std::string_view cut = cut_time_key(data[i].first, decimals, arena);
            // A new array opens only when the cut key changes. With 0 decimals, keys ending in
            // 00.100, 00.900 and 01.000 give two arrays, the first holding the rows of two
            // entries.
            if (i == 0 || cut != open) {
                if (i > 0) w.end_array();
                w.key(cut);
                w.begin_array();
                open = cut;
            }
            for (const RowT& row : data[i].second) write_row(row);
        }
        // The loop closes an array only when the next one opens, so the last is closed here. Empty
        // data opened none and gives an empty object.
        if (!data.empty()) w.end_array();
        w.end_object();
        return;
    }
    // Out of order, a key may return after others, and writing it twice would repeat a JSON
    // member. Entry numbers are collected per key first: cut keys A, B, A give the order A, B with
    // A holding entries 0 and 2.
    std::vector<std::string_view> order;
    std::unordered_map<std::string_view, std::vector<size_t>> groups;
    for (size_t i = 0; i < data.size(); ++i) {
        const std::string_view cut = cut_time_key(data[i].first, decimals, arena);
        auto [it, inserted] = groups.try_emplace(cut);
        if (inserted) order.push_back(cut);
        it->second.push_back(i);
    }
    w.begin_object();
    for (std::string_view key : order) {
        w.key(key);
        w.begin_array();
        for (size_t i : groups[key]) {
            for (const RowT& row : data[i].second) write_row(row);
        }
        w.end_array();
    }
    w.end_object();
}

void write_texts(JsonTextWriter& w, const std::vector<std::string>& texts) {
    w.begin_array();
    for (const std::string& text : texts) w.string(text);
    w.end_array();
}

}  // namespace

void ApplicationData::write_json(std::ostream& out, const WriteCheckpoint& checkpoint) const {
    JsonTextWriter w(out, 4, checkpoint);
    w.begin_object();
    for (const auto& [key, log] : logs) {
        w.key(key);
        w.begin_object();
        w.key("header");
        write_texts(w, log.header);
        w.key("data");
        // write_grouped opens and closes the "data" object itself, so the callback writes just one
        // row as an array of strings.
        write_grouped(w, log.data, decimals, [&](const TextRow& row) {
            w.begin_array();
            for (std::string_view cell : row) w.string(cell);
            w.end_array();
        });
        w.key("log_level");
        write_texts(w, log.log_level);
        w.end_object();
    }
    // Templates go into the same top-level object as the logs, with the file stem as key.
    for (const auto& [stem, result] : templates) {
        w.key(stem);
        w.begin_object();
        for (const auto& [name, part] : result.get_items()) {
            w.key(name);
            w.begin_object();
            w.key("headers");
            write_texts(w, part->headers);
            w.key("types");
            write_texts(w, part->types);
            w.key("data");
            write_grouped(w, part->data, decimals, [&](const Row& row) {
                w.begin_array();
                // Template cells are typed values: a KPI number was stored as a double, while an
                // empty KPI cell is an empty string.
                for (const Value& cell : row) w.value(cell);
                w.end_array();
            });
            w.end_object();
        }
        w.end_object();
    }
    w.end_object();
    w.flush();
}

// Renders the full text in memory and parses it back, so the tree has the same shape as the
// written file. For a large log this holds both text and tree at once.
Json ApplicationData::to_json() const {
    std::ostringstream out;
    write_json(out);
    return parse_json(out.str());
}

void application_partition_by_intervals(ParsedLogs& logs, int decimals) {
    // Keys are parsed with three decimals; three keeps them as they are.
    if (decimals == 3) return;
    for (auto& [key, log] : logs) {
        // One arena per log, handed to `log.owners` at the end because the cut keys can point into
        // it after this loop.
        auto arena = std::make_shared<TextArena>();
        TimeKeyedRows grouped;
        std::unordered_map<std::string_view, size_t> index;
        for (auto& [time, rows] : log.data) {
            const std::string_view truncated = cut_time_key(time, decimals, *arena);
            // Keys come mostly in order: the last group is the likely one.
            if (!grouped.empty() && grouped.back().first == truncated) {
                auto& last = grouped.back().second;
                last.insert(last.end(), rows.begin(), rows.end());
                continue;
            }
            // The size before the append is the position the new group will get. For a known key
            // try_emplace leaves the stored position alone.
            auto [it, inserted] = index.try_emplace(truncated, grouped.size());
            if (inserted) {
                grouped.emplace_back(truncated, std::move(rows));
                continue;
            }
            // The key was seen earlier but is not the last group. With 0 decimals, seconds 01.2,
            // 02.0, 01.7 put the third entry's rows into group 0, behind those of 01.2.
            auto& target = grouped[it->second].second;
            target.insert(target.end(), rows.begin(), rows.end());
        }
        log.data = std::move(grouped);
        log.owners.push_back(std::move(arena));
    }
}

ApplicationData load_application_data(std::optional<SupportedApplication> application_type,
                                      const std::vector<std::string>& log_paths, double interval,
                                      int log_utc_offset_seconds) {
    ApplicationData data;
    if (!application_type) {
        application_loader_logger().debug("Function unavailable.");
        return data;
    }
    data.type = application_type;
    data.decimals = interval_decimals(interval);
    // Taken before parser_for, which has no parser for this type. The keys stay uncut here, and
    // write_json cuts them by `decimals`, which is already set.
    if (*application_type == SupportedApplication::TEMPLATE) {
        data.templates = template_get_all(log_paths);
        return data;
    }
    std::unique_ptr<ApplicationParser> parser = parser_for(*application_type, log_utc_offset_seconds);
    if (!parser) {
        application_loader_logger().debug("Function unavailable.");
        return data;
    }
    // Grouped by keys of the interval's decimals; every row keeps its own
    // full time for the report's alignment.
    data.logs = parser->get_all(log_paths).convert2dict(data.decimals);
    // Set for parsed logs only; the template branch returns earlier and leaves it false.
    data.rows_carry_time = true;
    return data;
}

}  // namespace ostprof::application
