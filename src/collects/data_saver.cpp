#include "collects/data_saver.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <cstdio>
#include <iostream>

#include "report/data_processing/summary_metrics_processor.h"
#include "report/table_printer.h"
#include "utils/config.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/number_format.h"
#include "utils/process_args.h"
#include "utils/public_method.h"
#include "utils/signal_handle.h"

namespace ostprof {

namespace {

const Logger& logger() { return get_logger("collects.data_saver"); }

using DN = DataNameConstants;

std::optional<double> last_row_time(const Table& table) {
    if (table.size() < 2 || table.back().empty()) return std::nullopt;
    auto t = table.back().front().number();
    if (!t || *t == 0.0) return std::nullopt;
    return t;
}

// "Model name:  X" -> "X": the text between the first and second colon, with
// blanks removed.
std::string lscpu_value(const std::string& line) {
    size_t first = line.find(':');
    if (first == std::string::npos) return {};
    size_t second = line.find(':', first + 1);
    std::string value = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string out;
    for (char c : value) {
        if (c != ' ') out += c;
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

Json table_to_header(const Table& table) {
    Json header = Json::array();
    if (!table.empty()) {
        for (size_t i = 1; i < table.front().size(); ++i) header.push_back(to_json(table.front()[i]));
    }
    return header;
}

// Gives a JSON object room for `count` members. Objects keep their members
// in insertion order in a vector of (const key, value) pairs, which a growth
// copies rather than moves; reserving keeps large values from being copied.
void reserve_members(Json& object, size_t count) {
    if (!object.is_object()) object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    if (members.capacity() < count) members.reserve(count);
}

Json table_rows(const Table& table) {
    // Arrays are sized up front: a long run builds millions of these.
    Json::array_t rows;
    rows.reserve(table.size() > 0 ? table.size() - 1 : 0);
    for (size_t r = 1; r < table.size(); ++r) {
        Json::array_t row;
        row.reserve(table[r].empty() ? 0 : table[r].size() - 1);
        for (size_t i = 1; i < table[r].size(); ++i) row.push_back(to_json(table[r][i]));
        rows.emplace_back(std::move(row));
    }
    return Json(std::move(rows));
}

}  // namespace

const Table* find_table(const TableSet& set, const std::string& name) {
    for (const auto& [n, t] : set) {
        if (n == name) return &t;
    }
    return nullptr;
}

Json running_system_architecture() {
    Json arch = Json::object();
    arch[DN::CPU_TYPE] = CPUModel::cpu_type_to_string(get_cpu_type());
    std::string model_name = DN::NA;
    std::string vendor_id = DN::NA;
    try {
        std::string output = run_lscpu();
        throw_if_save_interrupted();
        std::optional<std::string> model, vendor;
        size_t pos = 0;
        while (pos < output.size()) {
            size_t nl = output.find('\n', pos);
            std::string line = output.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? output.size() : nl + 1;
            if (!model && (starts_with(line, "BIOS Model name:") || starts_with(line, "Model name:"))) {
                model = lscpu_value(line);
            }
            if (!vendor && (starts_with(line, "Vendor ID:") || starts_with(line, "BIOS Vendor ID:"))) {
                vendor = lscpu_value(line);
            }
        }
        model_name = model.value_or("");
        vendor_id = vendor.value_or("");
    } catch (const DataSavingError&) {
        throw;
    } catch (const std::exception& e) {
        logger().warning("Error getting Model Name: {}", e.what());
        logger().warning("Error getting Vendor ID: {}", e.what());
    }
    arch[DN::MODEL_NAME] = model_name;
    arch[DN::VENDOR_ID] = vendor_id;
    arch[DN::HYPTER_THREAD] = is_hyperthreading_enabled();
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    arch[DN::CPU_NUM] = static_cast<int64_t>(cpus > 0 ? cpus : 1);
    return arch;
}

DataSaver::DataSaver(std::optional<std::string> output_file, const CollectConfig* config)
    : DataSaver(std::move(output_file), config, process_arguments()) {}

DataSaver::DataSaver(std::optional<std::string> output_file, const CollectConfig* config,
                     std::vector<std::string> command)
    : system_architecture(running_system_architecture),
      output_(std::move(output_file)),
      config_(config),
      command_(std::move(command)) {}

double DataSaver::get_interval() const {
    if (command_.empty()) return 1.0;
    return read_stored_collect_command(command_).interval.value_or(1.0);
}

int64_t DataSaver::get_duration() const {
    if (command_.empty()) return DataFormatConstants::INT32_MAX_VALUE;
    auto d = read_stored_collect_command(command_).duration;
    return d ? static_cast<int64_t>(*d) : DataFormatConstants::INT32_MAX_VALUE;
}

int64_t DataSaver::get_collect_num() const {
    if (command_.empty()) return DataFormatConstants::INT32_MAX_VALUE;
    double interval = get_interval();
    if (interval <= 0) return DataFormatConstants::INT32_MAX_VALUE;
    return static_cast<int64_t>(std::ceil(static_cast<double>(get_duration()) / interval));
}

std::optional<double> DataSaver::macro_time(const MacroRecord& record) {
    auto it = record.find(DN::SOFT_IRQS);
    if (it == record.end()) return std::nullopt;
    return last_row_time(it->second);
}

void DataSaver::add_run_time_info() {
    document_[DN::COMMAND] = command_;
    document_[DN::SYSTEM_ARCHITECTURE] = system_architecture();
}

DataSaver::Timeline DataSaver::align_timeline(const CollectedList& counting, const MacroList& macro,
                                              const CollectedList& sampling, const CollectedList& spe) const {
    Timeline out;
    // OS samples without a usable time (their soft-interrupt table had no
    // row) take no part in the matching.
    std::vector<std::pair<double, const MacroRecord*>> timed_macro;
    if (counting.empty() && sampling.empty() && spe.empty()) {
        size_t keep = std::min<size_t>(macro.size(), static_cast<size_t>(std::max<int64_t>(get_collect_num(), 0)));
        for (size_t i = 0; i < keep; ++i) {
            if (macro[i].empty()) continue;
            auto t = macro_time(macro[i]);
            if (!t) {
                logger().warning("An OS sample without a usable time was left out of the result.");
                continue;
            }
            out.times.push_back(t);
            out.macro.push_back(&macro[i]);
        }
        return out;
    }
    for (const auto& record : macro) {
        if (record.empty()) continue;
        if (auto t = macro_time(record)) timed_macro.emplace_back(*t, &record);
    }
    const double window = round_half_even(get_interval() * 0.5, 2);
    size_t n = std::max({counting.size(), sampling.size(), spe.size()});
    for (size_t i = 0; i < n; ++i) {
        std::optional<double> t;
        if (i < spe.size() && spe[i].time) {
            t = spe[i].time;
        } else if (i < sampling.size() && sampling[i].time) {
            t = sampling[i].time;
        } else if (i < counting.size() && !counting[i].tables.empty()) {
            t = last_row_time(counting[i].tables.front().second);
        }
        // Entries stay aligned with the timeline: a round without hotspot
        // data keeps its place instead of shifting later rounds' data onto
        // earlier times.
        std::optional<TableSet> micro;
        if (i < counting.size() || i < spe.size()) {
            TableSet united = i < counting.size() ? counting[i].tables : TableSet{};
            if (i < spe.size()) {
                for (const auto& [name, table] : spe[i].tables) {
                    auto it = std::find_if(united.begin(), united.end(), [&](const auto& p) { return p.first == name; });
                    if (it != united.end()) {
                        it->second = table;
                    } else {
                        united.emplace_back(name, table);
                    }
                }
            }
            micro = std::move(united);
        }
        const Json* hotspot = i < sampling.size() && !sampling[i].hotspot.is_null() ? &sampling[i].hotspot : nullptr;
        const MacroRecord* matched = nullptr;
        if (t) {
            for (const auto& [mt, record] : timed_macro) {
                if (round_half_even(std::fabs(mt - *t), 2) <= window) {
                    matched = record;
                    break;
                }
            }
        }
        out.times.push_back(t);
        out.micro.push_back(std::move(micro));
        out.hotspot.push_back(hotspot);
        out.macro.push_back(matched);
    }
    return out;
}

void DataSaver::add_timestamp_data(const TableSet* micro, const MacroRecord* macro, const Json* hotspot,
                                   std::optional<size_t> index) {
    std::string key;
    if (index) {
        std::optional<double> t = *index < times_.size() ? times_[*index] : std::nullopt;
        if (!t || *t == 0.0) {
            logger().error(
                "An error occurred when extracting the timestamp from the data. The data is incorrect and will be "
                "discarded.");
            return;
        }
        key = format_double(*t);
    }
    // A timestamp seen for the first time is new to every table, so its rows
    // are appended without searching the table's timestamps (a linear search
    // per insert made long runs quadratic).
    const bool new_key = used_keys_.insert(key).second;
    auto merge_table = [&](Json& indicator, const std::string& name, const Table& table) {
        if (table.empty()) return;
        auto it = indicator.find(name);
        if (it == indicator.end()) {
            Json obj = Json::object();
            obj[DN::HEADER] = table_to_header(table);
            obj[DN::DATA] = Json::object();
            // Room for every timestamp of the run: growing an object moves
            // its members by copy (their keys are const), which would copy
            // all earlier rows again at each growth.
            reserve_members(obj[DN::DATA], times_.size());
            obj[DN::DATA][key] = table_rows(table);
            reserve_members(indicator, indicator.size() + 16);
            indicator[name] = std::move(obj);
        } else if (new_key) {
            auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(
                (*it)[DN::DATA].get_ref<Json::object_t&>());
            entries.emplace_back(key, table_rows(table));
        } else {
            (*it)[DN::DATA][key] = table_rows(table);
        }
    };
    if (micro != nullptr) {
        Json& indicator = document_[DN::MICRO_INDICATOR];
        if (indicator.is_null()) indicator = Json::object();
        for (const auto& [name, table] : *micro) merge_table(indicator, name, table);
    }
    if (macro != nullptr) {
        Json& indicator = document_[DN::MACRO_INDICATOR];
        if (indicator.is_null()) indicator = Json::object();
        for (const auto& [name, table] : *macro) merge_table(indicator, name, table);
    }
    if (hotspot != nullptr && hotspot->is_object()) {
        Json& indicator = document_[DN::HOTSPOT];
        if (indicator.is_null()) indicator = Json::object();
        for (auto it = hotspot->begin(); it != hotspot->end(); ++it) {
            Json& entry = indicator[it.key()];
            if (entry.is_null()) entry = Json::object();
            entry[key] = it.value();
        }
    }
}

void DataSaver::category_adjustment() {
    Json micro = Json::object();
    Json macro = Json::object();
    Json hotspot = Json::object();
    if (auto it = document_.find(DN::MICRO_INDICATOR); it != document_.end()) {
        micro = std::move(*it);
        document_.erase(DN::MICRO_INDICATOR);
    }
    if (auto it = document_.find(DN::MACRO_INDICATOR); it != document_.end()) {
        macro = std::move(*it);
        document_.erase(DN::MACRO_INDICATOR);
    }
    if (auto it = document_.find(DN::HOTSPOT); it != document_.end()) {
        hotspot = std::move(*it);
        document_.erase(DN::HOTSPOT);
    }
    reserve_members(document_, document_.size() + DN::CATEGORY_TABLES.size() + 1);
    for (const auto& [category, tables] : DN::CATEGORY_TABLES) {
        Json group = Json::object();
        reserve_members(group, tables.size());
        for (const auto& name : tables) {
            if (auto m = macro.find(name); m != macro.end()) {
                group[name] = std::move(*m);
            } else if (auto u = micro.find(name); u != micro.end()) {
                group[name] = std::move(*u);
            }
        }
        document_[category] = std::move(group);
    }
    document_[DN::HOTSPOT] = hotspot.is_object() ? std::move(hotspot) : Json::object();
}

void DataSaver::data_report() {
    report::SummaryMetricsProcessor processor(document_);
    report::SummaryResult statistics = processor.processing_summary_data();
    bool empty = true;
    for (const auto& [category, groups] : statistics) {
        if (!groups.empty()) empty = false;
    }
    if (empty) {
        logger().error("The statistics data is empty. The command line does not print data.");
        return;
    }
    if (!report_notice_.empty()) std::printf("%s\n", report_notice_.c_str());
    report::LogPrinter(statistics).generate_report(processor.command_options());
}

std::optional<std::string> DataSaver::save(const CollectedList& counting, const MacroList& macro,
                                           const CollectedList& sampling, const CollectedList& spe) {
    std::printf("Starting processing and printing data. You can press Ctrl+C to stop and all result will not be saved.\n");
    std::fflush(stdout);
    add_run_time_info();
    throw_if_save_interrupted();
    Timeline timeline = align_timeline(counting, macro, sampling, spe);
    times_ = timeline.times;
    size_t n = std::max({timeline.micro.size(), timeline.macro.size(), timeline.hotspot.size()});
    for (size_t k = 0; k < n; ++k) {
        const TableSet* micro = k < timeline.micro.size() && timeline.micro[k] ? &*timeline.micro[k] : nullptr;
        const MacroRecord* mac = k < timeline.macro.size() ? timeline.macro[k] : nullptr;
        const Json* hot = k < timeline.hotspot.size() ? timeline.hotspot[k] : nullptr;
        add_timestamp_data(micro, mac, hot, k);
        throw_if_save_interrupted();
    }
    category_adjustment();
    throw_if_save_interrupted();
    data_report();
    throw_if_save_interrupted();
    std::printf("Starting to save data. You can press Ctrl+C to stop and all result will not be saved.\n");
    std::fflush(stdout);
    return PublicMethod::save_to_json(output_, document_, "report", [] { throw_if_save_interrupted(); });
}

void DataSaver::save_pa_interval_json(double timestamp) {
    if (config_ == nullptr || !config_->pa_topology.save_pa_interval_data) return;
    report::SummaryResult statistics;
    try {
        statistics = report::SummaryMetricsProcessor(document_).processing_summary_data();
    } catch (const std::exception& e) {
        print_exception_warning(logger(), e);
    }
    const Table* pa = nullptr;
    for (const auto& [category, groups] : statistics) {
        for (const auto& [name, table] : groups) {
            if (name == DN::PA && pa == nullptr) pa = &table;
        }
    }
    std::map<std::string, const Topology*> topology;
    for (const auto& t : config_->pa_topology.topology) topology.emplace(t.device, &t);
    auto field_of = [](const Topology& t, const std::string& field) -> const std::string& {
        static const std::string empty;
        if (field == DN::IN_LINK0) return t.in_link0;
        if (field == DN::IN_LINK1) return t.in_link1;
        if (field == DN::IN_LINK2) return t.in_link2;
        if (field == DN::IN_LINK3) return t.in_link3;
        if (field == DN::OUT_LINK0) return t.out_link0;
        if (field == DN::OUT_LINK1) return t.out_link1;
        if (field == DN::OUT_LINK2) return t.out_link2;
        if (field == DN::OUT_LINK3) return t.out_link3;
        return empty;
    };
    Json data_list = Json::array();
    if (pa != nullptr && !pa->empty()) {
        const Row& header = pa->front();
        for (size_t r = 1; r < pa->size(); ++r) {
            const Row& row = (*pa)[r];
            std::string device;
            for (size_t c = 0; c < header.size() && c < row.size(); ++c) {
                if (header[c].to_text() == DN::PA_DEVICE) {
                    std::string cell = row[c].to_text();
                    size_t blank = cell.find_last_of(' ');
                    device = blank == std::string::npos ? cell : cell.substr(blank + 1);
                }
            }
            auto topo = topology.find(device);
            if (topo == topology.end()) continue;
            for (size_t c = 0; c < header.size() && c < row.size(); ++c) {
                std::string column = header[c].to_text();
                auto attr = std::find_if(DN::PA_COLUMN_ATTR_MAP.begin(), DN::PA_COLUMN_ATTR_MAP.end(),
                                         [&](const auto& p) { return p.first == column; });
                if (attr == DN::PA_COLUMN_ATTR_MAP.end()) continue;
                const std::string& field = attr->second;
                std::string path = field_of(*topo->second, field);
                std::string lower = path;
                for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (config_->pa_topology.filt_h2d_d2h &&
                    (lower.find(DN::H2D) != std::string::npos || lower.find(DN::D2H) != std::string::npos)) {
                    continue;
                }
                Json label = Json::object();
                label[DN::LOWER_NUMA] = topo->second->numa;
                label[DN::LOWER_DEVICE] = device;
                label[DN::LINK] = field.substr(field.size() - 1);
                label[DN::DIRECTION] = field.substr(0, field.find('_'));
                label[DN::PATH] = path;
                Json element = Json::object();
                element[DN::VALUE] = to_json(row[c]);
                element[DN::LABEL] = std::move(label);
                data_list.push_back(std::move(element));
            }
        }
    }
    Json file = Json::object();
    file[DN::VERSION] = "1.0";
    file[DN::NAME] = DN::QRLK_BANDWIDTH;
    file[DN::DESC] = DN::PA_DESC;
    file[DN::TIMESTAMP] = PublicMethod::convert_to_16bit_timestamp(timestamp);
    file[DN::DATA_LIST] = std::move(data_list);
    // Replaced whole, so a reader polling the file never sees half of it.
    try {
        write_file_atomically(
            output_file_path(output_, "pa_data.json"), 0644, [&](std::ostream& out) { write_json(out, file, 4); },
            ExistingFile::Replace);
    } catch (const std::exception& e) {
        logger().error("Error saving data: {}", e.what());
    }
}

}  // namespace ostprof
