// The six application parsers on single lines of their real layouts (one
// table of worked lines) and on the fixture logs under
// tests/fixtures/app_logs: which layout owns a file, the records it keeps,
// the MySQL zones, the later-file rule, the skipped lines and the refusals.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "application/application_loader.h"
#include "application/application_parsers.h"
#include "support/capture.h"
#include "utils/exceptions.h"
#include "utils/json_io.h"
#include "utils/platform_test_support.h"

namespace ostprof::application {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The subdirectories here are read whole and compared with exact counts, so adding or editing a
// fixture file means changing the numbers in the tests that read its directory.
const fs::path kLogs = fs::path(OSTPROF_FIXTURES_DIR) / "app_logs";

// Lists one directory without descending into it. A directory iterator gives entries in no
// specified order, so the sort is what lets the tests name results by index, such as logs[0] for
// the first file name.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Turns a row into a plain vector that compares with expected cells and prints readably when a
// check fails. The views own nothing: the row and the text behind it must outlive the result.
std::vector<std::string_view> cells(const TextRow& row) { return {row.begin(), row.end()}; }

// One row of the table. The parser is held as a factory because the test parameters are copied,
// which a unique_ptr would not allow, and because each test then starts with a parser of its own.
struct WorkedLine {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    std::function<std::unique_ptr<ApplicationParser>()> parser;
    const char* layout;
    std::string line;
    // The first cell is the time in the common form with three decimals; the layout's other
    // columns follow in their order, which need not be the order on the line. The Kafka class, for
    // example, ends the line but comes before the message.
    std::vector<std::string_view> expected;  // empty: the layout does not take the line
};

// Each case calls one layout by name, so a line is judged by that layout alone and not by the
// choice a whole file would lead to. Where a rule has a limit, a case on the far side of it
// expects no record, such as the Kafka line without a class or the client column with an address.
std::vector<WorkedLine> worked_lines() {
    auto kafka = [] { return std::make_unique<KafkaParser>(); };
    auto spark = [] { return std::make_unique<SparkParser>(); };
    auto redis = [] { return std::make_unique<RedisParser>(); };
    auto flink = [] { return std::make_unique<FlinkParser>(); };
    auto mysql = [] { return std::make_unique<MySqlParser>(); };
    // The argument is the offset from UTC used for the times given out. With 0, an error log time
    // of 02:00:03.100000Z stays 02:00:03.100, while the cases on the default parser expect
    // 10:00:03.100, eight hours later. A time without a zone is expected unchanged.
    auto mysql_utc = [] { return std::make_unique<MySqlParser>(0); };
    auto merrow = [] { return std::make_unique<OpenMerrowParser>(); };
    return {
        {"KafkaWarn", kafka, "serverLogParser",
         "[2025-03-01 10:00:00,123] WARN Fetch failed (kafka.server.ReplicaFetcherThread)",
         {"2025-03-01 10:00:00.123", "WARN", "(kafka.server.ReplicaFetcherThread)", "Fetch failed"}},
        {"KafkaInformationUpToTheLastParenthesis", kafka, "serverLogParser",
         "[2025-03-01 10:00:00,123] info Registered (x) MBean (kafka.utils.Log4jControllerRegistration$)",
         {"2025-03-01 10:00:00.123", "info", "(kafka.utils.Log4jControllerRegistration$)", "Registered (x) MBean"}},
        {"KafkaWithoutClass", kafka, "serverLogParser", "[2025-03-01 10:00:00,123] INFO started", {}},
        {"SparkSlash", spark, "parse_system_slash_version_log", "25/03/01 10:00:00 INFO SparkContext: Running Spark",
         {"2025-03-01 10:00:00.000", "INFO", "SparkContext", "Running Spark"}},
        {"SparkSlashCenturyOfTwoDigitYears", spark, "parse_system_slash_version_log",
         "99/12/31 23:59:59 WARN Utils: late", {"1999-12-31 23:59:59.000", "WARN", "Utils", "late"}},
        // The class ends at the first ": "; the message keeps the others.
        {"SparkDashClassUpToTheFirstColon", spark, "parse_system_dash_version_log",
         "2025-03-01 10:00:00,500 ERROR a.b.C: failed: disk full",
         {"2025-03-01 10:00:00.500", "ERROR", "a.b.C", "failed: disk full"}},
        {"SparkDashMasterProcessName", spark, "parse_system_dash_version_log",
         "2025-03-01 10:00:01,250 INFO org.apache.spark.deploy.master.Master: Started daemon with process name: "
         "4711@node1",
         {"2025-03-01 10:00:01.250", "INFO", "org.apache.spark.deploy.master.Master",
          "Started daemon with process name: 4711@node1"}},
        {"SparkSlashClassUpToTheFirstColon", spark, "parse_system_slash_version_log",
         "25/03/01 10:00:02 INFO Executor: Finished task 0.0 in stage 1.0 (TID 1): 1804 bytes result sent to driver",
         {"2025-03-01 10:00:02.000", "INFO", "Executor",
          "Finished task 0.0 in stage 1.0 (TID 1): 1804 bytes result sent to driver"}},
        {"RedisMaster", redis, "systemLogParser", "1234:M 01 Mar 2025 10:00:00.123 * Ready to accept connections",
         {"2025-03-01 10:00:00.123", "1234", "Ready to accept connections"}},
        {"RedisLowerCaseMonth", redis, "systemLogParser", "77:S 09 dec 2024 23:00:00.001 # Lost master",
         {"2024-12-09 23:00:00.001", "77", "Lost master"}},
        {"FlinkTwoBlanksAfterInfo", flink, "systemLogParser", "2025-03-01 10:00:00,123 INFO  org.example.Job [] - Started",
         {"2025-03-01 10:00:00.123", "INFO", "org.example.Job ", "Started"}},
        {"FlinkInnerClass", flink, "systemLogParser",
         "2025-03-01 10:00:02,950 INFO  org.apache.flink.runtime.taskexecutor.TaskExecutor$JobLeaderListenerImpl [] - "
         "Successful registration at job manager",
         {"2025-03-01 10:00:02.950", "INFO",
          "org.apache.flink.runtime.taskexecutor.TaskExecutor$JobLeaderListenerImpl ",
          "Successful registration at job manager"}},
        {"MysqlErrorLog80", mysql, "SystemLogParser",
         "2025-03-01T02:00:03.100000Z 0 [ERROR] [MY-010262] [Server] Can't start server",
         {"2025-03-01 10:00:03.100", "ERROR", "Can't start server"}},
        {"MysqlErrorLogZoneIsUtcWhateverTheOffset", mysql_utc, "SystemLogParser",
         "2025-03-01T02:00:03.100000Z 0 [Warning] [MY-010068] [Server] self signed",
         {"2025-03-01 02:00:03.100", "WARNING", "self signed"}},
        {"MysqlErrorLogExplicitOffset", mysql, "SystemLogParser",
         "2025-03-01T04:00:03.100000+02:00 0 [Warning] [MY-010068] [Server] self signed",
         {"2025-03-01 10:00:03.100", "WARNING", "self signed"}},
        {"MysqlErrorLogWithoutZoneIsAClockTime", mysql_utc, "SystemLogParser",
         "2025-03-01T10:00:03.100 0 [Warning] [MY-010068] [Server] self signed",
         {"2025-03-01 10:00:03.100", "WARNING", "self signed"}},
        // MySQL 5.7 writes the level as its only bracketed field.
        {"MysqlErrorLog57", mysql, "SystemLogParser", "2019-08-28T07:20:44.123456Z 0 [Warning] message",
         {"2019-08-28 15:20:44.123", "WARNING", "message"}},
        {"MysqlErrorLog57Error", mysql, "SystemLogParser",
         "2025-03-01T02:00:02.323456Z 0 [ERROR] Could not open file",
         {"2025-03-01 10:00:02.323", "ERROR", "Could not open file"}},
        // The level is the word of its own field: a note about an error is
        // informational, as are system messages; "information" in the text
        // is no level.
        {"MysqlErrorLogNoteAboutAnError", mysql, "SystemLogParser",
         "2025-03-01T02:00:02.900000Z 12 [Note] [MY-010914] [Server] Aborted connection 12 to db: 'shop' user: 'app' "
         "host: 'localhost' (Got an error reading communication packets).",
         {"2025-03-01 10:00:02.900", "INFO",
          "Aborted connection 12 to db: 'shop' user: 'app' host: 'localhost' (Got an error reading communication "
          "packets)."}},
        {"MysqlErrorLogSystemIsInfo", mysql, "SystemLogParser",
         "2025-03-01T02:00:01.800000Z 0 [System] [MY-010931] [Server] /usr/sbin/mysqld: ready for connections.",
         {"2025-03-01 10:00:01.800", "INFO", "/usr/sbin/mysqld: ready for connections."}},
        {"MysqlErrorLogUnknownLevelIsNotTaken", mysql, "SystemLogParser",
         "2025-03-01T02:00:01.800000Z 0 [Information] [MY-010931] [Server] an information", {}},
        {"MysqlGeneralLogComment", mysql, "GeneralLogParser",
         "2025-03-01T02:00:02.600000Z\t    8 Query\t/* app */ update t1 set b = 1",
         {"2025-03-01 10:00:02.600", "update t1 set b = 1"}},
        {"MerrowStandard", merrow, "SystemLogParser",
         "2025-03-01 10:00:01.120 omm postgres [local] 140283 0[0:0#0] 0 [BACKEND] LOG:  statement: select 1;",
         {"2025-03-01 10:00:01.120", "omm", "postgres", "[local]", "140283", "[BACKEND]", "LOG", "  statement: select 1;"}},
        // The client column takes words and brackets only, not an address.
        {"MerrowStandardIpClientIsNotTaken", merrow, "SystemLogParser",
         "2025-03-01 10:00:02.500 app shop 192.168.0.8 140290 0[0:0#0] 0 [BACKEND] ERROR:  relation does not exist", {}},
        {"MerrowEnterprise", merrow, "Enterprise_system_log",
         "2025-03-01 10:00:03.450 CST shop 140290 0 0[0:0#0] BACKEND error: relation t9 does not exist",
         {"2025-03-01 10:00:03.450", "shop", "140290", "BACKEND", "error", "relation t9 does not exist"}},
    };
}

// Adds nothing to the base; TEST_P needs a class of its own to tie the table to the test body.
class WorkedLineTest : public ::testing::TestWithParam<WorkedLine> {};

// Runs one layout function on one line, without get_all and its file checks, and compares the
// whole record cell by cell.
TEST_P(WorkedLineTest, GivesTheExpectedRecord) {
    const WorkedLine& c = GetParam();
    // Stays in a local because the layout function is reached through a pointer obtained from this
    // object and is called further down.
    auto parser = c.parser();
    const ParseFunction* parse = parser->get_parsers_by_name(c.layout);
    // An unknown layout name gives null, so a misspelt name in the table ends the case here and is
    // not dereferenced below.
    ASSERT_NE(parse, nullptr);
    // A CR line end is not part of the line. The records view the text,
    // which must outlive them.
    const std::string text = c.line + "\r\n";
    // The name `text` matters: passing the concatenation directly would leave the records viewing
    // a string that is gone after this statement.
    LogRecords records = (*parse)(text);
    // A refused line must give no record at all, not one with empty cells. The return keeps row(0)
    // from being asked of an empty result.
    if (c.expected.empty()) {
        EXPECT_TRUE(records.empty());
        return;
    }
    // Fatal on purpose, since the next check reads row 0.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(cells(records.row(0).get_data()), c.expected);
    // The headers of LogRecords include the time column, so their number equals that of the cells.
    // The header of a ParsedLog, checked in the MySQL tests, leaves the time out.
    EXPECT_EQ(records.headers.size(), c.expected.size());
}

// The last argument names each case after its `name` field; without it GoogleTest would number
// them, and adding a row in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Layouts, WorkedLineTest, ::testing::ValuesIn(worked_lines()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Fixes both the names and the order of the layouts. Inserting a new layout in front of an
// existing one changes which is tried first, so such a change should fail here.
TEST(ApplicationParsers, LayoutsAreTriedInTheirOrder) {
    // Copies the names into strings because the parsers passed in are temporaries that end with
    // the statement calling this.
    auto names = [](const ApplicationParser& parser) {
        std::vector<std::string> out;
        for (const auto& layout : parser.get_parsers_map()) out.push_back(layout.name);
        return out;
    };
    EXPECT_THAT(names(MySqlParser()), ElementsAre("SystemLogParser", "SlowLogParser", "GeneralLogParser"));
    EXPECT_THAT(names(SparkParser()), ElementsAre("parse_system_dash_version_log", "parse_system_slash_version_log"));
    EXPECT_THAT(names(OpenMerrowParser()), ElementsAre("SystemLogParser", "Enterprise_system_log"));
    // Null is the answer for an unknown name, which the worked-line test relies on to notice a
    // wrong one.
    EXPECT_EQ(MySqlParser().get_parsers_by_name("nothing"), nullptr);
}

// Reads three files of different kinds in one load and expects one entry for each kind, keyed by
// the kind and not by the file name.
TEST(MysqlLogs, EachKindOfTheDirectoryHasItsKeyAndRecords) {
    // The parser and the result of get_all are both temporaries, so the checks below also depend
    // on the converted logs keeping alive the text their cells view.
    ParsedLogs logs = MySqlParser().get_all(files_in(kLogs / "mysql")).convert2dict();
    ASSERT_EQ(logs.size(), 3u);
    // Files in name order: error.log, general.log, slow.log.
    EXPECT_EQ(logs[0].first, "SystemLog");
    EXPECT_EQ(logs[1].first, "GeneralLog");
    EXPECT_EQ(logs[2].first, "SlowLog");

    const ParsedLog& error = logs[0].second;
    // The time is no column here: it has become the key of each element of `data`, whose second
    // part is the list of rows under that key. Cell 0 of a row is therefore the level.
    EXPECT_THAT(error.header, ElementsAre("Level", "Information"));
    // "System" and "Note" lines are informational.
    EXPECT_THAT(error.log_level, ElementsAre("INFO", "WARNING", "ERROR"));
    ASSERT_EQ(error.data.size(), 8u);
    EXPECT_EQ(error.data[2].first, "2025-03-01 10:00:01.800");
    EXPECT_EQ(cells(error.data[2].second[0])[0], "INFO");
    EXPECT_EQ(error.data[3].first, "2025-03-01 10:00:02.318");
    // A note that mentions an error is a note.
    EXPECT_EQ(cells(error.data[5].second[0])[0], "INFO");
    EXPECT_THAT(cells(error.data[6].second[0]),
                ElementsAre("ERROR", "Can't start server: Bind on TCP/IP port: Address already in use"));

    const ParsedLog& general = logs[1].second;
    // Fatal because the checks below index up to data[2].
    ASSERT_EQ(general.data.size(), 3u);
    EXPECT_THAT(cells(general.data[0].second[0]), ElementsAre("select @@version_comment limit 1"));
    // A statement over two lines is one record, its lines joined.
    EXPECT_THAT(cells(general.data[1].second[0]), ElementsAre("insert into t1 values (1, 'a'), (2, 'b')"));
    // "+08:00" is honoured: the same clock time as its neighbours' "Z" times.
    EXPECT_EQ(general.data[2].first, "2025-03-01 10:00:02.600");

    const ParsedLog& slow = logs[2].second;
    EXPECT_THAT(slow.header, ElementsAre("Query_time", "Lock_time", "SQL"));
    // The 12-second query is kept: the slowest ones matter most.
    ASSERT_EQ(slow.data.size(), 4u);
    // The key is the converted time; the row under it holds just the three columns of the header.
    EXPECT_EQ(slow.data[0].first, "2025-03-01 10:00:01.500");
    // The statement alone, without MySQL's "use" and "SET timestamp" lines.
    EXPECT_THAT(cells(slow.data[0].second[0]), ElementsAre("2.000412", "0.000103", "select sleep(2);"));
    // The statement is only in the lines after "# Time"; one record still.
    EXPECT_EQ(slow.data[1].second[0][2], "update orders set status = 'shipped' where id < 50000;");
    // The two durations stay text with their six decimals, so 12.000381 must come through digit
    // for digit.
    EXPECT_THAT(cells(slow.data[3].second[0]),
                ElementsAre("12.000381", "0.000090", "select count(*) from events e join users u on u.id = e.user_id;"));
}

// Files of the same kind share one entry, unlike the other applications, whose keys carry the file
// name. A second error log must add its records to the first one's and not replace them.
TEST(MysqlLogs, EveryFileOfOneKindCounts) {
    platform_test::TempTree tree;
    tree.write("a.log", "2025-03-01T02:00:01.000000Z 0 [Warning] [MY-1] [Server] first file\n");
    tree.write("b.log", "2025-03-01T02:00:05.000000Z 0 [ERROR] [MY-2] [Server] second file\n");
    // The files are passed in the order of their times, 02:00:01 and then 02:00:05, so the
    // expected order is the same whether records are taken by file or by time.
    ParsedLogs logs =
        MySqlParser().get_all({tree.path("a.log").string(), tree.path("b.log").string()}).convert2dict();
    ASSERT_EQ(logs.size(), 1u);
    ASSERT_EQ(logs[0].second.data.size(), 2u);
    // Row cells are level and message, so index 1 is the message.
    EXPECT_EQ(logs[0].second.data[0].second[0][1], "first file");
    EXPECT_EQ(logs[0].second.data[1].second[0][1], "second file");
    EXPECT_THAT(logs[0].second.log_level, ElementsAre("WARNING", "ERROR"));
}

// The same three keys must come from the 5.7 form of the logs, in which the error log has neither
// the code field nor the subsystem field before its message.
TEST(MysqlLogs, A57DirectoryHasItsThreeKinds) {
    ParsedLogs logs = MySqlParser().get_all(files_in(kLogs / "mysql57")).convert2dict();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].first, "SystemLog");
    EXPECT_EQ(logs[1].first, "GeneralLog");
    EXPECT_EQ(logs[2].first, "SlowLog");

    const ParsedLog& error = logs[0].second;
    EXPECT_THAT(error.log_level, ElementsAre("WARNING", "INFO", "ERROR"));
    ASSERT_EQ(error.data.size(), 4u);
    // The two adjacent literals form a single string, so this row has two cells: the level and one
    // long message, whose own colon and semicolon must not split it.
    EXPECT_THAT(cells(error.data[2].second[0]),
                ElementsAre("INFO", "InnoDB: Setting file './ibtmp1' size to 12 MB. Physically writing the file "
                                    "full; Please wait ..."));

    const ParsedLog& general = logs[1].second;
    ASSERT_EQ(general.data.size(), 2u);
    // A SET statement sent by a client is a record like the others here; it is in the slow log
    // that the server's own "SET timestamp" line is dropped.
    EXPECT_THAT(cells(general.data[0].second[0]), ElementsAre("SET NAMES utf8mb4"));
    EXPECT_THAT(cells(general.data[1].second[0]), ElementsAre("SELECT id, status FROM orders WHERE id = 42"));

    // Slow queries of ten seconds and more are kept; the server's banner
    // after the last entry does not join its statement.
    const ParsedLog& slow = logs[2].second;
    ASSERT_EQ(slow.data.size(), 2u);
    EXPECT_THAT(cells(slow.data[0].second[0]),
                ElementsAre("12.500412", "0.000125", "select count(*) from orders o join items i on i.order_id = o.id;"));
    // A query shorter than a second is kept as well: what the log lists is taken whatever its
    // duration.
    EXPECT_THAT(cells(slow.data[1].second[0]),
                ElementsAre("0.750000", "0.000050", "insert into audit (what) values ('reset offset');"));
}

