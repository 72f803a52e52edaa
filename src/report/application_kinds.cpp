/*
 * Describes each application log kind in one descriptor and serves chart choices, help text and
 * command-line arguments from that list. make_kinds() fills the list once, application_kinds()
 * hands it out, and the lookups and messages read it from there. parse_app_directory() goes from a
 * TYPE word to a kind and its files, while select_application_charts() goes from a table title to
 * charts: the kind's chart function picks them by title, then resolve_chart() turns their header
 * names into column positions. Titles and headers are thus the link to the table builders, and
 * renaming one changes which charts come out.
 */
#include "report/application_kinds.h"

#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "application/application_parsers.h"
#include "report/data_processing/service_data_processor.h"
#include "utils/exceptions.h"
#include "utils/params_check.h"
#include "utils/text.h"

namespace ostprof::report {

namespace {

// Sheet columns (from 0 = column A) where the charts of a kind's tables
// start: right of its widest table.
constexpr int kMysqlChartCol = 6;             // G
constexpr int kRedisChartCol = 5;             // F
constexpr int kLevelLogChartCol = 6;          // G, Flink, Kafka and Spark
constexpr int kOpenMerrowChartCol = 10;       // K
constexpr int kGeneralChartCol = 5;           // F

constexpr const char* kCountAxis = "count";

// "{name}\nYou can view details by time in the {name} data on the left. "
std::string details_title(const std::string& name) {
    return name + "\nYou can view details by time in the " + name + " data on the left. ";
}

// The initialiser follows the member order of ApplicationChart; swapping the two strings there
// would still compile and exchange title and axis. Callers whose values are no counts pass their
// own axis title, as the slow log does with "Time (s)".
ApplicationChart count_chart(std::string title, std::vector<ChartColumn> columns, int insert_col,
                             std::string y_title = kCountAxis) {
    return {std::move(title), std::move(y_title), std::move(columns), insert_col};
}

// The parsers' kinds load their files through their parser; the general
// template has its own reader.
template <typename Parser>
application::ApplicationData load_with(const std::vector<std::string>& files, double interval, int) {
    // The unnamed int is the UTC offset: it is accepted so that the function fits
    // ApplicationKind::load, and dropped because these parsers are built without it.
    return application::load_application_data(Parser(), files, interval);
}

// The MySQL tables by name: each level table of the error log counts its
// level's lines, the slow log draws its two times, the general log its
// statement count.
std::vector<ApplicationChart> mysql_charts(const std::string& title) {
    static const std::map<std::string, ApplicationChart> charts = {
        {"SystemLog-Error",
         count_chart("Mysql Error Log \nYou can view details by time in the SystemLog-Error data on the left.",
                     {ChartColumn::named("ERROR_Num")}, kMysqlChartCol)},
        {"SystemLog-Warning",
         count_chart("Mysql Warning Log \nYou can view details by time in the systemLog-Warning data on the left.",
                     {ChartColumn::named("WARNING_Num")}, kMysqlChartCol)},
        {"SystemLog-Debug",
         count_chart("Mysql Debug Log \nYou can view details by time in the systemLog-Debug data on the left.",
                     {ChartColumn::named("DEBUG_Num")}, kMysqlChartCol)},
        {"SystemLog-Info",
         count_chart("Mysql Info Log \nYou can view details by time in the SystemLog-Info data on the left.",
                     {ChartColumn::named("INFO_Num")}, kMysqlChartCol)},
        {"SlowLog",
         count_chart("Mysql Slow Log \nYou can view SQL statements executed by time in the SlowLog data on the left.",
                     {ChartColumn::named("Query_time"), ChartColumn::named("Lock_time")}, kMysqlChartCol,
                     "Time (s)")},
        {"GeneralLog",
         count_chart("Mysql General Log \nYou can view SQL statements executed by time in the SlowLog data on the "
                     "left. ",
                     {ChartColumn::named("SQL_Num")}, kMysqlChartCol)},
    };
    // The whole title must match, case included, unlike the substring tests of the other kinds. An
    // unknown title gives an empty list, which makes select_application_charts() take the default
    // chart.
    auto it = charts.find(title);
    if (it == charts.end()) return {};
    return {it->second};
}

// A log table of a file ("{prefix}--{stem}...") draws its count column.
std::function<std::vector<ApplicationChart>(const std::string&)> file_log_charts(std::string prefix, int insert_col) {
    // The prefix moves into the closure because the returned function is kept in the kind's
    // descriptor and outlives this call. It is looked for anywhere in the title, not just at its
    // start.
    return [prefix = std::move(prefix), insert_col](const std::string& title) -> std::vector<ApplicationChart> {
        if (!contains(title, prefix)) return {};
        return {count_chart(details_title(title), {ChartColumn::count()}, insert_col)};
    };
}

// The column is asked for by name, so a Redis table without "Info_num" produces a fault even if
// another count column stands last.
std::vector<ApplicationChart> redis_charts(const std::string& title) {
    if (!contains(title, "RedisLog")) return {};
    return {count_chart(title + "\nYou can view the PID and corresponding information in the RedisLog data on the left.",
                        {ChartColumn::named("Info_num")}, kRedisChartCol)};
}

// The general template's tables: a KPI table draws its values, a log or
// text table its count column; a name with several kinds gets each.
std::vector<ApplicationChart> general_charts(const std::string& title) {
    // A title holding both "KPI" and "-LOGS" yields two charts, the values first and the count
    // second, both starting at the same sheet column.
    std::vector<ApplicationChart> out;
    if (contains(title, "KPI")) out.push_back(count_chart(title, {ChartColumn::values()}, kGeneralChartCol, "value"));
    for (const char* kind : {"-LOGS", "TEXT"}) {
        if (contains(title, kind)) {
            out.push_back(count_chart(details_title(title), {ChartColumn::count()}, kGeneralChartCol));
        }
    }
    return out;
}

// Each initialiser follows the member order of ApplicationKind: word, display name, help, CSV-only
// flag, loader, table builder, chart function. The order of the entries is also the order of the
// help lines and of application_kind_words().
std::vector<ApplicationKind> make_kinds() {
    std::vector<ApplicationKind> kinds;
    // MySqlParser is constructed with the UTC offset, which load_with() would drop, so this kind
    // has a lambda of its own.
    kinds.push_back({"mysql", "Mysql", "errorlog, generallog, and slowlog reports of MySQL 5.7.27 to 8.0.5.", false,
                     [](const std::vector<std::string>& files, double interval, int offset) {
                         return application::load_application_data(application::MySqlParser(offset), files, interval);
                     },
                     mysql_log_tables, mysql_charts});
    kinds.push_back({"flink", "Flink", "jobmanager and taskmanager system-level logs of Flink 1.20.1 to 2.0.0.", false,
                     load_with<application::FlinkParser>,
                     level_log_tables,
                     file_log_charts("FlinkLog", kLevelLogChartCol)});
    kinds.push_back({"redis", "Redis", "Redis-server logs of Redis 5.0.12 to 6.0.20.", false,
                     load_with<application::RedisParser>, redis_log_tables, redis_charts});
    kinds.push_back({"spark", "Spark", "system-level logs of Spark 3.1.1 to 3.2.1.", false,
                     load_with<application::SparkParser>,
                     level_log_tables,
                     file_log_charts("SparkLog", kLevelLogChartCol)});
    kinds.push_back({"kafka", "Kafka", "system-level logs of Kafka 2.8.2-1 to 2.13-4.", false,
                     load_with<application::KafkaParser>,
                     level_log_tables,
                     file_log_charts("KafkaLog", kLevelLogChartCol)});
    kinds.push_back({"openMerrow", "openMerrow", "system-level logs of openMerrow 5.0.0LTS to 7.0.0.RC.", false,
                     load_with<application::OpenMerrowParser>, openmerrow_log_tables,
                     file_log_charts("openMerrowLog", kOpenMerrowChartCol)});
    // The true flag restricts the directory to CSV files. The line break inside the help text is
    // indented later by application_kinds_help().
    kinds.push_back({"general", "General",
                     "reports can be generated by performance test tools such as Sysbench.\n"
                     "Other reports can also be generated but they must meet specific formats. For details, see README.",
                     true,
                     [](const std::vector<std::string>& files, double interval, int) {
                         return application::load_template_data(files, interval);
                     },
                     general_log_tables, general_charts});
    return kinds;
}

// The length is tested first because size() - 4 would wrap around for a shorter header and make
// compare() throw. Just the two spellings count: "Info_num" passes, "INFO_NUM" does not.
bool ends_with_count(const std::string& header) {
    return header.size() >= 4 && (header.compare(header.size() - 4, 4, "_Num") == 0 ||
                                  header.compare(header.size() - 4, 4, "_num") == 0);
}

}  // namespace

// Offsets are appended in the order the chart lists its columns, and a Values entry may add
// several. The first column that is not found ends the work with an exception, so a chart never
// comes back with part of its columns.
TablePlotInfo resolve_chart(const ApplicationChart& chart, const std::vector<std::string>& header) {
    // Throws on every call, so the code after a check can rely on it having passed.
    auto fail = [&](const std::string& what) {
        throw std::invalid_argument(fmt::format("The chart \"{}\" draws {}, which the table's header ({}) does not have.",
                                                chart.title, what, join(header, ", ")));
    };
    TablePlotInfo info;
    info.graph_name = chart.title;
    info.y1_unit = chart.y_title;
    info.insert_col = chart.insert_col;
    for (const ChartColumn& column : chart.columns) {
        switch (column.kind) {
            case ChartColumn::Kind::Named: {
                int found = -1;
                for (size_t c = 0; c < header.size(); ++c) {
                    // The loop runs on after a match, so of two equal headers the last one wins.
                    // With the header time_num, time, Query_time, Lock_time the slow log's columns
                    // become 2 and 3.
                    if (header[c] == column.name) found = static_cast<int>(c);
                }
                if (found < 0) fail("the column \"" + column.name + "\"");
                info.y1_col_offsets.push_back(found);
                break;
            }
            case ChartColumn::Kind::Count:
                // Two time columns come first, so a count column needs a row of at least three; a
                // row of exactly three gives offset 2.
                if (header.size() < 3 || !ends_with_count(header.back())) fail("a count column (\"..._Num\") last");
                info.y1_col_offsets.push_back(static_cast<int>(header.size()) - 1);
                break;
            case ChartColumn::Kind::Values:
                if (header.size() < 3) fail("a value column after the time columns");
                // Starts behind the two time columns: a header of five columns gives the offsets
                // 2, 3 and 4.
                for (size_t c = 2; c < header.size(); ++c) info.y1_col_offsets.push_back(static_cast<int>(c));
                break;
        }
    }
    return info;
}

ChartChoice select_application_charts(const ApplicationKind& kind, const std::string& title,
                                      const std::vector<std::string>& header, std::vector<std::string>& faults) {
    const std::vector<ApplicationChart> charts = kind.charts(title);
    // The default chart is for titles the kind does not know. If the kind has charts but none can
    // be resolved, the result below keeps ChartRule::Application with an empty list.
    if (charts.empty()) return default_charts(title, static_cast<int>(header.size()));
    ChartChoice choice{ChartRule::Application, {}};
    for (const ApplicationChart& chart : charts) {
        try {
            choice.charts.push_back(resolve_chart(chart, header));
        } catch (const std::invalid_argument& e) {
            // Faults are appended to what the caller already holds, and the loop goes on, so one
            // bad chart does not cost the table its others.
            faults.push_back(fmt::format("{} table {}: {}", kind.display_name, title, e.what()));
        }
    }
    return choice;
}

const std::vector<ApplicationKind>& application_kinds() {
    // Built on first use and never changed afterwards, because the find functions and
    // ApplicationArgs hand out pointers into this vector that a reallocation would invalidate.
    static const std::vector<ApplicationKind> kinds = make_kinds();
    return kinds;
}

const ApplicationKind* find_application_kind(std::string_view word) {
    for (const ApplicationKind& kind : application_kinds()) {
        if (kind.word == word) return &kind;
    }
    return nullptr;
}

const ApplicationKind* find_application_kind_by_display_name(std::string_view display_name) {
    for (const ApplicationKind& kind : application_kinds()) {
        if (kind.display_name == display_name) return &kind;
    }
    return nullptr;
}

std::vector<std::string> application_kind_words() {
    std::vector<std::string> words;
    for (const ApplicationKind& kind : application_kinds()) words.push_back(kind.word);
    return words;
}

std::string application_kinds_help(const std::string& indent) {
    std::string out;
    for (const ApplicationKind& kind : application_kinds()) {
        // The separator goes before each entry but the first, so the text does not end in a line
        // break.
        if (!out.empty()) out += '\n';
        // Further lines of a kind's text stand under its first.
        const std::string continuation = "\n" + indent + std::string(kind.word.size() + 2, ' ');
        std::string text = kind.help;
        // The search resumes behind the inserted text, since that text itself starts with a line
        // break and would otherwise be replaced again without end. For "general" the further lines
        // get the indent plus 9 spaces, 7 for the word and 2 for ": ".
        for (size_t pos = text.find('\n'); pos != std::string::npos; pos = text.find('\n', pos + continuation.size())) {
            text.replace(pos, 1, continuation);
        }
        out += indent + kind.word + ": " + text;
    }
    return out;
}

std::string unsupported_app_message(const std::string& input_name) {
    return fmt::format(
        "Currently, the analysis of {} report is not supported.\n"
        "Input the report type and directory. The following report types are supported:\n{}",
        input_name, application_kinds_help(""));
}

std::optional<ApplicationArgs> parse_app_directory(const std::string& word, const std::string& directory) {
    const ApplicationKind* kind = find_application_kind(word);
    // The word is checked before the directory, so an unknown word raises its error even when the
    // path is wrong too.
    if (!kind) throw ParamsCheckException(ParamsCheckErrorInfo::APP_NAME_ERROR, unsupported_app_message(word));
    std::optional<std::vector<std::string>> files = app_directory_files_of(directory, kind->csv_only);
    // Tests whether there is a list at all, not whether it has entries: an empty list is passed on
    // to the caller.
    if (!files) return std::nullopt;
    return ApplicationArgs{kind, std::move(*files)};
}

}  // namespace ostprof::report
