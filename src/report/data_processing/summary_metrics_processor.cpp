#include "report/data_processing/summary_metrics_processor.h"

#include <nlohmann/json.hpp>

#include <set>

#include "utils/define_constant.h"
#include "utils/logger.h"

namespace ostprof::report {

namespace {

const Logger& logger() { return get_logger("report.summary"); }

}  // namespace

TitleScope command_scope(const json& result) {
    TitleScope scope;
    std::vector<std::string> words;
    if (result.is_object()) {
        auto it = result.find(DataNameConstants::COMMAND);
        if (it != result.end() && it->is_array()) {
            for (const auto& word : *it) words.push_back(word.is_string() ? word.get<std::string>() : word.dump());
        }
    }
    if (words.empty()) {
        get_logger("utils.public_method").warning("Failed to obtain the command.");
        return scope;
    }
    bool pid = false;
    for (const auto& word : words) {
        if (word == "-p" || word == "--pid") pid = true;
    }
    static const std::set<std::string> with_value = {"-c",       "-d",         "-l",         "-o",
                                                     "-i",       "-p",         "--pid",      "--config",
                                                     "--output", "--duration", "--interval", "--log-level"};
    for (size_t i = 1; i < words.size(); ++i) {
        if (with_value.count(words[i])) {
            ++i;
            continue;
        }
        for (size_t k = i; k < words.size(); ++k) {
            if (k > i) scope.launch_app += ' ';
            scope.launch_app += words[k];
        }
        break;
    }
    scope.is_sys_collect = !pid && scope.launch_app.empty();
    return scope;
}

SummaryMetricsProcessor::SummaryMetricsProcessor(const json& result, CpuTypeResolver resolver)
    : result_(result), resolver_(std::move(resolver)), scope_(command_scope(result)) {}

SummaryResult SummaryMetricsProcessor::processing_summary_data() const {
    logger().debug("Enter the statistics data processing logic.");
    SummaryResult summary;
    summary.emplace_back(DataNameConstants::CPU_METRICS, CPUSummaryMetricsProcessor(result_, resolver_).process_data());
    summary.emplace_back(DataNameConstants::MEMORY_ACCESS_METRICS, MemorySummaryMetricsProcessor(result_).process_data());
    summary.emplace_back(DataNameConstants::IO_METRICS,
                         IOSummaryMetricsProcessor(result_, scope_.is_sys_collect).process_data());
    summary.emplace_back(DataNameConstants::NET_METRICS, NetSummaryMetricsProcessor(result_).process_data());
    logger().debug("Leave the statistics data processing logic.");
    return summary;
}

}  // namespace ostprof::report