// Loads each application's directory through get_all, so the parser has to find the right layout
// for every file by itself. Two files of different layouts in one directory, as for Spark, must
// both be recognised in the same load.
TEST(ApplicationLogs, EveryFixtureIsOwnedByItsLayoutWithOneKeyPerFile) {
    struct Case {
        std::function<std::unique_ptr<ApplicationParser>()> parser;
        const char* dir;
        // A key is the application's prefix, "--" and the file name without ".log", so server.log
        // gives "KafkaLog--server". The pairs follow the sorted order of files_in.
        std::vector<std::pair<std::string, size_t>> keys_and_records;
    };
    // The numbers count records, not lines. Lines skipped for an impossible date are left out of
    // them: redis6.log and spark-slash.log have one each, as the next test shows.
    const std::vector<Case> cases = {
        {[] { return std::make_unique<KafkaParser>(); }, "kafka", {{"KafkaLog--server", 6}}},
        {[] { return std::make_unique<FlinkParser>(); },
         "flink",
         {{"FlinkLog--flink-root-standalonesession-0-node1", 4}, {"FlinkLog--flink-root-taskexecutor-0-node1", 3}}},
        {[] { return std::make_unique<SparkParser>(); }, "spark", {{"SparkLog--spark-dash", 2}, {"SparkLog--spark-slash", 4}}},
        {[] { return std::make_unique<RedisParser>(); }, "redis", {{"RedisLog--redis5", 3}, {"RedisLog--redis6", 8}}},
        {[] { return std::make_unique<OpenMerrowParser>(); },
         "openmerrow",
         {{"openMerrowLog--enterprise-2025-03-01", 2}, {"openMerrowLog--merrow-2025-03-01_100000", 3}}},
    };
    for (const Case& c : cases) {
        // All directories share one loop, so this puts the directory's name into a failure
        // message.
        SCOPED_TRACE(c.dir);
        ApplicationInfo info = c.parser()->get_all(files_in(kLogs / c.dir));
        // Reducing the result to key and count lets one comparison catch a missing, extra,
        // misplaced or wrongly sized entry, and print both lists when it fails.
        std::vector<std::pair<std::string, size_t>> got;
        for (const auto& [key, records] : info.logs()) got.emplace_back(key, records.size());
        EXPECT_EQ(got, c.keys_and_records);
    }
}

