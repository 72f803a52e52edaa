/*
 * Turns an application's log and template rows into report tables by placing each row in the
 * sampling window it falls in. The timeline first becomes alignment targets, each closing one
 * window. align_rows then gives the targets pointers to their rows, and the table builders join,
 * count, sum or average those rows into one table row per target. get_device_data drives this: it
 * makes a processor, which calls the builder of the given kind. When no row of a log or template
 * part falls in a window, a warning is logged and no table is made from it.
 */
#include "report/data_processing/service_data_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

#include "application/time_key.h"
#include "report/application_kinds.h"
#include "report/data_processing/time_series_data_calculation.h"
#include "report/safe_excel_adapter.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/number_parse.h"
#include "utils/public_method.h"
#include "utils/text.h"

namespace ostprof::report {

namespace {

using application::TextRow;
using D = DataNameConstants;

const Logger& service_data_processor_logger() { return get_logger("report.service_data"); }

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr const char* kEntryJoin = ";\n";

// "+08:00" for 28800 seconds.
std::string offset_text(int seconds) {
    // The sign comes from the seconds and the digits from their magnitude, so an offset of less
    // than an hour keeps its minus: -1800 gives 30 minutes and prints as -00:30. Seconds beyond a
    // whole minute are dropped.
    const int magnitude = std::abs(seconds) / 60;
    return fmt::format("{}{:02}:{:02}", seconds < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// An instant as clock text at `offset_seconds`, to the millisecond.
std::string clock_at(int64_t micros, int offset_seconds) {
    return application::clock_text(micros + static_cast<int64_t>(offset_seconds) * kMicrosPerSecond, 3);
}

// What the no-overlap warning adds: the offset the logs were read at, the
// logs' time range and the collection's, and the option that changes the
// offset.
std::string overlap_hint(const AlignmentTargets& targets, std::optional<int64_t> first_log,
                         std::optional<int64_t> last_log, int log_utc_offset_seconds) {
    const std::string offset = offset_text(log_utc_offset_seconds);
    std::string hint;
    // align_rows sets first_log and last_log together, so testing the first is enough to read
    // both.
    if (first_log) {
        hint += fmt::format(" The logs, read at UTC{}, run from {} to {} (UTC{});", offset,
                            clock_at(*first_log, log_utc_offset_seconds), clock_at(*last_log, log_utc_offset_seconds),
                            offset);
    } else {
        hint += fmt::format(" The logs have no readable time (read at UTC{});", offset);
    }
    if (!targets.micros.empty()) {
        // The timeline need not be ascending, so both ends are searched for. The range shown
        // starts one interval before the earliest target because that target's window reaches back
        // that far.
        const auto [lo, hi] = std::minmax_element(targets.micros.begin(), targets.micros.end());
        hint += fmt::format(" the collection runs from {} to {} (UTC+08:00).", clock_at(*lo - targets.interval_micros,
                                                                                         UTC8_OFFSET_SECONDS),
                            clock_at(*hi, UTC8_OFFSET_SECONDS));
    } else {
        hint += " the collection has no samples.";
    }
    hint += " If the logs were written at another UTC offset, give it with --log-utc-offset (for example "
            "--log-utc-offset=+00:00 for UTC).";
    return hint;
}

// The time of a row when rows carry their own (loaded log rows do);
// otherwise the key of the row's group.
template <typename RowT>
std::string_view own_time(const RowT&, std::string_view key, bool) {
    return key;
}
std::string_view own_time(const TextRow& row, std::string_view key, bool rows_carry_time) {
    return rows_carry_time ? application::row_time(row) : key;
}

// Gives each target the rows whose time lies in its window, in the order of `data`. A clock time
// is read, turned into a UTC instant and looked up among the targets; n, one past the last index,
// stands for "no window", and such rows are left out. The result holds pointers into `data`, which
// must outlive it and keep its rows in place.
template <typename KeyT, typename RowT>
std::optional<AlignedRows<RowT>> align_rows(const AlignmentTargets& targets,
                                            const std::vector<std::pair<KeyT, std::vector<RowT>>>& data,
                                            int log_utc_offset_seconds, bool rows_carry_time) {
    const size_t n = targets.micros.size();
    AlignedRows<RowT> aligned(n);
    const bool ascending = std::is_sorted(targets.micros.begin(), targets.micros.end());
    bool any = false;
    const int64_t offset = static_cast<int64_t>(log_utc_offset_seconds) * kMicrosPerSecond;
    std::optional<int64_t> first_log, last_log;
    // The target whose window holds the clock time `time`, or n.
    auto target_of = [&](std::string_view time) -> size_t {
        const std::optional<int64_t> clock = application::clock_micros(time);
        if (!clock || n == 0) return n;
        // A log time of 08:00:00 read at +08:00 (28800 seconds) becomes 00:00:00 UTC, the scale
        // the targets are on.
        const int64_t instant = *clock - offset;
        // The range also takes in times outside the windows, since the warning that shows it is
        // given just when nothing matched.
        if (!first_log || instant < *first_log) first_log = instant;
        if (!last_log || instant > *last_log) last_log = instant;
        if (ascending) {
            // The first target at or after the time; the one before it ends
            // its window, and the first target's window is one interval long.
            size_t k = static_cast<size_t>(std::lower_bound(targets.micros.begin(), targets.micros.end(), instant) -
                                           targets.micros.begin());
            // With targets at 10, 11 and 12 s and an interval of 1 s, 10.5 and 11 both go to 11
            // and 9.2 goes to 10, but 9 lies on the open start of the first window and is refused.
            // Past 12 the search itself returns n. Were the sample at 11 missing, the window of 12
            // would reach back to 10, so a delayed sample loses no log lines.
            if (k == 0 && instant <= targets.micros.front() - targets.interval_micros) k = n;
            return k;
        }
        // An unordered timeline rules out the binary search. Here each window is exactly one
        // interval long, open at its start and closed at its end, and the first target in list
        // order that holds the time gets the row.
        for (size_t i = 0; i < n; ++i) {
            if (targets.micros[i] - targets.interval_micros < instant && instant <= targets.micros[i]) return i;
        }
        return n;
    };
    for (const auto& [key, rows] : data) {
        if (rows.empty()) continue;
        // Rows without a time of their own share their key's target.
        const size_t shared = rows_carry_time ? n : target_of(key);
        for (const RowT& row : rows) {
            const size_t k = rows_carry_time ? target_of(own_time(row, key, true)) : shared;
            if (k == n) continue;
            any = true;
            aligned[k].push_back(&row);
        }
    }
    // The builders take the empty optional as a reason to write no table. One matched row is
    // enough to go on, and targets without rows then still get their place in the table.
    if (!any) {
        service_data_processor_logger().warning("Because the time of service report data and system data does not overlap, there is no "
                         "service data in the Excel file.{}",
                         overlap_hint(targets, first_log, last_log, log_utc_offset_seconds));
        return std::nullopt;
    }
    return aligned;
}

std::string text_of(const Value& value) {
    if (value.is_string()) return value.as_string();
    if (auto number = value.number()) return format_double(*number);
    return std::string();
}

// "time_num" and "time" of the k-th target (k from 1).
Row time_columns(const AlignmentTargets& targets, size_t k, const std::string& text) {
    return {TimeSeriesDataCalculation::time_num(k, targets.interval), Value(text)};
}

// The two time columns come first, so the first name in `parts` heads column 2. The column numbers
// passed to all_empty rest on this.
Row header_row(std::initializer_list<std::vector<std::string>> parts) {
    Row header{Value(D::TIME_NUM), Value(D::TIME)};
    for (const auto& part : parts) {
        for (const std::string& name : part) header.emplace_back(name);
    }
    return header;
}

// Whether every row of `table` has an empty text in each of `columns`.
bool all_empty(const Table& table, std::initializer_list<size_t> columns) {
    // Row 0 is the header and is skipped. A row too short to reach a column counts as empty there,
    // and so does a table without targets.
    for (size_t r = 1; r < table.size(); ++r) {
        for (size_t c : columns) {
            if (c < table[r].size() && !text_of(table[r][c]).empty()) return false;
        }
    }
    return true;
}

std::string stripped(std::string_view text) { return std::string(trim(text)); }

// A cell's texts joined by a separator, kept no longer than the cell can
// show: past the cell limit (counted in bytes, never fewer than its
// characters) the workbook would cut the rest anyway, so a second of a
// busy log does not hold all its messages again. Every text is counted.
class CellJoin {
public:
    explicit CellJoin(std::string_view separator) : separator_(separator) {}
    void add(std::string_view text) {
        // Each piece is appended whole or not at all, and the size is tested beforehand, so the
        // last piece may go over the limit. Cutting inside a piece could split a multi-byte
        // character. The count rises either way, so the number column stays exact after the text
        // stops growing.
        if (count_++ > 0 && text_.size() <= kCellBytes) text_.append(separator_);
        if (text_.size() <= kCellBytes) text_.append(text);
    }
    size_t count() const { return count_; }
    std::string take() { return std::move(text_); }

private:
    // A UTF-8 character takes at most four bytes, so a text longer than this has more than
    // CELL_TEXT_MAX_CHARS characters, and what is left out could not have been shown.
    static constexpr size_t kCellBytes = 4 * CELL_TEXT_MAX_CHARS;
    std::string_view separator_;
    std::string text_;
    size_t count_ = 0;
};

// Whether `text` without its blanks, in upper case, is `upper` (no copy:
// it runs once per row and level).
bool upper_stripped_is(std::string_view text, std::string_view upper) {
    // `upper` must hold no lower-case letters, or nothing matches it, because a to z in `text` are
    // raised before comparing. Testing the lengths first also keeps upper[i] in range.
    text = trim(text);
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (c != upper[i]) return false;
    }
    return true;
}

// The slow log's times are digits with a point; a text beyond the double
// range counts as 0 rather than ending the report.
double number_of(std::string_view text) { return parse_double(text).value_or(0.0); }

// A table under `header` with one row per target, in target order: the
// target's time columns, then what `cells(k, row)` appends for target k.
template <typename Cells>
Table target_table(const AlignmentTargets& targets, Row header, Cells cells) {
    // `cells` has to append as many cells as the header has after the two time columns. It gets k
    // from 0, the index into the aligned rows, while time_columns counts from 1.
    Table table{std::move(header)};
    for (size_t k = 0; k < targets.texts.size(); ++k) {
        Row row = time_columns(targets, k + 1, targets.texts[k]);
        cells(k, row);
        table.push_back(std::move(row));
    }
    return table;
}

}  // namespace

// `micros` and `texts` run in parallel, one entry per sample in timeline order, and the builders
// use one index for both. Times are kept as whole microseconds so that window bounds compare
// exactly; an interval of 0.1 s is stored as 100000.
AlignmentTargets make_alignment_targets(const std::vector<double>& timeline, double interval) {
    AlignmentTargets targets;
    targets.interval = interval;
    targets.interval_micros = static_cast<int64_t>(std::llround(interval * 1e6));
    for (double timestamp : timeline) {
        // The window ends at the sample's own instant; its clock text, cut
        // to the interval's decimals, only labels it. (Comparing log times
        // with the cut label would count lines stamped after the sample.)
        targets.micros.push_back(static_cast<int64_t>(std::llround(timestamp * 1e6)));
        targets.texts.push_back(PublicMethod::format_time_with_precision(timestamp, interval));
    }
    return targets;
}

std::optional<AlignedRows<TextRow>> align_time(const AlignmentTargets& targets, const application::TimeKeyedRows& data,
                                               int log_utc_offset_seconds, bool rows_carry_time) {
    return align_rows(targets, data, log_utc_offset_seconds, rows_carry_time);
}

// Rows of this form are placed by the key of their group, so the rows of a group stay together on
// one target.
std::optional<AlignedRows<Row>> align_time(const AlignmentTargets& targets,
                                           const std::vector<std::pair<std::string, std::vector<Row>>>& data,
                                           int log_utc_offset_seconds) {
    return align_rows(targets, data, log_utc_offset_seconds, false);
}

ServiceDataProcessor::ServiceDataProcessor(const application::ApplicationData& data,
                                           const std::vector<double>& timeline, double interval,
                                           int log_utc_offset_seconds)
    : data_(data), targets_(make_alignment_targets(timeline, interval)), log_utc_offset_seconds_(log_utc_offset_seconds) {}

// The kind brings its own table builder, so this method knows no log format. A builder that made
// nothing gives an empty optional, which spares callers a test for a name without tables.
std::optional<std::pair<std::string, NamedTables>> ServiceDataProcessor::process_service_data(
    const ApplicationKind& kind) const {
    NamedTables tables = kind.build_tables(ApplicationTableInput{data_, targets_, log_utc_offset_seconds_});
    if (tables.empty()) return std::nullopt;
    return std::make_pair(kind.display_name, std::move(tables));
}

NamedTables mysql_log_tables(const ApplicationTableInput& in) {
    // The error log's levels, and the suffixes of their table names.
    static const std::vector<std::pair<std::string, std::string>> kLevels = {
        {"DEBUG", "-Debug"}, {"INFO", "-Info"}, {"WARNING", "-Warning"}, {"ERROR", "-Error"}};
    NamedTables out;
    for (const auto& [key, log] : in.data.logs) {
        auto aligned = align_time(in.targets, log.data, in.log_utc_offset_seconds, in.data.rows_carry_time);
        if (!aligned) continue;
        if (key == "SystemLog") {
            // The system log: one table per log level, its entries counted per target.
            for (const auto& [level, suffix] : kLevels) {
                const Row header = header_row({log.header, {level + "_Num"}});
                // Each row gets the level, the joined messages and their count, so log.header has
                // to name the level and message columns. A target without entries of this level
                // keeps its row, with an empty text and a count of 0.
                Table table = target_table(in.targets, header, [&](size_t k, Row& row) {
                    CellJoin texts(kEntryJoin);
                    for (const TextRow* entry : (*aligned)[k]) {
                        if (entry->size() >= 2 && upper_stripped_is((*entry)[0], level)) texts.add(trim((*entry)[1]));
                    }
                    row.emplace_back(level);
                    const auto count = static_cast<int64_t>(texts.count());
                    row.emplace_back(texts.take());
                    row.emplace_back(count);
                });
                // Column 3 comes after time_num, time and the level and holds the joined messages.
                // A level without message text gets no table.
                if (all_empty(table, {3})) continue;
                out.emplace_back(key + suffix, std::move(table));
            }
        } else if (key == "SlowLog") {
            // The slow log: each target's slow statements with their figures.
            Table table = target_table(in.targets, header_row({log.header}), [&](size_t k, Row& row) {
                const auto& rows = (*aligned)[k];
                if (rows.empty()) {
                    row.insert(row.end(), {Value(" "), Value(" "), Value("Null")});
                } else if (rows.size() == 1) {
                    const TextRow& only = *rows.front();
                    row.insert(row.end(), {Value(number_of(only[0])), Value(number_of(only[1])), Value(only[2])});
                } else {
                    // Several statements share one row: the two figures are summed and the text
                    // lists each statement with its own. Query times of 1.5 and 2 with lock times
                    // of 0.5 and 0.25 give 3.5 and 0.75.
                    double query = 0, lock = 0;
                    std::string text;
                    for (const TextRow* entry : rows) {
                        const double q = number_of((*entry)[0]);
                        const double l = number_of((*entry)[1]);
                        query += q;
                        lock += l;
                        text += fmt::format("Query_time:{} Lock_time:{} - {}\n", format_double(q), format_double(l),
                                            (*entry)[2]);
                    }
                    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
                    row.insert(row.end(), {Value(query), Value(lock), Value(std::move(text))});
                }
            });
            // No all_empty test is needed: align_time returned a value, so at least one statement
            // landed in a window.
            out.emplace_back(key, std::move(table));
        } else if (key == "GeneralLog") {
            // The general log: each target's statement count and statements.
            Table table = target_table(in.targets, header_row({{"SQL_Num", "SQL"}}), [&](size_t k, Row& row) {
                CellJoin statements("; \n");
                for (const TextRow* entry : (*aligned)[k]) {
                    statements.add(entry->empty() ? std::string_view() : (*entry)[0]);
                }
                row.emplace_back(static_cast<int64_t>(statements.count()));
                row.emplace_back(statements.take());
            });
            out.emplace_back(key, std::move(table));
        }
    }
    return out;
}

NamedTables redis_log_tables(const ApplicationTableInput& in) {
    NamedTables out;
    for (const auto& [key, log] : in.data.logs) {
        auto aligned = align_time(in.targets, log.data, in.log_utc_offset_seconds, in.data.rows_carry_time);
        if (!aligned) continue;
        Table table = target_table(in.targets, header_row({log.header, {"Info_num"}}), [&](size_t k, Row& row) {
            // The first cell lists each distinct first field once, in order of appearance, and the
            // second lists the entries as pairs. Rows (12, a), (12, b) and (15, c) give 12 and 15
            // in the first cell, three pairs in the second and an Info_num of 3.
            std::vector<std::string> pids, pairs;
            std::unordered_set<std::string> seen;
            for (const TextRow* entry : (*aligned)[k]) {
                if (entry->size() < 2) continue;
                if (seen.insert(std::string((*entry)[0])).second) pids.emplace_back((*entry)[0]);
                pairs.push_back(fmt::format("{}: {}", (*entry)[0], (*entry)[1]));
            }
            row.emplace_back(join(pids, kEntryJoin));
            row.emplace_back(join(pairs, kEntryJoin));
            row.emplace_back(static_cast<int64_t>((*aligned)[k].size()));
        });
        out.emplace_back(key, std::move(table));
    }
    return out;
}

NamedTables level_log_tables(const ApplicationTableInput& in) {
    NamedTables out;
    for (const auto& [key, log] : in.data.logs) {
        auto aligned = align_time(in.targets, log.data, in.log_utc_offset_seconds, in.data.rows_carry_time);
        if (!aligned) continue;
        // The levels come from the log itself, not from a fixed list, and must be in upper case
        // for upper_stripped_is to match them.
        for (const std::string& level : log.log_level) {
            Table table = target_table(in.targets, header_row({log.header, {level + "_Num"}}), [&](size_t k, Row& row) {
                CellJoin second(kEntryJoin), third(kEntryJoin);
                for (const TextRow* entry : (*aligned)[k]) {
                    if (entry->size() < 3 || !upper_stripped_is((*entry)[0], level)) continue;
                    second.add(trim((*entry)[1]));
                    third.add(trim((*entry)[2]));
                }
                row.emplace_back(level);
                // Both joins receive one text per matching entry, so the two counts agree.
                const auto count = static_cast<int64_t>(std::max(second.count(), third.count()));
                row.emplace_back(second.take());
                row.emplace_back(third.take());
                row.emplace_back(count);
            });
            if (all_empty(table, {3, 4})) continue;
            out.emplace_back(key + "-" + level, std::move(table));
        }
    }
    return out;
}

NamedTables openmerrow_log_tables(const ApplicationTableInput& in) {
    NamedTables out;
    for (const auto& [key, log] : in.data.logs) {
        auto aligned = align_time(in.targets, log.data, in.log_utc_offset_seconds, in.data.rows_carry_time);
        if (!aligned) continue;
        Table table = target_table(in.targets, header_row({log.header, {"Info_num"}}), [&](size_t k, Row& row) {
            const auto& rows = (*aligned)[k];
            if (rows.empty()) {
                // One empty text per header column keeps Info_num under its own heading.
                for (size_t c = 0; c < log.header.size(); ++c) row.emplace_back(std::string());
            } else if (rows.size() == 1) {
                for (std::string_view value : *rows.front()) row.emplace_back(value);
            } else {
                size_t columns = rows.front()->size();
                // Rows may differ in length, so only the columns they have in common are joined,
                // which keeps (*entry)[c] in range. Rows of 5, 4 and 5 fields give four joined
                // cells.
                for (const TextRow* entry : rows) columns = std::min(columns, entry->size());
                for (size_t c = 0; c < columns; ++c) {
                    std::vector<std::string> values;
                    for (const TextRow* entry : rows) values.emplace_back((*entry)[c]);
                    row.emplace_back(join(values, kEntryJoin));
                }
            }
            row.emplace_back(static_cast<int64_t>(rows.size()));
        });
        out.emplace_back(key, std::move(table));
    }
    return out;
}

NamedTables general_log_tables(const ApplicationTableInput& in) {
    NamedTables out;
    const size_t n = in.targets.texts.size();
    for (const auto& [stem, result] : in.data.templates) {
        // The name of a part decides its tables: "kpi" and "logs" have forms of their own, and any
        // other name is treated as text. Each part is aligned separately.
        for (const auto& [part_name, part] : result.get_items()) {
            if (part->headers.empty() || part->data.empty()) continue;
            auto aligned = align_time(in.targets, part->data, in.log_utc_offset_seconds);
            // The remaining parts of this file are left out too.
            if (!aligned) break;
            const std::string part_word = part_name;
            if (part_word == "kpi") {
                // KPI parts: one table per KPI column, its values per target.
                for (size_t c = 0; c < part->headers.size(); ++c) {
                    const std::string& kpi = part->headers[c];
                    const bool sum = c < part->types.size() && part->types[c] == "SUM";
                    Table table = target_table(in.targets, header_row({{kpi}}), [&](size_t k, Row& row) {
                        const auto& rows = (*aligned)[k];
                        if (rows.empty() || rows.front()->empty()) {
                            row.emplace_back(std::string());
                        } else {
                            // Values 3, 0 and 4 give 7 in a SUM column and 7 / 2 = 3.5 in any
                            // other, as the 0 is not counted. With no usable value a SUM column
                            // shows 0 and an averaged one an empty text, which also avoids a
                            // division by 0.
                            double total = 0;
                            int64_t count = 0;
                            for (const Row* values : rows) {
                                if (c >= values->size()) continue;
                                const std::optional<double> number = (*values)[c].number();
                                // An empty cell and a 0 are both "no value".
                                if (!number || *number == 0) continue;
                                total += *number;
                                ++count;
                            }
                            if (sum) {
                                row.emplace_back(total);
                            } else if (count == 0) {
                                row.emplace_back(std::string());
                            } else {
                                row.emplace_back(round_half_even(total / static_cast<double>(count), 2));
                            }
                        }
                    });
                    out.emplace_back(fmt::format("{}-KPI-{}", stem, kpi), std::move(table));
                }
            } else if (part_word == "logs") {
                // Log parts: one table per log type, its entries counted per target.
                for (const std::string& level : part->types) {
                    const Row header = header_row({part->headers, {level + "_Num"}});
                    Table table = target_table(in.targets, header, [&](size_t k, Row& row) {
                        std::vector<std::string> texts;
                        for (const Row* values : (*aligned)[k]) {
                            // The case of the letters matters here, unlike in upper_stripped_is:
                            // an entry marked "error" belongs to the type "error" but not to
                            // "ERROR".
                            if (values->size() < 2 || stripped(text_of((*values)[0])) != level) continue;
                            texts.push_back(stripped(text_of((*values)[1])));
                        }
                        row.emplace_back(level);
                        row.emplace_back(join(texts, kEntryJoin));
                        row.emplace_back(static_cast<int64_t>(texts.size()));
                    });
                    if (all_empty(table, {3})) continue;
                    out.emplace_back(fmt::format("{}-LOGS-{}", stem, level), std::move(table));
                }
            } else {
                // Text tables: the targets in the order of their texts.
                std::vector<size_t> order(n);
                // `order` holds target indexes, sorted by clock text. Texts 10:00:02 and 10:00:01
                // at indexes 0 and 1 give the order 1, 0; the stable sort leaves targets with
                // equal texts in timeline order.
                std::iota(order.begin(), order.end(), size_t{0});
                std::stable_sort(order.begin(), order.end(),
                                 [&](size_t a, size_t b) { return in.targets.texts[a] < in.targets.texts[b]; });
                for (size_t c = 0; c < part->headers.size(); ++c) {
                    const std::string& column = part->headers[c];
                    Table table{header_row({{column, "INFO_Num"}})};
                    for (size_t position = 0; position < n; ++position) {
                        const size_t k = order[position];
                        std::vector<std::string> texts;
                        for (const Row* values : (*aligned)[k]) {
                            if (c < values->size()) texts.push_back(text_of((*values)[c]));
                        }
                        // time_num follows the position in the sorted table, while the text and
                        // the joined rows belong to target k.
                        Row row = time_columns(in.targets, position + 1, in.targets.texts[k]);
                        row.emplace_back(join(texts, "\n"));
                        row.emplace_back(static_cast<int64_t>(texts.size()));
                        table.push_back(std::move(row));
                    }
                    out.emplace_back(fmt::format("{}-TEXT-{}", stem, column), std::move(table));
                }
            }
        }
    }
    return out;
}

// The processor lasts only for this call, so the finished tables are moved out of its result. An
// empty optional is passed on as it is and means that the kind has nothing to show.
std::optional<ApplicationTables> get_device_data(const application::ApplicationData& data,
                                                 const std::vector<double>& timeline, const ApplicationKind& kind,
                                                 double interval, int log_utc_offset_seconds) {
    ServiceDataProcessor processor(data, timeline, interval, log_utc_offset_seconds);
    auto tables = processor.process_service_data(kind);
    if (!tables) return std::nullopt;
    return ApplicationTables{std::move(*tables)};
}

}  // namespace ostprof::report
