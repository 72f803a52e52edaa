// `report --parse` through the real executable, one run per application on
// the fixture logs over a small hand-made result whose four samples are
// taken at 2025-03-01 10:00:01.2 to 10:00:04.2 at UTC+08:00 (labelled
// 10:00:01 to 10:00:04; each holds the lines of the second before it): the application sheet and
// its tables in the workbook read back, the counts per interval, and the
// service JSON file. Bad logs end with status 1 and leave nothing behind;
// the logs' UTC offset moves them on the timeline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/capture.h"
#include "support/program_run.h"
#include "support/xlsx_charts.h"
#include "support/xlsx_reader.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using platform_test::TempTree;
using testing::ProgramRun;
using testing::run_ostprof;
using testing::files_ending;

// Both paths hang off the fixtures directory given at build time. kResult is built from kLogs, so
// it must stay below it: globals in one source file are initialised in the order they are written.
const fs::path kLogs = fs::path(OSTPROF_FIXTURES_DIR) / "app_logs";
const fs::path kResult = kLogs / "result_2025_03_01.json";

// The table names of an application sheet (column A of each block's first
// row) and, per table, its data rows.
struct SheetTables {
    // Names in sheet order, as the tests compare them in order. A table with a header but no data
    // rows appears here and has no entry in `rows`, because an entry is only made when a first
    // data row is added.
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::vector<std::string>>> rows;
};

// Finds the tables by their shape, not by fixed positions: a row with a single cell, followed by a
// row that starts with "time_num", opens a table. Other content on the sheet is passed over, so a
// table that loses this shape is missing from `names` instead of raising an error here.
SheetTables read_tables(const testing::XlsxReader& book, const std::string& sheet) {
    SheetTables out;
    const auto rows = book.rows(sheet);
    // The bound on r + 1 is tested before rows[r + 1] is read, so a lone cell on the last row is
    // skipped and not read past the end. Data rows are visited again by this loop, but do not
    // match as long as no "time_num" row follows them.
    for (size_t r = 0; r < rows.size(); ++r) {
        // A block: its name alone on a row, then the header with "time_num".
        if (rows[r].size() != 1 || r + 1 >= rows.size() || rows[r + 1].empty() || rows[r + 1][0] != "time_num") continue;
        const std::string name = rows[r][0];
        out.names.push_back(name);
        // Data starts two rows below the name and ends at the first empty row, at a row with an
        // empty first cell or at the end of the sheet. Two tables therefore need a gap between
        // them: a name directly under the last data row would be taken as data.
        for (size_t d = r + 2; d < rows.size() && !rows[d].empty() && !rows[d][0].empty(); ++d) {
            out.rows[name].push_back(rows[d]);
        }
    }
    return out;
}

// One column of a table's data rows.
std::vector<std::string> column(const SheetTables& tables, const std::string& name, size_t col) {
    // Gives one value per data row, whatever the row's length: a row that stops before `col`
    // yields an empty string, so positions still match the intervals. `col` counts from 0. An
    // unknown table, or one without data rows, makes at() throw, so callers that want a clearer
    // failure check for the table first.
    std::vector<std::string> out;
    for (const auto& row : tables.rows.at(name)) out.push_back(col < row.size() ? row[col] : std::string());
    return out;
}

// One parameter of the test below. The entries in app_runs() are filled by position, so a field
// that is moved or inserted here must be moved there too.
struct AppRun {
    const char* type;
    // Subdirectory of kLogs, and also the suffix of the test's name. It is separate from `type`
    // because the two may differ in case, as with openMerrow and openmerrow.
    const char* dir;
    const char* sheet;
    std::vector<std::string> tables;
    // One table's column checked over the four intervals.
    std::string checked_table;
    // Counted from 0 within a row: column 0 is under "time_num", column 1 holds the time label,
    // and the table's own values come after them.
    size_t checked_column;
    std::vector<std::string> checked_values;
    // Top-level keys of the service file, in file order. They are coarser than the tables: the
    // INFO, WARN and ERROR tables of kafka share the one key KafkaLog--server, and the eight
    // tables of general share sysbench_oltp.
    std::vector<std::string> service_keys;
};

