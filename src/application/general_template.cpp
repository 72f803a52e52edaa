/*
 * Reads CSV template files and splits each into KPI, log and text tables keyed by time. read_data
 * turns the text into a header and numbered rows, and process_data has classify_header give each
 * column a kind, then checks each row and deals its cells out by that kind. Column positions tie
 * the steps together, so ignored columns keep their place in the list. A fault throws through
 * `fail`, which ends the load of all files. template_get_all runs the two steps per path and files
 * the results by stem; joining keys by interval is the separate step
 * template_partition_by_intervals.
 */
#include "application/general_template.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "application/application_constants.h"
#include "application/application_info.h"
#include "application/log_regex.h"
#include "application/time_key.h"
#include "utils/exceptions.h"
#include "utils/number_parse.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace ostprof::application {

namespace {

const Logger& general_template_logger() { return get_logger("application.general_template"); }

constexpr const char* kSeeReadme = "For details about the file format, see README.";

[[noreturn]] void fail(const char* code, std::string text) { throw ParamsCheckException(code, std::move(text)); }

std::string upper(std::string_view text) { return ascii_upper(std::string(text)); }

// The CSV cells of `content`, rows with the line they start on.
CVSDataDTO split_csv(const std::string& path, std::string_view content) {
    std::vector<std::pair<size_t, std::vector<std::string>>> rows;
    std::vector<std::string> row;
    std::string field;
    bool in_quotes = false;
    // Remembers that the current field began with a quote, even if it is empty. A line holding
    // just "" thus counts as a row with one empty cell, not as a blank line.
    bool field_quoted = false;
    size_t line = 1;
    // The line the current row began on. It differs from `line` once a quoted field spans lines,
    // and error messages name this one.
    size_t row_line = 1;
    size_t quote_line = 1;
    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
    };
    // Blankness has to be judged before end_field, which adds a cell even for an empty line. The
    // clear afterwards brings the moved-from row back to a known empty state.
    auto end_row = [&] {
        const bool blank = row.empty() && field.empty() && !field_quoted;
        end_field();
        if (!blank) rows.emplace_back(row_line, std::move(row));
        row.clear();
        field_quoted = false;
    };
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (in_quotes) {
            if (c == '"') {
                // Inside quotes a doubled quote stands for one, and the second is stepped over:
                // "a""b" reads as a"b. A single quote ends the quoted part.
                if (i + 1 < content.size() && content[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                // A line break inside quotes belongs to the cell, but still counts so that later
                // rows report their right line.
                if (c == '\n') ++line;
                field.push_back(c);
            }
            continue;
        }
        // A quote opens a quoted field only at its very start; in a"b it is an ordinary character.
        if (c == '"' && field.empty() && !field_quoted) {
            in_quotes = true;
            field_quoted = true;
            quote_line = line;
        } else if (c == ',') {
            end_field();
            field_quoted = false;
        } else if (c == '\r' || c == '\n') {
            // "\r\n" is one line break. Without this step the "\n" would end a second, blank row
            // and count the line twice.
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
            end_row();
            ++line;
            row_line = line;
        } else {
            field.push_back(c);
        }
    }
    // An open quote swallows everything up to the end of the file, so the message names the line
    // where it was opened.
    if (in_quotes) {
        fail(ReportErrorInfo::MALFORMED_ERROR,
             fmt::format("The quote opened on line {} of the {} file is never closed. {}", quote_line, path,
                         kSeeReadme));
    }
    // Ends a last row that has no line break after it. A file ending in a line break has nothing
    // pending here and gains no extra row.
    if (!field.empty() || !row.empty() || field_quoted) end_row();
    CVSDataDTO csv;
    if (rows.empty()) return csv;
    // The first row that is not blank is the header, even if blank lines come before it. A file
    // without rows leaves the headers empty, which process_data rejects.
    csv.headers = std::move(rows.front().second);
    rows.erase(rows.begin());
    csv.data = std::move(rows);
    return csv;
}

// Accepts plain decimal notation such as 12, 3., .5 and -1.2e3. Words such as nan or inf, hex
// numbers and digit grouping are refused before parse_double sees them.
bool is_kpi_number(std::string_view cell) {
    static const LogRegex number(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
    return number.search(cell);
}

// The pattern fixes the shape only and would let month 13 pass, so clock_micros must also make a
// time of the text.
bool is_time_text(std::string_view cell) {
    static const LogRegex time(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?$)");
    return time.search(cell) && clock_micros(cell).has_value();
}

// Ignored marks a column that goes into no part but still takes up a cell in each row.
enum class ColumnKind { Time, Kpi, Level, Information, Text, Ignored };

// `type` is filled for KPI columns only, with SUM or AVG in upper case.
struct Column {
    ColumnKind kind = ColumnKind::Text;
    std::string name;
    std::string type;
};

// Returns one Column per header cell, in the same order, so that process_data can use one index
// for both columns and cells. The header must not be empty, as its first cell is read without a
// check.
std::vector<Column> classify_header(const std::string& path, const std::vector<std::string>& header) {
    bool has_time = false;
    for (const std::string& cell : header) has_time = has_time || upper(cell) == SupportHeaderTag::TIME;
    if (!has_time) {
        fail(ReportErrorInfo::EMPTY_HEADER_ERROR,
             fmt::format("TIME is missing in the first row of the {} file. Unable to align timeline. As a result, the "
                         "timeline cannot be aligned. {}",
                         path, kSeeReadme));
    }
    if (upper(header.front()) != SupportHeaderTag::TIME) {
        fail(ReportErrorInfo::EMPTY_HEADER_ERROR,
             fmt::format("TIME must be in the first column of the {} file. {}", path, kSeeReadme));
    }
    std::optional<std::string> level, information;
    for (const std::string& cell : header) {
        if (upper(cell) == SupportHeaderTag::LEVEL && !level) level = cell;
        if (upper(cell) == SupportHeaderTag::INFORMATION && !information) information = cell;
    }
    const bool logs = level && information;
    // One of the pair alone is not an error: the load goes on with a warning, and the lone column
    // becomes Ignored below.
    if (level.has_value() != information.has_value()) {
        const std::string& missing = level ? SupportHeaderTag::INFORMATION : SupportHeaderTag::LEVEL;
        general_template_logger().warning("{} is missing in the first row of the {} file, so the data in the column {} will not be "
                         "processed. Use both LEVEL and INFORMATION to specify the log level and information.",
                         missing, path, level ? *level : *information);
    }

    // Exactly three letters in brackets make a KPI candidate. "qps(sum)" gives the name qps and
    // type SUM, "load(1m)" does not match and stays text, and "rate(abc)" matches but is refused
    // for its type.
    static const LogRegex kpi(R"(^(.+)\(([A-Za-z]{3})\))", true);
    std::vector<Column> columns;
    std::unordered_set<std::string> kpi_names;
    std::optional<std::string> seen_level, seen_information;
    std::vector<std::string_view> groups;
    for (size_t c = 0; c < header.size(); ++c) {
        const std::string& cell = header[c];
        if (cell.empty()) fail(ReportErrorInfo::EMPTY_HEADER_ERROR, fmt::format("The report {} has a empty header.", path));
        if (c == 0) {
            columns.push_back({ColumnKind::Time, cell, ""});
            continue;
        }
        if (kpi.search(cell, groups)) {
            std::string name(groups[1]);
            std::string type = upper(groups[2]);
            if (type != SupportHeaderType::SUM && type != SupportHeaderType::AVG) {
                fail(ReportErrorInfo::INVALID_HEADER_TYPE_ERROR,
                     fmt::format("The first row of the {} file contains an invalid KPI processing type {}. The valid "
                                 "type is [SUM|AVG]. {}",
                                 path, type, kSeeReadme));
            }
            // Names are compared without their type, so "qps(SUM)" and "qps(AVG)" clash: both
            // would be titled qps. The insert copies the name, which leaves it usable for the
            // message and the move below.
            if (!kpi_names.insert(name).second) {
                fail(ReportErrorInfo::DUPLICATE_LEVEL_OR_INFORMATION_TAG,
                     fmt::format("The first row of the {} file contains a duplicate name {}.", path, name));
            }
            columns.push_back({ColumnKind::Kpi, std::move(name), std::move(type)});
            continue;
        }
        const std::string tag = upper(cell);
        // The first column is already the time, so a further TIME column is dropped from the
        // result rather than refused.
        if (tag == SupportHeaderTag::TIME) {
            columns.push_back({ColumnKind::Ignored, cell, ""});
            continue;
        }
        if (tag == SupportHeaderTag::LEVEL || tag == SupportHeaderTag::INFORMATION) {
            // Tags match in any case, so a repeat can be spelled alike or not. LEVEL twice reports
            // a duplicated column, while LEVEL and level report a duplicated tag.
            std::optional<std::string>& seen = tag == SupportHeaderTag::LEVEL ? seen_level : seen_information;
            if (seen) {
                if (*seen == cell) {
                    fail(ReportErrorInfo::DUPLICATE_COL_NAME_ERROR, fmt::format("column {} is duplicated", cell));
                }
                fail(ReportErrorInfo::DUPLICATE_LEVEL_OR_INFORMATION_TAG,
                     fmt::format("The first row of the {} file contains a duplicate name LEVEL/INFORMATION.", path));
            }
            seen = cell;
            const ColumnKind kind = !logs ? ColumnKind::Ignored
                                    : tag == SupportHeaderTag::LEVEL ? ColumnKind::Level
                                                                     : ColumnKind::Information;
            columns.push_back({kind, cell, ""});
            continue;
        }
        columns.push_back({ColumnKind::Text, cell, ""});
    }
    return columns;
}

}  // namespace

// The object returned by read_log_file lives until the end of this statement, long enough for
// split_csv to copy the cells into strings of their own.
CVSDataDTO read_data(const std::string& path) { return split_csv(path, read_log_file(path)->text()); }

ResultDTO process_data(const std::string& path, const CVSDataDTO& csv) {
    if (csv.headers.empty()) {
        fail(ReportErrorInfo::EMPTY_HEADER_ERROR, fmt::format("The report {} has a empty header.", path));
    }
    const std::vector<Column> columns = classify_header(path, csv.headers);
    if (csv.data.empty()) {
        fail(ReportErrorInfo::EMPTY_DATA_COL_ERROR,
             fmt::format("The {} file has no data rows below its first row. {}", path, kSeeReadme));
    }
    ResultDTO result;
    size_t level_col = 0, info_col = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        if (column.kind == ColumnKind::Kpi) {
            result.kpi.headers.push_back(column.name);
            result.kpi.types.push_back(column.type);
        } else if (column.kind == ColumnKind::Text) {
            result.text.headers.push_back(column.name);
        } else if (column.kind == ColumnKind::Level) {
            level_col = c;
        } else if (column.kind == ColumnKind::Information) {
            info_col = c;
        }
    }
    // Column 0 is the time, so 0 can stand for "no log columns". classify_header marks both log
    // columns or neither, so testing one is enough.
    const bool logs = level_col != 0;
    // The values of a log row are (level, information); its titles follow them.
    if (logs) result.logs.headers = {columns[level_col].name, columns[info_col].name};

