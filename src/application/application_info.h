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

// Blocks of memory for large, long-lived data (log texts, record cells):
// from two megabytes up they are mapped as huge pages where the kernel
// allows it, so filling them costs a fault per two megabytes, not per page.
void* allocate_large(size_t bytes);
void free_large(void* block, size_t bytes) noexcept;

template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
    void deallocate(T* block, size_t n) noexcept { free_large(block, n * sizeof(T)); }
    template <typename U>
    friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept {
        return true;
    }
};

// Texts a parser makes (time keys rewritten from the captured ones, the
// joined lines of a multi-line entry), kept at stable addresses in chunks
// that grow with the amount kept, so that a million short keys cost a few
// allocations.
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;
    ~TextArena();

    // A view of a copy of `text` that lives as long as the arena.
    std::string_view keep(std::string_view text);

private:
    struct Chunk {
        char* data;
        size_t size;
    };
    std::vector<Chunk> chunks_;
    size_t used_ = 0;       // in the last chunk
    size_t next_size_ = size_t{1} << 16;
};

// The values of one row, as a view of consecutive cells owned elsewhere
// (the cells of the records they were parsed into).
class TextRow {
public:
    TextRow() = default;
    TextRow(const std::string_view* values, size_t size) : values_(values), size_(size) {}

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view operator[](size_t i) const { return values_[i]; }
    const std::string_view* begin() const { return values_; }
    const std::string_view* end() const { return values_ + size_; }

    friend bool operator==(const TextRow& a, const TextRow& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    const std::string_view* values_ = nullptr;
    size_t size_ = 0;
};

// What a layout makes of one recognised line before it is kept: its time
// key (three decimals) and the values after the time, in the order of the
// layout's titles, held in place (no allocation per line).
struct RecordDraft {
    static constexpr size_t kMaxValues = 8;

    std::string_view time;
    struct Values {
        // Values past kMaxValues are dropped; no layout has that many
        // (openMerrow has the most: seven).
        void push_back(std::string_view value) {
            if (size < kMaxValues) cells[size++] = value;
        }
        std::array<std::string_view, kMaxValues> cells{};
        size_t size = 0;
    } values;
};

// One kept record, as a view into the records' cells.
struct LogRecord {
    std::string_view time;
    TextRow values;
    // The time key followed by the values.
    TextRow get_data() const { return {values.begin() - 1, values.size() + 1}; }
};

// The cells of a layout's records: per record one cell per title, the time
// key first. Large logs take them in huge pages.
using RecordCells = std::vector<std::string_view, LargeAllocator<std::string_view>>;

// What one layout made of one file. The views point into the text given to
// the parse function (its caller keeps it) and into `owners`.
class LogRecords {
public:
    std::vector<std::string> headers;  // "Time" first; set before any record is added
    // Lines the layout recognised but could not keep because their time is
    // no real date (a month name that is not English, a 31st of April).
    size_t skipped = 0;
    TextOwners owners;

    size_t size() const { return headers.empty() ? 0 : cells_.size() / headers.size(); }
    bool empty() const { return cells_.empty(); }
    // The record at `index`, in line order.
    LogRecord row(size_t index) const {
        const std::string_view* cells = cells_.data() + index * headers.size();
        return {cells[0], TextRow(cells + 1, headers.size() - 1)};
    }
    // Keeps a record: a value for every title after "Time" (missing ones
    // are empty, extra ones dropped).
    void add(std::string_view time, std::initializer_list<std::string_view> values);
    void add(const RecordDraft& draft);
    void reserve(size_t records) { cells_.reserve(records * headers.size()); }
    // Takes the records of `other` (of the same titles) after these.
    void append(LogRecords&& other);
    // Gives back the room reserved beyond the records kept.
    void shrink_to_fit() { cells_.shrink_to_fit(); }
    // The cells, moved out to a shared owner that rows viewing them keep.
    std::shared_ptr<const RecordCells> take_cells();

private:
    template <typename It>
    void add_cells(std::string_view time, It first, It last);
    RecordCells cells_;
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
    // Keeps `records` under `key`; a key already present with the same
    // titles takes them after its own (every file counts), one with other
    // titles gets them beside it under "{key}-2" (and so on).
    void set(const std::string& key, LogRecords records);
    const std::vector<std::pair<std::string, LogRecords>>& logs() const { return logs_; }

    // The grouped shape; keys without records are left out. Consumes the
    // records so a large log is never held twice. The rows are grouped
    // under their time keys cut to `decimals` (3, the parsed keys, keeps
    // them); each row keeps its own full time key in the cell before its
    // first value (`row_time`).
    ParsedLogs convert2dict(int decimals = 3) &&;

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

// The whole text of a log file in one block of memory that does not move,
// so records can view it for as long as they live. A large file is read
// into huge pages: a log of a hundred megabytes then costs tens of page
// faults instead of tens of thousands. (The file is copied, not mapped: a
// log that is rotated or truncated while the report runs must not take the
// views away.)
class LogText {
public:
    explicit LogText(size_t capacity);
    ~LogText();
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;

    std::string_view text() const { return {data_ + start_, size_ - start_}; }

private:
    friend std::shared_ptr<const LogText> read_log_file(const std::string& path);
    char* data_ = nullptr;
    size_t capacity_ = 0;
    size_t size_ = 0;   // bytes read
    size_t start_ = 0;  // past a leading byte-order mark
    bool mapped_ = false;
};

// The whole text of a log file, a leading UTF-8 byte-order mark left out.
// Raises ParamsCheckException naming the file when it cannot be read, is
// empty ("{} content is empty"), holds NUL bytes (a binary file) or is not
// UTF-8 ("{} file can not be decoded using utf-8", with the line).
std::shared_ptr<const LogText> read_log_file(const std::string& path);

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

// The full time key of a row of a parsed log (the record's time cell,
// which lies right before its values).
inline std::string_view row_time(const TextRow& row) { return *(row.begin() - 1); }

// `key` with `decimals` digits: a prefix of it when it has that many or
// more, else a padded copy kept in `arena`.
std::string_view cut_time_key(std::string_view key, int decimals, TextArena& arena);

// The number of lines of `text` (line feeds plus one).
size_t count_lines(std::string_view text);

// The time key of a captured time: "," before the fraction becomes "." (the
// rewritten key kept in `arena`); nothing when the text is no real date and
// time.
std::optional<std::string_view> captured_time_key(std::string_view captured, TextArena& arena);

}  // namespace ostprof::application
