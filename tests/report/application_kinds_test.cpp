// The application kinds as every step reads them: the --parse words, help
// and refusal, the directory a kind accepts, the charts each kind's tables
// get with their columns found by header text, and, on the fixture logs of
// every kind, that each chart finds its columns in the tables its own
// builder makes (a builder that renames or drops a charted column fails
// here instead of having the chart draw another column).
#include "report/application_kinds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "report/data_processing/service_data_processor.h"
#include "utils/exceptions.h"
#include "utils/platform_test_support.h"

namespace ostprof::report {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Each kind has one directory below this one. The builder test lists it without descending into
// subdirectories and hands each entry to the kind's loader as a log file.
const fs::path kLogs = fs::path(OSTPROF_FIXTURES_DIR) / "app_logs";
// 2025-03-01 10:00:00 at UTC+08:00; the fixture logs run over the seconds after it.
constexpr double kTen = 1740794400.0;

// Turns an unknown word into an exception, so a mistyped word in a case table fails its test with
// that word in the message instead of dereferencing a null pointer. It returns the registered
// object itself and no copy, because ParseAppDirectory compares its address with the kind the
// parser returns.
const ApplicationKind& kind(const char* word) {
    const ApplicationKind* found = find_application_kind(word);
    if (found == nullptr) throw std::invalid_argument(word);
    return *found;
}

// One chart as "title | y-axis title | columns @ insert column".
std::string describe(const TablePlotInfo& info) {
    // Only these four fields go into the text, so a change in the x axis or a second axis goes
    // unseen by the cases of this file. Offsets are joined without blanks: columns 2 and 3 at
    // insert column 6 read "2,3 @6". A title that itself ends in a blank shows two spaces before
    // the bar, and the expected strings have to keep both.
    return fmt::format("{} | {} | {} @{}", info.graph_name, info.y1_unit, fmt::join(info.y1_col_offsets, ","),
                       info.insert_col);
}

// Keeps the order of the charts. The cases compare with ElementsAreArray, so two right charts in
// the wrong order fail as well.
std::vector<std::string> describe(const std::vector<TablePlotInfo>& charts) {
    std::vector<std::string> out;
    for (const auto& c : charts) out.push_back(describe(c));
    return out;
}

// One table given to the selection and the charts expected back. The name becomes part of the
// test's name, so GoogleTest needs it to be unique and made of letters, digits and underscores.
struct SelectionCase {
    std::string name;
    // The --parse word, resolved through kind() when the test runs. An unknown word therefore
    // fails that one case and not the start of the program.
    const char* kind;
    std::string title;
    // The table's header row. A cell's position here is the column offset that the expected charts
    // name.
    std::vector<std::string> header;
    ChartRule rule;
    std::vector<std::string> charts;
};

// Needs no state of its own. The parameterised cases run as the suite
// Cases/ApplicationChartSelection, so the plain TEST further down that uses the same suite name is
// a separate suite and does not use this class.
class ApplicationChartSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ApplicationChartSelection, PicksTheChartsOfTheTable) {
    const SelectionCase& c = GetParam();
    std::vector<std::string> faults;
    // The faults are handed back through the last argument. They have to stay empty for the
    // default rule too: a title that the kind does not know, such as "Unknown" for mysql, gets a
    // chart of all its columns and is not reported as a fault.
    const ChartChoice choice = select_application_charts(kind(c.kind), c.title, c.header, faults);
    EXPECT_THAT(faults, ElementsAre());
    EXPECT_EQ(choice.rule, c.rule);
    EXPECT_THAT(describe(choice.charts), ElementsAreArray(c.charts));
}

// Has to stay above the case table, which copies it while the file's globals are being initialised
// in the order of their definition. Its count column, ERROR_Num, is at offset 4, the number the
// MysqlError case expects.
const std::vector<std::string> kLevelHeader = {"time_num", "time", "Level", "Information", "ERROR_Num"};