// The expectations depend on the fixture logs and on the four sample times of kResult, so a change
// to either needs new values here. Intervals without a matching line still have a row: flink's
// taskexecutor expects 0, 1, 2, 0, while mysql's SlowLog expects a single blank, not an empty
// string, in such places.
std::vector<AppRun> app_runs() {
    return {
        {"mysql", "mysql", "Mysql_log",
         {"SystemLog-Info", "SystemLog-Warning", "SystemLog-Error", "GeneralLog", "SlowLog"},
         "SlowLog", 2, {" ", "2.000412", " ", "13.750381"},
         {"SystemLog", "GeneralLog", "SlowLog"}},
        {"redis", "redis", "Redis_log",
         {"RedisLog--redis5", "RedisLog--redis6"},
         "RedisLog--redis6", 4, {"4", "1", "3", "0"},
         {"RedisLog--redis5", "RedisLog--redis6"}},
        {"kafka", "kafka", "Kafka_log",
         {"KafkaLog--server-INFO", "KafkaLog--server-WARN", "KafkaLog--server-ERROR"},
         "KafkaLog--server-INFO", 5, {"2", "1", "0", "1"},
         {"KafkaLog--server"}},
        {"flink", "flink", "Flink_log",
         {"FlinkLog--flink-root-standalonesession-0-node1-INFO", "FlinkLog--flink-root-standalonesession-0-node1-WARN",
          "FlinkLog--flink-root-standalonesession-0-node1-ERROR", "FlinkLog--flink-root-taskexecutor-0-node1-INFO"},
         "FlinkLog--flink-root-taskexecutor-0-node1-INFO", 5, {"0", "1", "2", "0"},
         {"FlinkLog--flink-root-standalonesession-0-node1", "FlinkLog--flink-root-taskexecutor-0-node1"}},
        {"spark", "spark", "Spark_log",
         {"SparkLog--spark-dash-INFO", "SparkLog--spark-dash-WARN", "SparkLog--spark-slash-INFO",
          "SparkLog--spark-slash-WARN", "SparkLog--spark-slash-ERROR"},
         "SparkLog--spark-slash-INFO", 5, {"1", "0", "0", "0"},
         {"SparkLog--spark-dash", "SparkLog--spark-slash"}},
        {"openMerrow", "openmerrow", "openMerrow_log",
         {"openMerrowLog--enterprise-2025-03-01", "openMerrowLog--merrow-2025-03-01_100000"},
         "openMerrowLog--merrow-2025-03-01_100000", 9, {"1", "0", "2", "0"},
         {"openMerrowLog--enterprise-2025-03-01", "openMerrowLog--merrow-2025-03-01_100000"}},
        {"general", "general", "General_log",
         {"sysbench_oltp-KPI-tps", "sysbench_oltp-KPI-qps", "sysbench_oltp-KPI-latency_ms", "sysbench_oltp-KPI-errors",
          "sysbench_oltp-LOGS-INFO", "sysbench_oltp-LOGS-WARNING", "sysbench_oltp-LOGS-ERROR",
          "sysbench_oltp-TEXT-phase"},
         "sysbench_oltp-KPI-qps", 2, {"49010", "26000", "26500", "26200"},
         {"sysbench_oltp"}},
    };
}

class ReportParseRun : public ::testing::TestWithParam<AppRun> {};