    std::unordered_set<std::string> times;
    std::unordered_set<std::string> levels;
    for (const auto& [line, cells] : csv.data) {
        // The later cell lookups by column index rely on this check.
        if (cells.size() != columns.size()) {
            fail(ReportErrorInfo::EMPTY_DATA_COL_ERROR,
                 fmt::format("Line {} of the {} file has {} cells, but its first row has {}. {}", line, path,
                             cells.size(), columns.size(), kSeeReadme));
        }
        const std::string& time = cells.front();
        if (!is_time_text(time)) {
            fail(ReportErrorInfo::INVALID_TIME_FORMAT_ERROR,
                 fmt::format("In the file {}, {} Invalid time format, valid format are yyyy-mm-dd hh:mm:ss.x+", path,
                             time));
        }
        // Times are compared as written, so a repeat means the same text, not the same moment.
        if (!times.insert(time).second) {
            fail(ReportErrorInfo::DUPLICATE_TIMESTAMP_ERROR, fmt::format("The report {} has duplicate time {} ", path, time));
        }
        Row kpi_row, text_row;
        // Collects the row's KPI cells as written, so that the error after the loop can list them
        // all and not just the bad one.
        std::vector<std::string> kpi_cells;
        bool kpi_ok = true;
        for (size_t c = 1; c < columns.size(); ++c) {
            if (columns[c].kind == ColumnKind::Kpi) {
                const std::string_view cell = trim(cells[c]);
                kpi_cells.push_back(cells[c]);
                if (cell.empty()) {
                    // A missing value stays an empty string, distinct from a measured 0, and keeps
                    // the row in step with the KPI titles.
                    kpi_row.emplace_back(std::string());
                } else if (auto number = is_kpi_number(cell) ? parse_double(cell) : std::nullopt) {
                    // A number beyond the double range is no number either.
                    kpi_row.emplace_back(*number);
                } else {
                    kpi_ok = false;
                }
            } else if (columns[c].kind == ColumnKind::Text) {
                text_row.emplace_back(cells[c]);
            }
        }
        if (!kpi_ok) {
            fail(ReportErrorInfo::INVALID_KPI_DATA_TYPE,
                 fmt::format("In the file {}, {} data is not [INT|FLOAT]", path, quoted_list(kpi_cells)));
        }
        // A part without columns gets no rows, so its data stays empty instead of holding one
        // empty row per time.
        if (!result.kpi.headers.empty()) result.kpi.data.emplace_back(time, std::vector<Row>{std::move(kpi_row)});
        if (logs) {
            const std::string& level = cells[level_col];
            // For the log part `types` lists the distinct levels in order of first appearance:
            // ERROR, INFO, ERROR gives ERROR, INFO. An empty level is left out here, but its row
            // is still kept.
            if (!level.empty() && levels.insert(level).second) result.logs.types.push_back(level);
            result.logs.data.emplace_back(time, std::vector<Row>{Row{Value(level), Value(cells[info_col])}});
        }
        if (!result.text.headers.empty()) result.text.data.emplace_back(time, std::vector<Row>{std::move(text_row)});
    }
    return result;
}

