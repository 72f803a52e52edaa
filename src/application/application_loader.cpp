#include "application/application_loader.h"

#include <memory>
#include <unordered_map>

#include "application/application_parsers.h"
#include "utils/json_io.h"
#include "utils/logger.h"
#include "utils/public_method.h"

namespace ostprof::application {

namespace {

const Logger& logger() { return get_logger("application.loader"); }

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

Json text_rows_json(const std::vector<TextRow>& rows) {
    Json out = Json::array();
    for (const TextRow& row : rows) {
        Json cells = Json::array();
        for (std::string_view value : row) cells.push_back(std::string(value));
        out.push_back(std::move(cells));
    }
    return out;
}

// `key` with `decimals` digits: a prefix of it when it has that many or
// more, else a padded copy kept in `arena`.
std::string_view cut_time_key(std::string_view key, int decimals, TextArena& arena) {
    const size_t point = key.find('.');
    if (decimals == 0) return key.substr(0, point);
    const auto wanted = static_cast<size_t>(decimals);
    if (point != std::string_view::npos && key.size() - point - 1 >= wanted) return key.substr(0, point + 1 + wanted);
    return arena.keep(truncate_time_key(key, decimals));
}

Json value_rows_json(const std::vector<Row>& rows) {
    Json out = Json::array();
    for (const Row& row : rows) {
        Json cells = Json::array();
        for (const Value& value : row) cells.push_back(to_json(value));
        out.push_back(std::move(cells));
    }
    return out;
}

}  // namespace

Json ApplicationData::to_json() const {
    Json out = Json::object();
    for (const auto& [key, log] : logs) {
        // The service file groups the rows by keys of the interval's decimals.
        ParsedLogs grouped{{key, ParsedLog{log.header, log.data, log.log_level, {}}}};
        application_partition_by_intervals(grouped, decimals);
        Json data = Json::object();
        for (const auto& [time, rows] : grouped.front().second.data) data[std::string(time)] = text_rows_json(rows);
        out[key] = Json{{"header", log.header}, {"data", std::move(data)}, {"log_level", log.log_level}};
    }
    TemplateResults grouped = templates;
    template_partition_by_intervals(grouped, decimals);
    for (const auto& [stem, result] : grouped) {
        Json parts = Json::object();
        for (const auto& [name, part] : result.get_items()) {
            Json data = Json::object();
            for (const auto& [time, rows] : part->data) data[time] = value_rows_json(rows);
            parts[name] = Json{{"headers", part->headers}, {"types", part->types}, {"data", std::move(data)}};
        }
        out[stem] = std::move(parts);
    }
    return out;
}

void application_partition_by_intervals(ParsedLogs& logs, int decimals) {
    // Keys are parsed with three decimals; three keeps them as they are.
    if (decimals == 3) return;
    for (auto& [key, log] : logs) {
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
            auto [it, inserted] = index.try_emplace(truncated, grouped.size());
            if (inserted) {
                grouped.emplace_back(truncated, std::move(rows));
                continue;
            }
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
        logger().debug("Function unavailable.");
        return data;
    }
    data.type = application_type;
    data.decimals = interval_decimals(interval);
    if (*application_type == SupportedApplication::TEMPLATE) {
        data.templates = template_get_all(log_paths);
        return data;
    }
    std::unique_ptr<ApplicationParser> parser = parser_for(*application_type, log_utc_offset_seconds);
    if (!parser) {
        logger().debug("Function unavailable.");
        return data;
    }
    data.logs = parser->get_all(log_paths).convert2dict();
    return data;
}

}  // namespace ostprof::application
