// The application log kinds of `report --parse`: one descriptor per kind
// holds everything the program knows of it, and every step reads it: the
// TYPE word and its line of the --parse help, which files its directory may
// hold, how its files are parsed, how its tables are built on the
// collection timeline and which charts each of its tables gets, with the
// columns a chart draws named by their header text. Adding a kind is one
// more entry in application_kinds() plus the kind's own parser and table
// builder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/application_loader.h"
#include "report/chart_catalogue.h"
#include "report/system_data.h"

namespace ostprof::report {

struct AlignmentTargets;

// What a table builder reads: the parsed logs and the collection timeline.
struct ApplicationTableInput {
    const application::ApplicationData& data;
    const AlignmentTargets& targets;
    int log_utc_offset_seconds;
};

// A column a chart draws, named by the header text of the table's header
// row rather than by its position, so that a builder that moves, renames or
// drops a column makes the chart fail instead of drawing another column.
struct ChartColumn {
    enum class Kind {
        Named,   // the column whose header is `name`
        Count,   // the last column, whose header ends in "_Num" or "_num"
        Values,  // every column after "time_num" and "time"
    };
    Kind kind = Kind::Named;
    std::string name;

    static ChartColumn named(std::string header) { return {Kind::Named, std::move(header)}; }
    static ChartColumn count() { return {Kind::Count, {}}; }
    static ChartColumn values() { return {Kind::Values, {}}; }
};

// One chart of an application table: title, value axis title, the columns
// drawn against the elapsed time (column 0) and its sheet column.
struct ApplicationChart {
    std::string title;
    std::string y_title;
    std::vector<ChartColumn> columns;
    int insert_col = 0;
};

// The chart of `chart` with its columns found in `header` (the table's
// header row). A column the header does not have raises
// std::invalid_argument naming the chart, the column and the header.
TablePlotInfo resolve_chart(const ApplicationChart& chart, const std::vector<std::string>& header);

struct ApplicationKind {
    // The --parse TYPE word ("mysql").
    std::string word;
    // The name of its tables in the report ("Mysql"); its sheet is
    // "{display_name}_log".
    std::string display_name;
    // Its line of the --parse help, after "{word}: ".
    std::string help;
    // Whether its directory may hold CSV files only.
    bool csv_only = false;
    // Parses the files, grouping their rows by time keys of the report
    // interval's decimals; a fault of a file raises ParamsCheckException.
    std::function<application::ApplicationData(const std::vector<std::string>& files, double interval,
                                                int log_utc_offset_seconds)>
        load;
    // Its tables on the collection timeline, each starting with "time_num"
    // and "time".
    std::function<NamedTables(const ApplicationTableInput&)> build_tables;
    // The charts of its table titled `title`; none when the title is not
    // one of its tables (the table then gets the default chart).
    std::function<std::vector<ApplicationChart>(const std::string& title)> charts;
};

// The charts of the table titled `title` of `kind` whose header row is
// `header`: the kind's charts for the title with their columns found
// (ChartRule::Application), or the default chart when the kind has none
// for it. A chart naming a column the header lacks is left out, and what is
// wrong with it is added to `faults`.
ChartChoice select_application_charts(const ApplicationKind& kind, const std::string& title,
                                      const std::vector<std::string>& header, std::vector<std::string>& faults);

// Every kind, in the order the --parse help lists them.
const std::vector<ApplicationKind>& application_kinds();

// The kind of a --parse TYPE word, or nothing.
const ApplicationKind* find_application_kind(std::string_view word);
// The kind whose tables are named `display_name`, or nothing.
const ApplicationKind* find_application_kind_by_display_name(std::string_view display_name);

// The --parse TYPE words, in the kinds' order.
std::vector<std::string> application_kind_words();

// The --parse help: the supported TYPE words, one a line, each line starting
// with `indent`.
std::string application_kinds_help(const std::string& indent);

// The message for a --parse TYPE word that names no kind.
std::string unsupported_app_message(const std::string& input_name);

// One application kind and the log files found for it.
struct ApplicationArgs {
    const ApplicationKind* kind = nullptr;
    std::vector<std::string> files;
};

// The kind of `word` and the files of `directory` (see
// app_directory_files): nothing when the path is no directory; an unknown
// word raises ParamsCheckException APP_NAME_ERROR with unsupported_app_message.
std::optional<ApplicationArgs> parse_app_directory(const std::string& word, const std::string& directory);

}  // namespace ostprof::report