TemplateResults template_get_all(const std::vector<std::string>& log_paths) {
    TemplateResults results;
    for (const std::string& path : log_paths) {
        ResultDTO result = process_data(path, read_data(path));
        const std::string stem = file_stem(path);
        bool replaced = false;
        // A repeated stem takes over the place of the earlier file. Stems x, y, x give x, y, with
        // x holding the content of the third file.
        for (auto& [existing, old] : results) {
            if (existing == stem) {
                old = std::move(result);
                replaced = true;
                break;
            }
        }
        if (!replaced) results.emplace_back(stem, std::move(result));
    }
    return results;
}

void template_partition_by_intervals(TemplateResults& results, int decimals) {
    for (auto& [stem, result] : results) {
        // Pointers let the loop change the parts in place.
        for (TemplateDataDTO* part : {&result.kpi, &result.logs, &result.text}) {
            TimeKeyedValues grouped;
            std::unordered_map<std::string, size_t> index;
            for (auto& [key, rows] : part->data) {
                // With 0 decimals, keys ending in 00.2 and 00.7 both become 00, and their rows end
                // up under one key. The rows are only joined, not added or averaged.
                std::string truncated = truncate_time_key(key, decimals);
                auto [it, inserted] = index.try_emplace(truncated, grouped.size());
                // try_emplace copied the key into the index, so the string can be moved here. The
                // reference to the group is taken afterwards, because appending may move the
                // groups in memory.
                if (inserted) grouped.emplace_back(std::move(truncated), std::vector<Row>{});
                auto& target = grouped[it->second].second;
                for (Row& row : rows) target.push_back(std::move(row));
            }
            part->data = std::move(grouped);
        }
    }
}

}  // namespace ostprof::application