// The column offsets follow the header, but the insert column need not follow its width. The mysql
// cases expect 6 for headers of four columns and of five, and the general ones expect 5 for three,
// four and five. Under the default rule it equals the width: "Unknown" has four columns, so the
// chart draws 0 to 3 and stands at 4. In the x-TEXT-KPI case the value chart draws both columns
// after the two time columns, while the count chart draws only the last one.
const SelectionCase kSelectionCases[] = {
    {"MysqlError", "mysql", "SystemLog-Error", kLevelHeader, ChartRule::Application,
     {"Mysql Error Log \nYou can view details by time in the SystemLog-Error data on the left. | count | 4 @6"}},
    {"MysqlWarning", "mysql", "SystemLog-Warning", {"time_num", "time", "Level", "Information", "WARNING_Num"},
     ChartRule::Application,
     {"Mysql Warning Log \nYou can view details by time in the systemLog-Warning data on the left. | count | 4 @6"}},
    {"MysqlDebug", "mysql", "SystemLog-Debug", {"time_num", "time", "Level", "Information", "DEBUG_Num"},
     ChartRule::Application,
     {"Mysql Debug Log \nYou can view details by time in the systemLog-Debug data on the left. | count | 4 @6"}},
    {"MysqlInfo", "mysql", "SystemLog-Info", {"time_num", "time", "Level", "Information", "INFO_Num"},
     ChartRule::Application,
     {"Mysql Info Log \nYou can view details by time in the SystemLog-Info data on the left. | count | 4 @6"}},
    {"MysqlSlow", "mysql", "SlowLog", {"time_num", "time", "Query_time", "Lock_time", "SQL"}, ChartRule::Application,
     {"Mysql Slow Log \nYou can view SQL statements executed by time in the SlowLog data on the left. | Time (s) | "
      "2,3 @6"}},
    {"MysqlGeneral", "mysql", "GeneralLog", {"time_num", "time", "SQL_Num", "SQL"}, ChartRule::Application,
     {"Mysql General Log \nYou can view SQL statements executed by time in the SlowLog data on the left.  | count | "
      "2 @6"}},
    {"Redis", "redis", "RedisLog--redis_6379", {"time_num", "time", "pid", "Information", "Info_num"},
     ChartRule::Application,
     {"RedisLog--redis_6379\nYou can view the PID and corresponding information in the RedisLog data on the "
      "left. | count | 4 @5"}},
    {"Kafka", "kafka", "KafkaLog--server-INFO", {"time_num", "time", "Level", "Klass", "Information", "INFO_Num"},
     ChartRule::Application,
     {"KafkaLog--server-INFO\nYou can view details by time in the KafkaLog--server-INFO data on the left.  | count "
      "| 5 @6"}},
    {"Spark", "spark", "SparkLog--driver-WARN", {"time_num", "time", "Level", "Klass", "Information", "WARN_Num"},
     ChartRule::Application,
     {"SparkLog--driver-WARN\nYou can view details by time in the SparkLog--driver-WARN data on the left.  | count "
      "| 5 @6"}},
    {"Flink", "flink", "FlinkLog--jm-INFO", {"time_num", "time", "Level", "Klass", "Information", "INFO_Num"},
     ChartRule::Application,
     {"FlinkLog--jm-INFO\nYou can view details by time in the FlinkLog--jm-INFO data on the left.  | count | 5 @6"}},
    {"OpenMerrow", "openMerrow", "openMerrowLog--gate",
     {"time_num", "time", "Database_name", "Process_id", "Log_source", "Level", "Information", "Info_num"},
     ChartRule::Application,
     {"openMerrowLog--gate\nYou can view details by time in the openMerrowLog--gate data on the left.  | count | "
      "7 @10"}},
    {"GeneralKpi", "general", "perf-KPI-latency", {"time_num", "time", "latency"}, ChartRule::Application,
     {"perf-KPI-latency | value | 2 @5"}},
    {"GeneralLogs", "general", "perf-LOGS-ERROR", {"time_num", "time", "LEVEL", "INFORMATION", "ERROR_Num"},
     ChartRule::Application,
     {"perf-LOGS-ERROR\nYou can view details by time in the perf-LOGS-ERROR data on the left.  | count | 4 @5"}},
    // A name with two kinds gets both charts.
    {"GeneralKpiAndText", "general", "x-TEXT-KPI", {"time_num", "time", "KPI", "INFO_Num"}, ChartRule::Application,
     {"x-TEXT-KPI | value | 2,3 @5",
      "x-TEXT-KPI\nYou can view details by time in the x-TEXT-KPI data on the left.  | count | 3 @5"}},
    // A charted column is found where the builder put it.
    {"ColumnsFoundByTheirHeader", "mysql", "SystemLog-Error", {"time_num", "time", "ERROR_Num", "Level"},
     ChartRule::Application,
     {"Mysql Error Log \nYou can view details by time in the SystemLog-Error data on the left. | count | 2 @6"}},
    // A title that is not one of the kind's tables gets the default chart,
    // whatever other kind's table it looks like: every column, the time
    // text included, right of the table.
    {"UnknownMysqlTable", "mysql", "Unknown", {"time_num", "time", "a", "b"}, ChartRule::Default,
     {"Unknown | count | 0,1,2,3 @4"}},
    {"GeneralTableOfAnotherKind", "kafka", "perf-KPI-latency", {"time_num", "time", "latency"}, ChartRule::Default,
     {"perf-KPI-latency | count | 0,1,2 @3"}},
    {"GeneralWithoutAPart", "general", "perf-other", {"time_num", "time", "x"}, ChartRule::Default,
     {"perf-other | count | 0,1,2 @3"}},
    {"RedisNameOfAKafkaFile", "kafka", "KafkaLog--RedisLog-INFO",
     {"time_num", "time", "Level", "Klass", "Information", "INFO_Num"}, ChartRule::Application,
     {"KafkaLog--RedisLog-INFO\nYou can view details by time in the KafkaLog--RedisLog-INFO data on the left.  | "
      "count | 5 @6"}},
};

