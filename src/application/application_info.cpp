#include "application/application_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
        // The level's place among the values (after the time).
        size_t level_col = records.headers.size();
        for (size_t c = 1; c < records.headers.size(); ++c) {
            if (records.headers[c] == "Level") level_col = c - 1;
        }
        std::unordered_map<std::string_view, size_t> key_index;
        bool indexed = false;
        // Levels as written that were seen already; a log has few.
        std::vector<std::string_view> seen_levels;
        for (LogRecord& record : records.rows) {
            if (level_col < record.values.size()) {
                const std::string_view written = record.values[level_col];
                if (std::find(seen_levels.begin(), seen_levels.end(), written) == seen_levels.end()) {
                    seen_levels.push_back(written);
                    std::string level = ascii_upper(std::string(trim(written)));
                    if (std::find(log.log_level.begin(), log.log_level.end(), level) == log.log_level.end()) {
                        log.log_level.push_back(std::move(level));
                    }
                }
            }
            // Lines come mostly in time order: the last key is the likely one,
            // and a key later than every key so far is a new one. Only keys
            // out of order need the index, which is built when the first
            // such key comes.
            if (!log.data.empty() && log.data.back().first == record.time) {
                log.data.back().second.push_back(record.values);
                continue;
            }
            if (!indexed && (log.data.empty() || log.data.back().first < record.time)) {
                log.data.emplace_back(record.time, std::vector<TextRow>{});
                log.data.back().second.push_back(record.values);
                continue;
            }
            if (!indexed) {
                for (size_t i = 0; i < log.data.size(); ++i) key_index.emplace(log.data[i].first, i);
                indexed = true;
            }
            auto [it, inserted] = key_index.try_emplace(record.time, log.data.size());
            if (inserted) log.data.emplace_back(record.time, std::vector<TextRow>{});
            log.data[it->second].second.push_back(record.values);
        }
        records.rows.clear();
        records.rows.shrink_to_fit();
        log.owners = std::move(records.owners);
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
        // One read serves every layout tried on the file; the records view it.
        auto content = std::make_shared<const std::string>(read_log_file(path));
        bool recognised = false;
        for (const Layout& layout : layouts_) {
            LogRecords records = layout.parse(*content);
            if (records.rows.empty()) continue;
            if (records.skipped > 0) {
                logger().warning("{} lines of {} were skipped because their times are not valid dates.",
                                 records.skipped, path);
            }
            logger().debug("{} is read as {} ({} records).", path, layout.name, records.rows.size());
            records.owners.push_back(content);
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
    std::string content;
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    if (!size_error) content.reserve(static_cast<size_t>(size));
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, static_cast<size_t>(in.gcount()));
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
        // Plain ASCII eight bytes at a time.
        uint64_t word = 0;
        if (pos + sizeof word <= content.size()) {
            std::memcpy(&word, content.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += sizeof word;
                continue;
            }
        }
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

size_t count_lines(std::string_view text) {
    size_t lines = 1;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (found == nullptr) break;
        ++lines;
        at = static_cast<const char*>(found) + 1;
    }
    return lines;
}

std::string_view TextArena::keep(std::string_view text) {
    if (text.size() > kChunk / 4) {
        chunks_.push_back(std::make_unique<char[]>(text.size()));
        std::memcpy(chunks_.back().get(), text.data(), text.size());
        return {chunks_.back().get(), text.size()};
    }
    if (used_ + text.size() > kChunk) {
        // Keep the partly used chunk at the back for the next small text.
        auto chunk = std::make_unique<char[]>(kChunk);
        chunks_.push_back(std::move(chunk));
        used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
}

std::optional<std::string_view> captured_time_key(std::string_view captured, TextArena& arena) {
    const size_t comma = captured.find(',');
    if (comma == std::string_view::npos) {
        if (!clock_micros(captured)) return std::nullopt;
        return captured;
    }
    char key[64];
    if (captured.size() > sizeof key) return std::nullopt;
    std::memcpy(key, captured.data(), captured.size());
    for (size_t i = 0; i < captured.size(); ++i) {
        if (key[i] == ',') key[i] = '.';
    }
    const std::string_view rewritten(key, captured.size());
    if (!clock_micros(rewritten)) return std::nullopt;
    return arena.keep(rewritten);
}

}  // namespace ostprof::application