// An impossible date must neither end the load nor pass without notice.
TEST(ApplicationLogs, LinesWithImpossibleDatesAreSkippedWithOneWarningPerFile) {
    // Has to exist before the parsers run, or their warnings would not be captured.
    testing::LogCapture capture;
    // The records are dropped on purpose: this test looks at the warnings alone.
    RedisParser().get_all({(kLogs / "redis" / "redis6.log").string()});
    SparkParser().get_all({(kLogs / "spark" / "spark-slash.log").string()});
    // One warning from each of the two files, each reporting a single skipped line.
    EXPECT_EQ(capture.count("1 lines of "), 2u);
    EXPECT_TRUE(capture.contains("redis6.log were skipped because their times are not valid dates."));
    EXPECT_TRUE(capture.contains("spark-slash.log were skipped"));
}

// Each case writes one bad file and expects the load to end with a particular error code and a
// message that helps to find the place.
TEST(ApplicationLogs, BadFilesEndTheLoadNamingTheFile) {
    platform_test::TempTree tree;
    const std::string good = "[2025-03-01 10:00:00,123] INFO ok (a.B)\n";
    struct Case {
        const char* name;
        std::string content;
        const char* code;
        std::string message;
    };
    // The binary content needs its explicit length of 7, since a plain literal would end at the
    // first NUL. Its "\x7f" stands apart from "ELF" because E is a hex digit and would be read as
    // part of the escape. A file holding nothing but a byte order mark counts as empty.
    const std::vector<Case> cases = {
        {"empty.log", "", ReportErrorInfo::EMPTY_CONTENT_ERROR, "empty.log content is empty"},
        {"bom_only.log", "\xEF\xBB\xBF", ReportErrorInfo::EMPTY_CONTENT_ERROR, "bom_only.log content is empty"},
        {"binary.log", good + std::string("\x7f" "ELF\0\0\x01", 7), ReportErrorInfo::MALFORMED_ERROR,
         "binary.log is a binary file, not a text log (a NUL byte on line 2)."},
        {"latin1.log", good + good + "[2025-03-01 10:00:01,000] INFO caf\xe9 (a.B)\n", ReportErrorInfo::MALFORMED_ERROR,
         "latin1.log file can not be decoded using utf-8 (line 3)"},
        {"other.log", "just some text\nwithout any time\n", ReportErrorInfo::PARSER_NOT_SUPPORTED_ERROR,
         "other.log file is not supported by current kafka algorithms. Consider using the [--parse general] option "
         "to analyze file. For details, see README"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tree.write(c.name, c.content).string();
        try {
            KafkaParser().get_all({path});
            // Reached when nothing was thrown. It records a failure without throwing, so the
            // handler below cannot swallow it, and an exception of another type still fails the
            // test by leaving the body.
            ADD_FAILURE() << "no error";
        } catch (const ParamsCheckException& e) {
            EXPECT_EQ(e.error_code, std::optional<std::string>(c.code));
            // A substring check, because the message also holds the directory of the temporary
            // tree, which the table cannot know.
            EXPECT_THAT(e.info, HasSubstr(c.message));
            EXPECT_THAT(e.info, HasSubstr(path));
        }
    }
}

// Extreme but legal input: a mark before the first time, a message of a megabyte and a line of a
// megabyte that is no record.
TEST(ApplicationLogs, AByteOrderMarkAndAMegabyteLineDoNotHurt) {
    platform_test::TempTree tree;
    // The mark comes right before the bracket that opens the time. If it were left in the text,
    // the first line would not start as the layout expects and its record would be missing.
    std::string content = "\xEF\xBB\xBF[2025-03-01 10:00:00,123] INFO first (a.B)\n";
    content += "[2025-03-01 10:00:00,200] INFO " + std::string(1 << 20, 'x') + " (a.B)\n";
    // An opening parenthesis is what the class column starts with, so this line offers about a
    // million possible starts and no end. Having no time either, it must give no record and not
    // stop the load.
    content += std::string(1 << 20, '(') + "\n";
    content += "[2025-03-01 10:00:00,300] INFO last (a.B)\n";
    const std::string path = tree.write("big.log", content).string();
    ApplicationInfo info = KafkaParser().get_all({path});
    ASSERT_EQ(info.logs().size(), 1u);
    const LogRecords& records = info.logs()[0].second;
    // Four lines, three records: the line of parentheses is the one left out.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.row(0).time, "2025-03-01 10:00:00.123");
    // The values leave out the time and run level, class, message, so index 2 is the message.
    // Comparing the size keeps a failure from printing a megabyte of text.
    EXPECT_EQ(records.row(1).values[2].size(), size_t{1} << 20);
    EXPECT_EQ(records.row(2).values[2], "last");
}

// Covers the two special files and two links that lead to no file. Each must end in an error that
// says what the path is.
TEST(ApplicationLogs, FilesThatAreNotRegularAreRefusedAtOnce) {
    // A FIFO without a writer would block the open, a link to /dev/zero
    // would be read without end: neither is read at all.
    platform_test::TempTree tree;
    const std::string fifo = (tree.root() / "piped.log").string();
    // Without the FIFO its case would test a missing file instead, so a failure here ends the
    // test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (tree.root() / "zero.log").string();
    fs::create_symlink("/dev/zero", zero);
    const std::string dangling = (tree.root() / "gone.log").string();
    fs::create_symlink(tree.root() / "nothing-here", dangling);
    const std::string loop = (tree.root() / "loop.log").string();
    // A link to itself can never be resolved; the error must tell it apart from a dangling link,
    // whose target is merely absent.
    fs::create_symlink(loop, loop);
    // The messages start with the path as it was passed, not with the target of the link: the user
    // reads about zero.log, not /dev/zero.
    const std::pair<std::string, std::string> cases[] = {
        {fifo, fifo + " is a FIFO, not a regular file"},
        {zero, zero + " is a character device, not a regular file"},
        {dangling, dangling + " is a dangling symbolic link"},
        {loop, loop + " is a symbolic link loop"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        try {
            KafkaParser().get_all({path});
            ADD_FAILURE() << "no error";
        } catch (const ParamsCheckException& e) {
            EXPECT_THAT(e.info, HasSubstr(message));
        }
    }
}

// Checks how the sampling interval shapes the keys that rows are grouped under, both in the loaded
// data and in the JSON made from it.
TEST(ApplicationLoading, TimeKeysTakeTheDecimalsOfTheInterval) {
    // Keys of the named applications have three decimals as parsed.
    struct Case {
        double interval;
        std::vector<std::string> keys;
    };
    // The keys take as many decimals as the interval has, by cutting and not rounding: with 0.25
    // the time .178 becomes .17 and .999 becomes .99. Cutting can merge rows: with 0.5 both .123
    // and .178 become .1, which leaves two keys for three rows. With four decimals, as for 0.0625,
    // a zero is added.
    const std::vector<Case> cases = {
        {2, {"2025-03-01 10:00:00", "2025-03-01 10:00:01"}},
        {0.5, {"2025-03-01 10:00:00.1", "2025-03-01 10:00:01.9"}},
        {0.25, {"2025-03-01 10:00:00.12", "2025-03-01 10:00:00.17", "2025-03-01 10:00:01.99"}},
        {1.125, {"2025-03-01 10:00:00.123", "2025-03-01 10:00:00.178", "2025-03-01 10:00:01.999"}},
        {0.0625, {"2025-03-01 10:00:00.1230", "2025-03-01 10:00:00.1780", "2025-03-01 10:00:01.9990"}},
    };
    // One file serves all intervals, so differences between the cases come from the interval
    // alone.
    platform_test::TempTree tree;
    const std::string path = tree.write("server.log",
                                        "[2025-03-01 10:00:00,123] INFO a (x.Y)\n"
                                        "[2025-03-01 10:00:00,178] WARN b (x.Y)\n"
                                        "[2025-03-01 10:00:01,999] INFO c (x.Y)\n")
                                 .string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        ApplicationData data = load_application_data(KafkaParser(), {path}, c.interval);
        ASSERT_EQ(data.logs.size(), 1u);
        // Loaded rows are grouped under keys of the interval's decimals, as
        // the service file has them; each row keeps its own full time.
        std::vector<std::string> keys;
        // Gathers the rows' own times across all keys. They must be the same three for every
        // interval, which also shows that grouping loses no row and keeps their order.
        std::vector<std::string_view> own;
        for (const auto& [key, list] : data.logs[0].second.data) {
            keys.emplace_back(key);
            for (const TextRow& row : list) own.push_back(row_time(row));
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_THAT(own, ElementsAre("2025-03-01 10:00:00.123", "2025-03-01 10:00:00.178", "2025-03-01 10:00:01.999"));
        std::vector<std::string> service_keys;
        // Kept in a variable so that it outlives the loop below, which iterates over a part of it.
        const Json service = data.to_json();
        for (const auto& [key, list] : service["KafkaLog--server"]["data"].items()) service_keys.emplace_back(key);
        // The JSON must have the same keys in the same order as the loaded data, merged ones
        // included.
        EXPECT_EQ(service_keys, c.keys);
    }
}

}  // namespace
}  // namespace ostprof::application