// Names each case after its struct, so a failure reads
// Cases/ApplicationChartSelection.PicksTheChartsOfTheTable/MysqlError instead of ending in a bare
// index.
INSTANTIATE_TEST_SUITE_P(Cases, ApplicationChartSelection, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& param_info) { return param_info.param.name; });

// A title that the kind knows keeps the Application rule even when its chart cannot be drawn. The
// selection must not fall back to the default chart here, since that would hide the missing column
// behind a plausible picture.
TEST(ApplicationChartSelection, AChartWhoseColumnIsRenamedOrDroppedIsLeftOutWithItsFault) {
    // The fault is a part of the expected message and not all of it, so a case can quote only the
    // words that matter to it.
    struct Case {
        const char* kind;
        std::string title;
        std::vector<std::string> header;
        std::string fault;
    };
    // The cases cover both ways of finding a column. A chart that names its columns reports the
    // missing name, so the slow log is left out over Lock_time although Query_time is still at
    // offset 2. A chart of a level count wants it as the last column, so the kafka header fails
    // even though INFO_Num is present at offset 3.
    const Case cases[] = {
        // The level count renamed.
        {"mysql", "SystemLog-Error", {"time_num", "time", "Level", "Information", "Error_Count"},
         "draws the column \"ERROR_Num\", which the table's header (time_num, time, Level, Information, "
         "Error_Count) does not have."},
        // One of the slow log's two times dropped: no chart rather than one
        // over the statement column.
        {"mysql", "SlowLog", {"time_num", "time", "Query_time", "SQL"}, "draws the column \"Lock_time\""},
        // The count column no longer last.
        {"kafka", "KafkaLog--server-INFO", {"time_num", "time", "Level", "INFO_Num", "Information"},
         "draws a count column (\"..._Num\") last"},
        {"general", "perf-LOGS-ERROR", {"time_num", "time"}, "draws a count column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> faults;
        const ChartChoice choice = select_application_charts(kind(c.kind), c.title, c.header, faults);
        EXPECT_EQ(choice.rule, ChartRule::Application);
        EXPECT_TRUE(choice.charts.empty());
        // Exactly one fault is expected for one chart left out. This is an ASSERT because the next
        // lines read faults[0], which would be out of bounds on an empty list; a failure here also
        // ends the test before the remaining cases.
        ASSERT_EQ(faults.size(), 1u);
        // The message has to name the table as well as the column, since the faults are collected
        // as plain strings and carry no other link to their table.
        EXPECT_THAT(faults[0], HasSubstr(c.title));
        EXPECT_THAT(faults[0], HasSubstr(c.fault));
    }
}

// Every kind on its fixture logs: its builder's tables, each with its
// kind's charts, every charted column found in the table's header.
TEST(ApplicationKinds, EveryChartFindsItsColumnsInTheTablesOfItsBuilder) {
    // Pairs of --parse word and fixture directory. They differ for openMerrow, whose directory is
    // written in lower case.
    const std::vector<std::pair<const char*, const char*>> kinds = {
        {"mysql", "mysql"}, {"flink", "flink"}, {"redis", "redis"},           {"spark", "spark"},
        {"kafka", "kafka"}, {"openMerrow", "openmerrow"}, {"general", "general"}};
    // Makes a newly registered kind fail here until it has fixture logs and an entry in the list
    // above.
    ASSERT_EQ(kinds.size(), application_kinds().size());
    // Four points one second apart, matching the interval of 1.0 passed below. The 8 * 3600 passed
    // with it is the UTC+08:00 offset in seconds, the same zone in which kTen is ten o'clock.
    const std::vector<double> timeline = {kTen + 1.2, kTen + 2.2, kTen + 3.2, kTen + 4.2};
    for (const auto& [word, dir] : kinds) {
        SCOPED_TRACE(word);
        const ApplicationKind& k = kind(word);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(kLogs / dir)) files.push_back(entry.path().string());
        // A directory iterator gives its entries in no fixed order. Sorting makes the loader see
        // the files in the same order on each platform.
        std::sort(files.begin(), files.end());
        const application::ApplicationData data = k.load(files, 1.0, 8 * 3600);
        const auto tables = ServiceDataProcessor(data, timeline, 1.0, 8 * 3600).process_service_data(k);
        // Checked before the result is dereferenced below. An empty result would mean that the
        // processor made nothing out of the fixture logs.
        ASSERT_TRUE(tables);
        EXPECT_EQ(tables->first, k.display_name);
        ASSERT_FALSE(tables->second.empty());
        for (const auto& [name, table] : tables->second) {
            SCOPED_TRACE(name);
            std::vector<std::string> header;
            // The first row of a table is its header. The selection takes text, so the cells are
            // converted, and a table without even that row would break front().
            for (const Value& cell : table.front()) header.push_back(cell.as_string());
            std::vector<std::string> faults;
            // The name the builder gave the table serves as the title, so this call checks the
            // builder's table names against the kind's chart rules as well as its column names.
            const ChartChoice choice = select_application_charts(k, name, header, faults);
            EXPECT_THAT(faults, ElementsAre());
            // Catches a renamed table. An unknown title leaves the faults empty and still gets a
            // default chart, so neither of the neighbouring checks would notice it.
            EXPECT_EQ(choice.rule, ChartRule::Application);
            EXPECT_FALSE(choice.charts.empty());
            for (const TablePlotInfo& chart : choice.charts) {
                // A chart stands right of its table and draws value columns.
                EXPECT_GE(chart.insert_col, static_cast<int>(header.size()) - 1) << chart.graph_name;
                for (int col : chart.y1_col_offsets) {
                    // Offsets 0 and 1 hold time_num and time, which serve as the axis and not as
                    // values.
                    EXPECT_GE(col, 2);
                    EXPECT_LT(col, static_cast<int>(header.size()));
                }
            }
        }
    }
}