TEST_P(ReportParseRun, WritesTheApplicationSheetAndTheServiceFile) {
    const AppRun& app = GetParam();
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    // The output goes to its own empty directory, so the files found there afterwards come from
    // this run alone.
    const ProgramRun run = run_ostprof(
        {"report", "-i", kResult.string(), "-o", out.string(), "--parse", app.type, (kLogs / app.dir).string()},
        tree.root());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto workbooks = files_ending(out, "_report.xlsx");
    const auto services = files_ending(out, "_service.json");
    // Exactly one file of each kind is required, which also makes the [0] accesses below valid.
    ASSERT_EQ(workbooks.size(), 1u);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_THAT(run.out, HasSubstr(std::string("Analyzing ") + app.type + " data... Please wait."));
    EXPECT_THAT(run.out, HasSubstr("Data saved successfully at " + services[0].string()));

    testing::XlsxReader book(workbooks[0].string());
    ASSERT_FALSE(book.sheet_names().empty());
    // The application sheet must come first in the workbook, before the sheets made from the
    // result itself.
    EXPECT_EQ(book.sheet_names().front(), app.sheet);
    const SheetTables tables = read_tables(book, app.sheet);
    // Compares the whole list in order, so an extra, missing or moved table fails as well.
    EXPECT_THAT(tables.names, ElementsAreArray(app.tables));
    // Stops here if the table has no data rows, since column() would otherwise throw from at().
    ASSERT_TRUE(tables.rows.count(app.checked_table));
    // All four samples must have a row, including those in which the log has no line; otherwise
    // the checked values would slide onto the wrong interval.
    EXPECT_THAT(column(tables, app.checked_table, 1),
                ElementsAreArray({"2025-03-01 10:00:01", "2025-03-01 10:00:02", "2025-03-01 10:00:03",
                                  "2025-03-01 10:00:04"}));
    EXPECT_THAT(column(tables, app.checked_table, app.checked_column), ElementsAreArray(app.checked_values));
    // The charts of the application's tables are on its own sheet, each
    // with a title and series that read from that sheet.
    const auto charts = testing::sheet_charts(book, app.sheet);
    EXPECT_FALSE(charts.empty());
    for (const auto& chart : charts) {
        EXPECT_FALSE(chart.title.empty());
        ASSERT_FALSE(chart.series.empty()) << chart.title;
        for (const auto& series : chart.series) {
            // A series that took its values from another sheet would still draw a chart, so the
            // reference itself is searched for the sheet's name.
            EXPECT_NE(series.y_ref.find(app.sheet), std::string::npos) << chart.title << ": " << series.y_ref;
        }
    }

    struct stat st {};
    ASSERT_EQ(::stat(services[0].c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves the permission bits, so a regular file's
    // 0100600 compares as 0600: readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The ordered variant keeps the keys as they stand in the file. The plain json type would sort
    // them, and mysql's SystemLog, GeneralLog, SlowLog would come back with GeneralLog first.
    const nlohmann::ordered_json service = nlohmann::ordered_json::parse(testing::read_file(services[0].string()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : service.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAreArray(app.service_keys));
}

// Names each case after its directory, which gives the letters-only, unique suffix that GoogleTest
// needs and makes one application easy to pick with a filter.
INSTANTIATE_TEST_SUITE_P(Applications, ReportParseRun, ::testing::ValuesIn(app_runs()),
                         [](const auto& case_info) { return std::string(case_info.param.dir); });

// Looks at the rows themselves, where the parameterised test only compares the service file's
// top-level keys.
TEST(ReportParseRunService, KeepsTheParsedRowsUnderTheirTimeKeys) {
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    const ProgramRun run = run_ostprof(
        {"report", "-i", kResult.string(), "-o", out.string(), "--parse", "kafka", (kLogs / "kafka").string()},
        tree.root());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto services = files_ending(out, "_service.json");
    ASSERT_EQ(services.size(), 1u);
    const auto service = nlohmann::ordered_json::parse(testing::read_file(services[0].string()));
    const auto& log = service.at("KafkaLog--server");
    EXPECT_EQ(log.at("header"), nlohmann::ordered_json({"Level", "Klass", "Information"}));
    // The raw string needs its own delimiter because the text contains a closing parenthesis
    // followed by a quote, which would end a plain one. This key holds just the WARN row, although
    // the workbook is expected to count one INFO line in the interval labelled 10:00:02: the keys
    // here are not the workbook's intervals.
    EXPECT_EQ(log.at("data").at("2025-03-01 10:00:02"),
              nlohmann::ordered_json::parse(R"json([["WARN", "(kafka.server.ReplicaFetcherThread)",
                  "[ReplicaFetcher replicaId=1, leaderId=0, fetcherId=0] Error in response for fetch request"]])json"));
    // Lines that share a second are kept side by side in a list, so the second does not replace
    // the first.
    EXPECT_EQ(log.at("data").at("2025-03-01 10:00:01").size(), 2u);
}

TEST(ReportParseRunFailures, BadLogsEndWithStatusOneAndNothingWritten) {
    struct Case {
        const char* name;
        const char* type;
        // Name and content of each file put under logs/. An empty list leaves only the empty
        // subdirectory that each case gets.
        std::vector<std::pair<std::string, std::string>> files;
        std::string message;
    };
    // LaterFileBad pairs a valid a.csv with a bad b.csv: the run must fail as a whole and not keep
    // what it got from the good file.
    const std::vector<Case> cases = {
        {"UnknownLayout", "flink", {{"a.log", "hello\n"}}, "file is not supported by current flink algorithms"},
        {"BadKpi", "general", {{"a.csv", "TIME,a(SUM)\n2025-03-01 10:00:01,x\n"}}, "data is not [INT|FLOAT]"},
        {"LaterFileBad", "general",
         {{"a.csv", "TIME,a(SUM)\n2025-03-01 10:00:01,1\n"}, {"b.csv", "TIME,a(usd)\n2025-03-01 10:00:01,1\n"}},
         "invalid KPI processing type USD"},
        {"EmptyLog", "redis", {{"a.log", ""}}, "a.log content is empty"},
        {"OnlyEmptySubdirectories", "kafka", {}, "holds no files to analyse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const fs::path out = tree.mkdir("out");
        const fs::path logs = tree.mkdir("logs");
        tree.mkdir("logs/sub");
        for (const auto& [name, content] : c.files) tree.write("logs/" + name, content);
        const ProgramRun run = run_ostprof(
            {"report", "-i", kResult.string(), "-o", out.string(), "--parse", c.type, logs.string()}, tree.root());
        // Checked without stopping, so one failing case does not hide the results of the others.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr("[ERROR]"));
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_TRUE(fs::is_empty(out)) << "something was written";
        // Nothing was printed after the failure: no summary tables.
        EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Save statistics")));
    }
}

TEST(ReportParseRunFailures, SpecialFilesEndTheRunAtOnceWithTheirOwnMessage) {
    // A FIFO without a writer and a link to /dev/zero, as the result file
    // and inside a log directory: refused at once, never read.
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    const fs::path fifo = tree.path("x.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    tree.mkdir("pipe");
    ASSERT_EQ(::mkfifo(tree.path("pipe/server.log").c_str(), 0600), 0);
    tree.mkdir("zero");
    // The link is followed for the check: the expected message names the link's path but describes
    // its target, a character device.
    fs::create_symlink("/dev/zero", tree.path("zero/server.log"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"report", "-i", fifo.string(), "-o", out.string()}, fifo.string() + " is a FIFO, not a regular file."},
        {{"report", "-i", kResult.string(), "-o", out.string(), "--parse", "kafka", tree.path("pipe").string()},
         tree.path("pipe/server.log").string() + " is a FIFO, not a regular file"},
        {{"report", "-i", kResult.string(), "-o", out.string(), "--parse", "kafka", tree.path("zero").string()},
         tree.path("zero/server.log").string() + " is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        testing::RunOptions options;
        options.cwd = tree.root();
        // Opening a FIFO for reading waits for a writer, and /dev/zero never ends. The limit turns
        // such a hang into a failed test.
        options.timeout = 60;
        const ProgramRun run = testing::run_program(testing::ostprof_argv(c.args), options);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST(ReportParseRunFailures, OutputsThatCannotBeWrittenEndWithStatusOne) {
    // No file may grow at all (the file-size signal ignored, so a write
    // fails as on a full disk): neither the service file nor the workbook
    // can be written. Standard error goes through a pipe, which the limit
    // does not touch.
    TempTree tree;
    const fs::path out = tree.mkdir("out");
    // Bash takes the first word after the script as $0 and the rest as $@, so the script runs the
    // command appended below. An ignored signal stays ignored across exec. Standard error is sent
    // to the pipe before standard output goes to /dev/null; the reverse order would lose both. The
    // limit is set inside the parentheses, so cat is not under it, and PIPESTATUS[0] passes on the
    // program's status instead of cat's.
    std::vector<std::string> argv = {
        "/bin/bash", "-c",
        "( trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\" ) 2>&1 >/dev/null | cat; exit ${PIPESTATUS[0]}"};
    for (const std::string& word : testing::ostprof_argv({"report", "-i", kResult.string(), "-o", out.string(),
                                                          "--parse", "kafka", (kLogs / "kafka").string()})) {
        argv.push_back(word);
    }
    testing::RunOptions options;
    options.cwd = tree.root();
    const ProgramRun run = testing::run_program(argv, options);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The messages are looked for in `out` because cat copies the program's standard error to
    // standard output. Both failed outputs must be named in the one report, so the first failure
    // may not end the attempt to write the second.
    EXPECT_THAT(run.out, HasSubstr("[ERROR] Not every output file was written. Written: none. Not written: the service "
                                   "JSON file in " + out.string()));
    EXPECT_THAT(run.out, HasSubstr("the Excel workbook in " + out.string()));
    // Nothing half-written stays behind.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST(ReportParseRunWindows, ALineBelongsToTheSampleWhoseWindowHoldsIt) {
    // The samples are taken at 10:00:01.2, 02.2, ... and labelled 10:00:01,
    // 02, ...: a line at 01.3 came after the first sample and belongs to
    // the second, whatever its cut label says.
    TempTree tree;
    // The windows end at 01.2, 02.2, 03.2 and 04.2. Line a at 01.100 falls in the first, b at
    // 01.300 in the second, c at 02.700 in the third, and the fourth stays empty. Matching by the
    // whole second instead would give the counts 2, 1, 0, 0.
    tree.write("logs/server.log", "[2025-03-01 10:00:01,100] INFO a (x.Y)\n"
                                  "[2025-03-01 10:00:01,300] INFO b (x.Y)\n"
                                  "[2025-03-01 10:00:02,700] INFO c (x.Y)\n");
    const fs::path out = tree.mkdir("out");
    const ProgramRun run = run_ostprof(
        {"report", "-i", kResult.string(), "-o", out.string(), "--parse", "kafka", tree.path("logs").string()},
        tree.root());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto workbooks = files_ending(out, "_report.xlsx");
    ASSERT_EQ(workbooks.size(), 1u);
    testing::XlsxReader book(workbooks[0].string());
    const SheetTables tables = read_tables(book, "Kafka_log");
    // Column 5 is the number of lines in the interval and column 4 their text.
    EXPECT_THAT(column(tables, "KafkaLog--server-INFO", 5), ElementsAreArray({"1", "1", "1", "0"}));
    EXPECT_THAT(column(tables, "KafkaLog--server-INFO", 4), ElementsAreArray({"a", "b", "c", ""}));
}

TEST(ReportRunWithoutCommand, AResultWithoutCommandMakesItsWorkbook) {
    // Older and hand-made results have no "command": summaries begin in
    // A1, time-series sheets with two empty rows.
    TempTree tree;
    // Starts from the same fixture and removes one key, so a difference in the workbook can only
    // come from the absent command.
    nlohmann::ordered_json result = nlohmann::ordered_json::parse(testing::read_file(kResult.string()));
    result.erase("command");
    const fs::path input = tree.write("old.json", result.dump(4));
    const fs::path out = tree.mkdir("out");
    const ProgramRun run = run_ostprof({"report", "-i", input.string(), "-o", out.string()}, tree.root());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto workbooks = files_ending(out, "_report.xlsx");
    ASSERT_EQ(workbooks.size(), 1u);
    testing::XlsxReader book(workbooks[0].string());
    // Cells by reference: the first summary title is in A1; a time-series
    // sheet's first cells are on row 3.
    const auto summary = book.cells("CPU Metrics");
    ASSERT_EQ(summary.count("A1"), 1u);
    EXPECT_FALSE(summary.at("A1").text.starts_with("command:")) << summary.at("A1").text;
    // Without this flag the test would pass unnoticed if no sheet name ended in "_time" and the
    // loop checked nothing.
    bool found_time_series = false;
    for (const std::string& sheet : book.sheet_names()) {
        if (!sheet.ends_with("_time")) continue;
        const auto cells = book.cells(sheet);
        // The sum is 0 only if neither cell exists, so both rows above A3 are covered by one
        // check.
        EXPECT_EQ(cells.count("A1") + cells.count("A2"), 0u) << sheet;
        EXPECT_EQ(cells.count("A3"), 1u) << sheet;
        found_time_series = true;
    }
    EXPECT_TRUE(found_time_series);
}

// 02:00:02.100 and 02:00:03.100 in UTC are 10:00:02.100 and 10:00:03.100 at UTC+08:00, inside the
// windows that end at 02.2 and 03.2: the second and third rows count one line each. Without the
// option the same lines are read at UTC+08:00, eight hours before the collection.
TEST(ReportParseRunOffset, TheLogsOffsetMovesThemOnTheTimeline) {
    TempTree tree;
    // Kafka lines written on a UTC machine at the moment of the collection.
    tree.write("logs/server.log", "[2025-03-01 02:00:02,100] INFO a (x.Y)\n[2025-03-01 02:00:03,100] INFO b (x.Y)\n");
    // "default" is only a label for the run without the option and is never passed to the program.
    for (const char* offset : {"+00:00", "default"}) {
        SCOPED_TRACE(offset);
        // Each run gets its own directory, so that the second still finds exactly one workbook.
        const fs::path out = tree.mkdir(std::string("out") + (offset[0] == '+' ? "utc" : "default"));
        std::vector<std::string> args = {"report", "-i", kResult.string(), "-o", out.string(),
                                         "--parse", "kafka", tree.path("logs").string()};
        if (offset[0] == '+') args.insert(args.end(), {"--log-utc-offset", offset});
        const ProgramRun run = run_ostprof(args, tree.root());
        // Logs that miss the collection altogether are a warning and not an error: the workbook is
        // still written, only without the application sheet.
        ASSERT_EQ(run.status, 0) << run.err;
        const auto workbooks = files_ending(out, "_report.xlsx");
        ASSERT_EQ(workbooks.size(), 1u);
        testing::XlsxReader book(workbooks[0].string());
        if (offset[0] == '+') {
            EXPECT_EQ(book.sheet_names().front(), "Kafka_log");
            EXPECT_THAT(column(read_tables(book, "Kafka_log"), "KafkaLog--server-INFO", 5),
                        ElementsAreArray({"0", "1", "1", "0"}));
        } else {
            EXPECT_NE(book.sheet_names().front(), "Kafka_log");
            // The warning says where the logs and the collection lie, and
            // how to read the logs at another offset.
            EXPECT_THAT(run.err, HasSubstr("does not overlap"));
            // The collection's start is given as 10:00:00.200, one second before the first sample
            // at 01.2, because that sample covers the interval leading up to it.
            EXPECT_THAT(run.err, HasSubstr("The logs, read at UTC+08:00, run from 2025-03-01 02:00:02.100 to "
                                           "2025-03-01 02:00:03.100 (UTC+08:00); the collection runs from "
                                           "2025-03-01 10:00:00.200 to 2025-03-01 10:00:04.200 (UTC+08:00)."));
            EXPECT_THAT(run.err, HasSubstr("give it with --log-utc-offset"));
        }
    }
    const ProgramRun bad = run_ostprof({"report", "-i", kResult.string(), "--log-utc-offset", "8", "--parse", "kafka",
                                        tree.path("logs").string()},
                                       tree.root());
    // A malformed option value ends with status 2, unlike the status 1 of logs or outputs that
    // fail during the run.
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("+HH:MM or -HH:MM"));
}

}  // namespace
}  // namespace ostprof
