// The common shape of parsed application logs and the parser family.
//
// A parse function turns the text of one log file into records of one
// layout: its column titles ("Time" first) and one row of texts per
// recognised line, the first text the line's time key (three decimals).
// An application's parser tries its layouts in a fixed order on each file;
// the first layout that recognises a line owns the file, and the file's
// records are kept under a log key in the application's `ApplicationInfo`.
// `convert2dict` then groups the rows of each log key by time key, the
// shape the report's alignment reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <optional>

#include "utils/text.h"

namespace ostprof::application {

// Owners of the texts that records and parsed logs view: the log files'
// contents and the texts the parsers made. Shared, so a parsed log keeps
// alive exactly what it views however it is moved or copied.
using TextOwners = std::vector<std::shared_ptr<const void>>;

// Texts a parser makes (time keys rewritten from the captured ones, the
// joined lines of a multi-line entry), kept at stable addresses in large
// chunks so that a million short keys cost a few allocations.
class TextArena {
public:
    // A view of a copy of `text` that lives as long as the arena.
    std::string_view keep(std::string_view text);

private:
    static constexpr size_t kChunk = 1 << 16;
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = kChunk;
};

// The values of one record, as views: at most kMax of them, held in place
// (no allocation per record).
class TextRow {
public:
    static constexpr size_t kMax = 8;

    TextRow() = default;
    TextRow(std::initializer_list<std::string_view> values) {
        for (std::string_view value : values) push_back(value);
    }
    // Values past kMax are dropped; no layout has that many (openMerrow has
    // the most: seven, eight with the time of get_data).
    void push_back(std::string_view value) {
        if (size_ < kMax) values_[size_++] = value;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view operator[](size_t i) const { return values_[i]; }
    const std::string_view* begin() const { return values_.data(); }
    const std::string_view* end() const { return values_.data() + size_; }

    friend bool operator==(const TextRow& a, const TextRow& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<std::string_view, kMax> values_{};
    size_t size_ = 0;
};

// One recognised line: its time key (three decimals) and the values after
// the time, in the order of the layout's titles.
struct LogRecord {
    std::string_view time;
    TextRow values;

    // The time key followed by the values.
    TextRow get_data() const {
        TextRow row{time};
        for (std::string_view value : values) row.push_back(value);
        return row;
    }
};

// What one layout made of one file. The views point into the text given to
// the parse function (its caller keeps it) and into `owners`.
struct LogRecords {
    std::vector<std::string> headers;  // "Time" first
    std::vector<LogRecord> rows;       // in line order
    // Lines the layout recognised but could not keep because their time is
    // no real date (a month name that is not English, a 31st of April).
    size_t skipped = 0;
    TextOwners owners;
};

using ParseFunction = std::function<LogRecords(std::string_view text)>;

// Rows sharing one time key, keys in order of first appearance.
using TimeKeyedRows = std::vector<std::pair<std::string_view, std::vector<TextRow>>>;

// One log key after grouping: the titles without "Time", the rows (values
// without the time) under their time keys, and the distinct levels of the
// "Level" column, in upper case, in order of first appearance.
struct ParsedLog {
    std::vector<std::string> header;
    TimeKeyedRows data;
    std::vector<std::string> log_level;
    // What the keys and rows view.
    TextOwners owners;
};

// Log key to its grouped log, in order.
using ParsedLogs = std::vector<std::pair<std::string, ParsedLog>>;

class ApplicationInfo {
public:
    // Keeps `records` under `key`; a key already present takes the new
    // records in its old place.
    void set(const std::string& key, LogRecords records);
    const std::vector<std::pair<std::string, LogRecords>>& logs() const { return logs_; }

    // The grouped shape; keys without records are left out. Consumes the
    // records so a large log is never held twice.
    ParsedLogs convert2dict() &&;

private:
    std::vector<std::pair<std::string, LogRecords>> logs_;
};

class ApplicationParser {
public:
    struct Layout {
        std::string name;
        ParseFunction parse;
    };

    virtual ~ApplicationParser() = default;

    // The layouts in trial order.
    const std::vector<Layout>& get_parsers_map() const { return layouts_; }
    // One layout's parse function, or nothing.
    const ParseFunction* get_parsers_by_name(std::string_view name) const;

    // Every file in order, each parsed by the first layout that yields a
    // record. A file no layout recognises ends the load with
    // ParamsCheckException PARSER_NOT_SUPPORTED_ERROR; unreadable, empty,
    // binary or non-UTF-8 files end it as `read_log_file` says.
    ApplicationInfo get_all(const std::vector<std::string>& log_paths) const;

    // The command-line word of the application ("mysql", "kafka", ...).
    const std::string& word() const { return word_; }

protected:
    ApplicationParser(std::string word, std::vector<Layout> layouts)
        : word_(std::move(word)), layouts_(std::move(layouts)) {}

    // The key under which a file's records are kept.
    virtual std::string log_key(const std::string& layout_name, const std::string& file_stem) const = 0;

private:
    std::string word_;
    std::vector<Layout> layouts_;
};

// The whole text of a log file, a leading UTF-8 byte-order mark removed.
// Raises ParamsCheckException naming the file when it cannot be read, is
// empty ("{} content is empty"), holds NUL bytes (a binary file) or is not
// UTF-8 ("{} file can not be decoded using utf-8", with the line).
std::string read_log_file(const std::string& path);

// The file name without directory and last extension.
std::string file_stem(const std::string& path);

// Calls `line_func(line)` for every line of `text` (split at line feeds),
// without the blanks at its ends (so CRLF line ends lose their CR too).
template <typename LineFunc>
void for_each_stripped_line(std::string_view text, LineFunc&& line_func) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line_func(trim(text.substr(start, end - start)));
        start = end + 1;
    }
}

// The number of lines of `text` (line feeds plus one).
size_t count_lines(std::string_view text);

// The time key of a captured time: "," before the fraction becomes "." (the
// rewritten key kept in `arena`); nothing when the text is no real date and
// time.
std::optional<std::string_view> captured_time_key(std::string_view captured, TextArena& arena);

}  // namespace ostprof::application