TEST(ApplicationKinds, WordsAndDisplayNamesNameOneKindEach) {
    std::set<std::string> words, names;
    for (const ApplicationKind& k : application_kinds()) {
        // Inserting into a set reports false for a value already there, which is how a duplicate
        // word or display name shows up.
        EXPECT_TRUE(words.insert(k.word).second) << k.word;
        EXPECT_TRUE(names.insert(k.display_name).second) << k.display_name;
        // Compares addresses: a lookup has to return the registered entry and not an equal copy,
        // because callers keep and compare the pointer.
        EXPECT_EQ(find_application_kind(k.word), &k);
        EXPECT_EQ(find_application_kind_by_display_name(k.display_name), &k);
        EXPECT_TRUE(k.load && k.build_tables && k.charts) << k.word;
    }
    // ElementsAre also fixes the order, so moving a kind within the registry fails here.
    EXPECT_THAT(application_kind_words(),
                ElementsAre("mysql", "flink", "redis", "spark", "kafka", "openMerrow", "general"));
    // Words are matched exactly and by case.
    EXPECT_EQ(find_application_kind("MySQL"), nullptr);
    // The lower-case spelling names the fixture directory but is not a --parse word.
    EXPECT_EQ(find_application_kind("openmerrow"), nullptr);
}

