/*
 * Loads application logs, finds the layout of each and groups the records by time. get_all reads a
 * file once, hands its text to the layouts until one yields records and keeps those in an
 * ApplicationInfo, which convert2dict turns into rows under time keys. Keys and values are views,
 * so the file text, the rewritten keys and the cells travel along in `owners` and must live as
 * long as the rows. Rows point straight into the cells, which is why take_cells moves these to a
 * shared owner before grouping starts.
 */
#include "application/application_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "application/time_key.h"
#include "utils/exceptions.h"
#include "utils/input_file.h"
#include "utils/logger.h"
#include "utils/text.h"
#include "utils/unique_handles.h"

namespace ostprof::application {

namespace {

const Logger& application_info_logger() { return get_logger("application.loader"); }

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

void ApplicationInfo::set(const std::string& key, LogRecords records) {
    for (auto& [existing, old] : logs_) {
        if (existing != key) continue;
        // Several files of one kind (two MySQL error logs, a log kept under
        // the same name in two sub-directories): every file counts.
        if (old.headers == records.headers) {
            old.append(std::move(records));
            // Returning at once matters below as well: emplace_back may move the elements of
            // logs_, which leaves `existing`, `old` and the loop's iterators dangling.
            return;
        }
        // The same name read by another layout: kept beside it.
        for (int n = 2;; ++n) {
            const std::string other = fmt::format("{}-{}", key, n);
            if (std::none_of(logs_.begin(), logs_.end(), [&](const auto& log) { return log.first == other; })) {
                logs_.emplace_back(other, std::move(records));
                return;
            }
        }
    }
    logs_.emplace_back(key, std::move(records));
}

ParsedLogs ApplicationInfo::convert2dict(int decimals) && {
    ParsedLogs out;
    for (auto& [key, records] : logs_) {
        if (records.empty()) continue;
        ParsedLog log;
        // Padded keys (more decimals than parsed) live here.
        auto arena = std::make_shared<TextArena>();
        // The first title, "Time", is dropped because the rows carry only the values after it.
        // Without titles the offset is 0, as begin() + 1 would pass the end.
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
        // Must be read before take_cells, which leaves the records empty and size() at 0.
        const size_t rows = records.size();
        auto cells = records.take_cells();
        for (size_t r = 0; r < rows; ++r) {
            const std::string_view* row = cells->data() + r * records.headers.size();
            // Only the grouping key is cut; the cell row[0] keeps the full time, which row_time
            // reads from just before the values.
            const LogRecord record{cut_time_key(row[0], decimals, *arena),
                                   TextRow(row + 1, records.headers.size() - 1)};
            if (level_col < record.values.size()) {
                const std::string_view written = record.values[level_col];
                // Compared as written first, so trimming and upper-casing run once per spelling:
                // "info" and "INFO" both enter seen_levels but give a single "INFO" in log_level.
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
            // Until the index exists, the keys in log.data are strictly ascending, so being
            // greater than the last proves a key new. Afterwards the last key need not be the
            // greatest, and this shortcut is off for the rest of the log.
            if (!indexed && (log.data.empty() || log.data.back().first < record.time)) {
                log.data.emplace_back(record.time, std::vector<TextRow>{});
                log.data.back().second.push_back(record.values);
                continue;
            }
            if (!indexed) {
                // The index holds positions, not pointers, because log.data may still reallocate.
                // For the keys 1, 3, 2, 3 the third row builds {1:0, 3:1} and adds 2 at position
                // 2; the fourth then finds 3 at position 1.
                for (size_t i = 0; i < log.data.size(); ++i) key_index.emplace(log.data[i].first, i);
                indexed = true;
            }
            // The size is taken before the new group is appended, so it is exactly the position
            // that group will get.
            auto [it, inserted] = key_index.try_emplace(record.time, log.data.size());
            if (inserted) log.data.emplace_back(record.time, std::vector<TextRow>{});
            log.data[it->second].second.push_back(record.values);
        }
        log.owners = std::move(records.owners);
        // The rows point into these cells and the padded keys into the arena; the log must own
        // both, or its views would dangle once this loop turn ends.
        log.owners.push_back(std::move(cells));
        log.owners.push_back(std::move(arena));
        out.emplace_back(key, std::move(log));
    }
    logs_.clear();
    return out;
}

// The pointer leads into layouts_, so it is valid only while the parser lives.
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
        std::shared_ptr<const LogText> content = read_log_file(path);
        bool recognised = false;
        for (const Layout& layout : layouts_) {
            LogRecords records = layout.parse(content->text());
            // A layout that only skipped lines counts as not matching: its skipped count is
            // dropped without a warning and the next layout is tried.
            if (records.empty()) continue;
            if (records.skipped > 0) {
                application_info_logger().warning("{} lines of {} were skipped because their times are not valid dates.",
                                 records.skipped, path);
            }
            application_info_logger().debug("{} is read as {} ({} records).", path, layout.name, records.size());
            // The records view the file's text, so they must share its ownership before `content`
            // goes out of scope at the end of this turn.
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

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Where `text` is not UTF-8 (or its size when it all is).
size_t first_invalid_utf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        // Plain ASCII eight bytes at a time.
        uint64_t word = 0;
        // The mask tests the top bit of all eight bytes at once, and memcpy makes the load legal
        // at any alignment. Twenty ASCII bytes take two such steps, at 0 and 8, then four single
        // ones; near the end of the text a full word would read past it.
        if (pos + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Unit unit = decode_utf8(text, pos);
        // The offset of the first byte of the bad unit, which read_log_file turns into a line
        // number.
        if (!unit.valid) return pos;
        pos += unit.size;
    }
    return text.size();
}

// One plus the line feeds before `pos`, so an offset on the first line gives 1.
size_t line_of(std::string_view text, size_t pos) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

}  // namespace

void* allocate_large(size_t bytes) {
    // The size alone decides where a block comes from, and free_large repeats the test. A block
    // must therefore be freed with the very size it was allocated with.
    if (bytes < kHugePage) return ::operator new(bytes);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // Only a hint: without transparent huge pages the block is ordinary
    // memory.
    ::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void free_large(void* block, size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kHugePage) {
        ::operator delete(block);
    } else {
        ::munmap(block, bytes);
    }
}

// At least one byte is requested, even for an empty file. The same adjusted value is kept in
// capacity_, as the destructor must pass it to free_large.
LogText::LogText(size_t capacity)
    : data_(static_cast<char*>(allocate_large(std::max<size_t>(capacity, 1)))),
      capacity_(std::max<size_t>(capacity, 1)) {}

LogText::~LogText() { free_large(data_, capacity_); }

std::shared_ptr<const LogText> read_log_file(const std::string& path) {
    // Regular files only (a FIFO would block, /dev/zero never ends), read
    // up to the size they had when opened: a log that grows meanwhile is
    // read as it was.
    InputFile file;
    try {
        file = open_input_file(path);
    } catch (const InputFileError& e) {
        throw ParamsCheckException(ReportErrorInfo::FILE_NOT_FOUND_ERROR, e.what());
    }
    auto content = std::make_shared<LogText>(file.size);
    // One read may return less than asked, so reading goes on at size_ until the size seen at
    // opening is reached; a call interrupted by a signal is simply repeated.
    while (content->size_ < file.size) {
        const ssize_t got = ::read(file.fd.get(), content->data_ + content->size_, file.size - content->size_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            throw ParamsCheckException(ReportErrorInfo::FILE_NOT_FOUND_ERROR,
                                       fmt::format("{} cannot be read: {}", path, std::strerror(errno)));
        }
        // Truncated while read: what was there is the text.
        if (got == 0) break;
        content->size_ += static_cast<size_t>(got);
    }
    // Has to come before the empty check, so that a file holding nothing but the mark is reported
    // as empty too.
    if (std::string_view(content->data_, content->size_).substr(0, kBom.size()) == kBom) content->start_ = kBom.size();
    const std::string_view text = content->text();
    if (text.empty()) {
        throw ParamsCheckException(ReportErrorInfo::EMPTY_CONTENT_ERROR, fmt::format("{} content is empty", path));
    }
    // NUL is a valid one-byte UTF-8 unit, so the decoding check below would let it pass.
    if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
        throw ParamsCheckException(
            ReportErrorInfo::MALFORMED_ERROR,
            fmt::format("{} is a binary file, not a text log (a NUL byte on line {}).", path,
                        line_of(text, static_cast<size_t>(static_cast<const char*>(nul) - text.data()))));
    }
    if (const size_t bad = first_invalid_utf8(text); bad < text.size()) {
        throw ParamsCheckException(
            ReportErrorInfo::MALFORMED_ERROR,
            fmt::format("{} file can not be decoded using utf-8 (line {})", path, line_of(text, bad)));
    }
    return content;
}

std::string_view cut_time_key(std::string_view key, int decimals, TextArena& arena) {
    const size_t point = key.find('.');
    if (decimals == 0) return key.substr(0, point);
    const auto wanted = static_cast<size_t>(decimals);
    // Enough digits are present, so a prefix of the key will do without a copy: "05.678" with one
    // decimal gives "05.6". The last line handles keys that are too short, whose text has to be
    // made and kept.
    if (point != std::string_view::npos && key.size() - point - 1 >= wanted) return key.substr(0, point + 1 + wanted);
    return arena.keep(truncate_time_key(key, decimals));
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

TextArena::~TextArena() {
    for (const Chunk& chunk : chunks_) free_large(chunk.data, chunk.size);
}

std::string_view TextArena::keep(std::string_view text) {
    if (text.empty()) return {};
    // What is left of the last chunk is given up when the text does not fit. Sizes go from 64 KiB
    // by doubling to 2 MiB, and a text larger than the next size gets a chunk of its own length.
    // Earlier chunks never move, so views already handed out stay valid.
    if (chunks_.empty() || used_ + text.size() > chunks_.back().size) {
        // Each chunk twice the last, up to a huge page: a few chunks for a
        // small log, huge pages for a large one.
        const size_t size = std::max(next_size_, text.size());
        chunks_.push_back({static_cast<char*>(allocate_large(size)), size});
        next_size_ = std::min(next_size_ * 2, kHugePage);
        used_ = 0;
    }
    char* at = chunks_.back().data + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
}

template <typename It>
void LogRecords::add_cells(std::string_view time, It first, It last) {
    const size_t width = headers.size();
    if (width == 0) return;
    const size_t start = cells_.size();
    // New cells start as empty views, so values that are missing stay empty. With four titles and
    // two values the row is time, first, second, empty; values beyond the width are not read.
    cells_.resize(start + width);
    std::string_view* row = cells_.data() + start;
    row[0] = time;
    for (size_t c = 1; c < width && first != last; ++c, ++first) row[c] = *first;
}

void LogRecords::add(std::string_view time, std::initializer_list<std::string_view> values) {
    add_cells(time, values.begin(), values.end());
}

void LogRecords::add(const RecordDraft& draft) {
    add_cells(draft.time, draft.values.cells.begin(), draft.values.cells.begin() + static_cast<std::ptrdiff_t>(draft.values.size));
}

// Cells are one flat run cut by the number of titles, so both sides must have equally many; `set`
// compares the titles first. Growing may move the cells, so rows taken from these records before
// the call must not be used after it.
void LogRecords::append(LogRecords&& other) {
    cells_.insert(cells_.end(), other.cells_.begin(), other.cells_.end());
    skipped += other.skipped;
    for (auto& owner : other.owners) owners.push_back(std::move(owner));
    other.cells_ = RecordCells();
    other.owners.clear();
}

std::shared_ptr<const RecordCells> LogRecords::take_cells() {
    // Moving the vector hands over its buffer without copying the cells, so a large log is not
    // held twice.
    auto cells = std::make_shared<const RecordCells>(std::move(cells_));
    cells_ = RecordCells();
    return cells;
}

std::optional<std::string_view> captured_time_key(std::string_view captured, TextArena& arena) {
    const size_t comma = captured.find(',');
    if (comma == std::string_view::npos) {
        // Without a comma the key is the captured text itself, a view that lives only as long as
        // the caller's text.
        if (!clock_micros(captured)) return std::nullopt;
        return captured;
    }
    char key[64];
    // The rewrite happens in a fixed local buffer, so a longer capture is refused as no time at
    // all.
    if (captured.size() > sizeof key) return std::nullopt;
    std::memcpy(key, captured.data(), captured.size());
    for (size_t i = 0; i < captured.size(); ++i) {
        if (key[i] == ',') key[i] = '.';
    }
    const std::string_view rewritten(key, captured.size());
    // Checked before keep, so texts that are no real time take no room in the arena.
    // "07:08:09,123" at the end of a capture is tested and kept as "07:08:09.123".
    if (!clock_micros(rewritten)) return std::nullopt;
    return arena.keep(rewritten);
}

}  // namespace ostprof::application
