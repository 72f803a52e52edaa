#include "application/application_info.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "application/time_key.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace ostprof::application {

namespace {

const Logger& logger() { return get_logger("application.loader"); }

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

void ApplicationInfo::set(const std::string& key, LogRecords records) {
    for (auto& [existing, old] : logs_) {
        if (existing == key) {
            old = std::move(records);
            return;
        }
    }
    logs_.emplace_back(key, std::move(records));
}

ParsedLogs ApplicationInfo::convert2dict() && {
    ParsedLogs out;
    for (auto& [key, records] : logs_) {
        if (records.rows.empty()) continue;
        ParsedLog log;
        log.header.assign(records.headers.begin() + (records.headers.empty() ? 0 : 1), records.headers.end());
        size_t level_col = records.headers.size();
        for (size_t c = 1; c < records.headers.size(); ++c) {
            if (records.headers[c] == "Level") level_col = c;
        }
        std::unordered_map<std::string, size_t> key_index;
        std::unordered_map<std::string, bool> seen_levels;
        for (TextRow& row : records.rows) {
            if (row.empty()) continue;
            if (level_col < row.size()) {
                std::string level = ascii_upper(std::string(trim(row[level_col])));
                if (seen_levels.emplace(level, true).second) log.log_level.push_back(std::move(level));
            }
            std::string time = std::move(row.front());
            row.erase(row.begin());
            auto [it, inserted] = key_index.try_emplace(time, log.data.size());
            if (inserted) log.data.emplace_back(std::move(time), std::vector<TextRow>{});
            log.data[it->second].second.push_back(std::move(row));
        }
        records.rows.clear();
        records.rows.shrink_to_fit();
        out.emplace_back(key, std::move(log));
    }
    logs_.clear();
    return out;
}

const ParseFunction* ApplicationParser::get_parsers_by_name(std::string_view name) const {
    for (const Layout& layout : layouts_) {
        if (layout.name == name) return &layout.parse;
    }
    return nullptr;
}

ApplicationInfo ApplicationParser::get_all(const std::vector<std::string>& log_paths) const {
    ApplicationInfo info;
    for (const std::string& path : log_paths) {
        // One read serves every layout tried on the file.
        const std::string content = read_log_file(path);
        bool recognised = false;
        for (const Layout& layout : layouts_) {
            LogRecords records = layout.parse(content);
            if (records.rows.empty()) continue;
            if (records.skipped > 0) {
                logger().warning("{} lines of {} were skipped because their times are not valid dates.",
                                 records.skipped, path);
            }
            logger().debug("{} is read as {} ({} records).", path, layout.name, records.rows.size());
            info.set(log_key(layout.name, file_stem(path)), std::move(records));
            recognised = true;
            break;
        }
        if (!recognised) {
            throw ParamsCheckException(
                ReportErrorInfo::PARSER_NOT_SUPPORTED_ERROR,
                fmt::format("{} file is not supported by current {} algorithms. Consider using the [--parse general] "
                            "option to analyze file. For details, see README",
                            path, word_));
        }
    }
    return info;
}

std::string read_log_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ParamsCheckException(ReportErrorInfo::FILE_NOT_FOUND_ERROR,
                                   fmt::format("{} cannot be read: {}", path, std::strerror(errno)));
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw ParamsCheckException(ReportErrorInfo::FILE_NOT_FOUND_ERROR, fmt::format("{} cannot be read", path));
    }
    if (content.compare(0, kBom.size(), kBom) == 0) content.erase(0, kBom.size());
    if (content.empty()) {
        throw ParamsCheckException(ReportErrorInfo::EMPTY_CONTENT_ERROR, fmt::format("{} content is empty", path));
    }
    if (const size_t nul = content.find('\0'); nul != std::string::npos) {
        const auto line = 1 + std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        throw ParamsCheckException(
            ReportErrorInfo::MALFORMED_ERROR,
            fmt::format("{} is a binary file, not a text log (a NUL byte on line {}).", path, line));
    }
    for (size_t pos = 0; pos < content.size();) {
        const auto byte = static_cast<unsigned char>(content[pos]);
        if (byte < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Unit unit = decode_utf8(content, pos);
        if (!unit.valid) {
            const auto line =
                1 + std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
            throw ParamsCheckException(ReportErrorInfo::MALFORMED_ERROR,
                                       fmt::format("{} file can not be decoded using utf-8 (line {})", path, line));
        }
        pos += unit.size;
    }
    return content;
}

std::string file_stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

std::optional<std::string> captured_time_key(std::string_view captured) {
    std::string key(captured);
    for (char& c : key) {
        if (c == ',') c = '.';
    }
    if (!clock_micros(key)) return std::nullopt;
    return key;
}

}  // namespace ostprof::application