TEST(ApplicationKinds, HelpListsEveryKindWithItsFurtherLinesUnderItsFirst) {
    // The argument is the indent put before the first line of each kind. Further lines are aligned
    // with the text after the word: four blanks of indent and nine characters for "general: " give
    // the thirteen blanks expected below.
    const std::string help = application_kinds_help("    ");
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(help.rfind("    mysql: errorlog, generallog, and slowlog reports of MySQL 5.7.27 to 8.0.5.\n", 0), 0u);
    EXPECT_THAT(help, HasSubstr("\n    spark: system-level logs of Spark 3.1.1 to 3.2.1.\n"));
    EXPECT_THAT(help, HasSubstr("\n    general: reports can be generated by performance test tools such as "
                                "Sysbench.\n             Other reports"));
    // The text ends without a newline.
    EXPECT_EQ(help.back(), '.');
}

TEST(UnsupportedAppMessage, ListsTheSupportedTypesOnSeparateLines) {
    std::string message = unsupported_app_message("nosuch");
    EXPECT_EQ(message.rfind("Currently, the analysis of nosuch report is not supported.\n", 0), 0u);
    EXPECT_NE(message.find("\nspark: system-level logs of Spark 3.1.1 to 3.2.1.\n"), std::string::npos);
    // The same further line as in the help, but without an indent, so only the nine characters of
    // "general: " are left as blanks.
    EXPECT_NE(message.find("\n         Other reports can also be generated but they must meet specific formats. "
                           "For details, see README."),
              std::string::npos);
    // Fixes the number of lines. A new kind or a further line in a kind's text changes this count,
    // and the number has to be updated with it.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 9);
}

TEST(ParseAppDirectory, FindsTheKindAndItsFilesAndRefusesUnknownTypes) {
    platform_test::TempTree tree;
    tree.write("mysql/error.log", "x");
    tree.write("mysql/slow/slow.log", "x");
    tree.write("general/a.csv", "x");
    tree.write("general/b.txt", "x");
    tree.write("not_a_dir", "x");
    // The directories below are given as relative paths, so the test has to stand in the tree. The
    // guard is declared after the tree and is therefore destroyed before it; keep that order.
    platform_test::ScopedChdir cd(tree.root());
    // Read back after the change of directory instead of taken from tree.root(), because the two
    // can be spelled differently when the temporary directory is reached through a link.
    const std::string cwd = fs::current_path().string();

    auto mysql = parse_app_directory("mysql", "mysql");
    ASSERT_TRUE(mysql);
    EXPECT_EQ(mysql->kind, &kind("mysql"));
    // The paths come back absolute although the argument was relative, and files in subdirectories
    // are included.
    EXPECT_EQ(mysql->files, (std::vector<std::string>{cwd + "/mysql/error.log", cwd + "/mysql/slow/slow.log"}));
    // The general template takes only CSV files; the message names the
    // directory as given.
    try {
        // Has to throw. The next line is reached only if it returns, and a.csv in the same
        // directory shows that one wrong file is enough to refuse the whole directory.
        parse_app_directory("general", "general");
        ADD_FAILURE() << "a text file in the general directory was accepted";
    } catch (const ParamsCheckException& e) {
        EXPECT_EQ(e.info, "b.txt is not a csv file. Files in the general directory must be CSV files.");
    }
    // Other kinds take any file.
    EXPECT_EQ(parse_app_directory("redis", "general")->files.size(), 2u);
    // A path that is no directory is skipped.
    EXPECT_FALSE(parse_app_directory("kafka", "not_a_dir"));
    // The directory exists and was accepted for mysql above, so the refusal can only come from the
    // type.
    try {
        parse_app_directory("nosuch", "mysql");
        ADD_FAILURE() << "an unknown type was accepted";
    } catch (const ParamsCheckException& e) {
        // The code is optional. With value_or a missing code fails the comparison, where reading
        // it directly would not be valid.
        EXPECT_EQ(e.error_code.value_or(""), "10000050");
        EXPECT_EQ(e.info, unsupported_app_message("nosuch"));
    }
}

}  // namespace
}  // namespace ostprof::report
