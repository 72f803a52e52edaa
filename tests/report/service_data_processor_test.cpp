// Application rows on the collection timeline: the window edges of the
// alignment (a key equal to a target belongs to it, one just after to the
// next), samples whose labels skip a second, the logs' UTC offset, the
// no-overlap warning, and the tables each application gets per target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "report/application_kinds.h"
#include "report/data_processing/service_data_processor.h"
#include "support/capture.h"
#include "utils/exceptions.h"

namespace ostprof::report {
namespace {

using application::ApplicationData;
using application::ParsedLog;
using application::TextRow;
using ::testing::ElementsAre;

// 2025-03-01 10:00:00 at UTC+08:00.
constexpr double kTen = 1740794400.0;

// Flattens an alignment into one string per target by joining the first cell of each of its rows
// in order, so "bc" means rows b then c, and "" a target without rows. The optional has to hold a
// value.
std::vector<std::string> texts(const std::optional<AlignedRows<TextRow>>& aligned) {
    std::vector<std::string> out;
    for (const auto& rows : *aligned) {
        std::string joined;
        for (const TextRow* row : rows) joined += (*row)[0];
        out.push_back(joined);
    }
    return out;
}

// Rows of one cell each; the cells live as long as the test program.
application::TimeKeyedRows keyed(std::initializer_list<std::pair<const char*, const char*>> keys) {
    // A deque because push_back leaves its existing elements where they are. Each row keeps a
    // pointer to its cell, and a vector would invalidate those pointers when it grew.
    static std::deque<std::string_view> cells;
    application::TimeKeyedRows out;
    for (const auto& [key, mark] : keys) {
        cells.push_back(mark);
        out.push_back({key, {TextRow(&cells.back(), 1)}});
    }
    return out;
}

// Windows are open at the start and closed at the end, one second wide here. The first runs from
// 10:00:00 exclusive to 10:00:01 inclusive, so it takes b and c but not a, while d, a microsecond
// past the first target, falls to the second. The key that is no time is dropped without failing
// the alignment.
TEST(AlignTime, AKeyEqualToATargetBelongsToItAndOneJustAfterToTheNext) {
    const AlignmentTargets targets = make_alignment_targets({kTen + 1, kTen + 2, kTen + 3}, 1);
    EXPECT_THAT(targets.texts, ElementsAre("2025-03-01 10:00:01", "2025-03-01 10:00:02", "2025-03-01 10:00:03"));
    // The aligned rows point into the data, which must outlive them.
    const auto data = keyed({{"2025-03-01 10:00:00", "a"},
                             {"2025-03-01 10:00:00.000001", "b"},
                             {"2025-03-01 10:00:01", "c"},
                             {"2025-03-01 10:00:01.000001", "d"},
                             {"2025-03-01 10:00:03", "e"},
                             {"2025-03-01 10:00:03.000001", "f"},
                             {"not a time", "g"}});
    // Eight hours in seconds: the text 10:00:00 read at this offset is 02:00:00 UTC, which is
    // kTen.
    auto aligned = align_time(targets, data, 8 * 3600);
    ASSERT_TRUE(aligned);
    // a is the end of the window before the first; f is after the last.
    EXPECT_THAT(texts(aligned), ElementsAre("bc", "d", "e"));
}

// The samples are 1.0002 seconds apart and their labels lose the fraction, so no label says
// 10:00:02. A window has to start at the previous target: one reaching back just the interval of 1
// from the second target would start at or after 10:00:02 and lose row a.
TEST(AlignTime, RowsBetweenSamplesWhoseLabelsSkipASecondGoToTheLaterSample) {
    const AlignmentTargets targets = make_alignment_targets({kTen + 1.9999, kTen + 3.0001}, 1);
    EXPECT_THAT(targets.texts, ElementsAre("2025-03-01 10:00:01", "2025-03-01 10:00:03"));
    const auto data = keyed({{"2025-03-01 10:00:02", "a"}, {"2025-03-01 10:00:03", "b"}});
    auto aligned = align_time(targets, data, 8 * 3600);
    ASSERT_TRUE(aligned);
    EXPECT_THAT(texts(aligned), ElementsAre("", "ab"));
}

// The same text lands eight hours apart under the two offsets. Read at offset 0, 02:00:02 is kTen
// + 2, the second target; read at UTC+08:00 it is 18:00:02 UTC of the day before, ahead of the
// first window.
TEST(AlignTime, LogTimesAreReadAtTheLogsOffset) {
    const AlignmentTargets targets = make_alignment_targets({kTen + 1, kTen + 2}, 1);
    const auto utc_rows = keyed({{"2025-03-01 02:00:02", "a"}});
    auto aligned = align_time(targets, utc_rows, 0);
    ASSERT_TRUE(aligned);
    EXPECT_THAT(texts(aligned), ElementsAre("", "a"));

    // The capture has to exist before the call that logs. Unqualified, testing means
    // ostprof::testing here, which is why GoogleTest's own names are written with a leading
    // ::testing. With no row in any window the result is an empty optional, not a list of empty
    // targets.
    testing::LogCapture capture;
    EXPECT_FALSE(align_time(targets, utc_rows, 8 * 3600));
    EXPECT_TRUE(capture.contains("Because the time of service report data and system data does not overlap, there is "
                                 "no service data in the Excel file."));
}

// With an interval of 0.5 the labels carry one decimal, also on the whole second ("01.0"). Without
// it both samples could not be told apart from whole-second ones, and b at 00.7 has to pass the
// target at 00.5 to reach 01.0.
TEST(AlignTime, IntervalDecimalsShowInTheTargets) {
    const AlignmentTargets targets = make_alignment_targets({kTen + 0.5, kTen + 1.0}, 0.5);
    EXPECT_THAT(targets.texts, ElementsAre("2025-03-01 10:00:00.5", "2025-03-01 10:00:01.0"));
    const auto data = keyed({{"2025-03-01 10:00:00.5", "a"}, {"2025-03-01 10:00:00.7", "b"}});
    auto aligned = align_time(targets, data, 8 * 3600);
    EXPECT_THAT(texts(aligned), ElementsAre("a", "b"));
}

// One log key of a named application.
using WrittenRows = std::vector<std::pair<std::string_view, std::vector<std::vector<std::string_view>>>>;

// A parsed log of the given rows; the log owns their cells, as a parsed one does.
ApplicationData named(const std::string& key, std::vector<std::string> header, const WrittenRows& written,
                      std::vector<std::string> levels = {}) {
    ParsedLog log{std::move(header), {}, std::move(levels), {}};
    for (const auto& [time, rows] : written) {
        std::vector<TextRow> kept;
        for (const auto& row : rows) {
            // The row points into this vector's buffer. Moving the shared pointer into the owners
            // afterwards does not move the buffer, so the row stays valid as long as the log keeps
            // its owners. The characters are not copied: the string views must refer to text that
            // outlives the log, such as literals.
            auto cells = std::make_shared<const std::vector<std::string_view>>(row);
            kept.emplace_back(cells->data(), cells->size());
            log.owners.push_back(std::move(cells));
        }
        log.data.emplace_back(time, std::move(kept));
    }
    ApplicationData out;
    out.logs.push_back({key, std::move(log)});
    return out;
}

// Three samples one second apart, so in the tables below row 0 is the header and rows 1 to 3 are
// the targets 10:00:01 to 10:00:03.
const std::vector<double> kTimeline = {kTen + 1, kTen + 2, kTen + 3};

// Throws on an unknown word because a fatal GoogleTest assertion cannot be used in a function that
// returns a value; the exception fails the calling test instead.
const ApplicationKind& kind(const char* word) {
    const ApplicationKind* found = find_application_kind(word);
    if (found == nullptr) throw std::invalid_argument(word);
    return *found;
}

// An absent result becomes an empty list. Callers therefore assert the names or the size before
// they index into the tables, so that a missing result fails there and is not read out of bounds.
NamedTables tables_of(const ApplicationData& data, const char* word, const char* display) {
    auto result = ServiceDataProcessor(data, kTimeline, 1, 8 * 3600).process_service_data(kind(word));
    if (!result) return {};
    EXPECT_EQ(result->first, display);
    return result->second;
}

std::vector<std::string> names(const NamedTables& tables) {
    std::vector<std::string> out;
    for (const auto& [name, table] : tables) out.push_back(name);
    return out;
}

// Levels match after trimming and without regard to case, so " Warning " and "warning" count as
// two warnings and are written as WARNING. The Note yields no table of its own, and its target
// gets no warning from it. A target without entries keeps the level, with an empty message and a
// count of 0.
TEST(ServiceTables, MysqlErrorLogWithOnlyWarningsGivesOneTable) {
    ApplicationData data = named("SystemLog", {"Level", "Information"},
                                 {{"2025-03-01 10:00:02", {{" Warning ", " self signed "}, {"warning", "insecure"}}},
                                  {"2025-03-01 10:00:03", {{"Note", "ignored"}}}});
    NamedTables tables = tables_of(data, "mysql", "Mysql");
    ASSERT_THAT(names(tables), ElementsAre("SystemLog-Warning"));
    const Table& t = tables[0].second;
    EXPECT_EQ(t[0], (Row{"time_num", "time", "Level", "Information", "WARNING_Num"}));
    EXPECT_EQ(t[1], (Row{Value(1.0), "2025-03-01 10:00:01", "WARNING", "", Value(int64_t{0})}));
    EXPECT_EQ(t[2], (Row{Value(2.0), "2025-03-01 10:00:02", "WARNING", "self signed;\ninsecure", Value(int64_t{2})}));
}

// A single entry keeps its statement bare; with several, the times are summed and each statement
// is prefixed with its own times, so the parts of the sum stay visible: 1.25 + 0.5 = 1.75. The
// expected lock time is written as a sum because 0.0002 + 0.0001 in doubles need not equal the
// literal 0.0003.
TEST(ServiceTables, MysqlSlowLogSumsSeveralEntriesAndMarksEmptyTargets) {
    ApplicationData data = named("SlowLog", {"Query_time", "Lock_time", "SQL"},
                                 {{"2025-03-01 10:00:02", {{"2.000412", "0.000103", "select sleep(2);"}}},
                                  {"2025-03-01 10:00:03", {{"1.25", "0.0002", "update a"}, {"0.5", "0.0001", "delete b"}}}});
    NamedTables tables = tables_of(data, "mysql", "Mysql");
    ASSERT_THAT(names(tables), ElementsAre("SlowLog"));
    const Table& t = tables[0].second;
    EXPECT_EQ(t[0], (Row{"time_num", "time", "Query_time", "Lock_time", "SQL"}));
    EXPECT_EQ(t[1], (Row{Value(1.0), "2025-03-01 10:00:01", " ", " ", "Null"}));
    EXPECT_EQ(t[2], (Row{Value(2.0), "2025-03-01 10:00:02", Value(2.000412), Value(0.000103), "select sleep(2);"}));
    EXPECT_EQ(t[3], (Row{Value(3.0), "2025-03-01 10:00:03", Value(1.75), Value(0.0002 + 0.0001),
                         "Query_time:1.25 Lock_time:0.0002 - update a\nQuery_time:0.5 Lock_time:0.0001 - delete b"}));
}

// The count column is put ahead of the statements, and the separator has a space before the line
// break, unlike the ";\n" of the error log.
TEST(ServiceTables, MysqlGeneralLogCountsAndJoinsStatements) {
    ApplicationData data = named("GeneralLog", {"SQL"}, {{"2025-03-01 10:00:01", {{"select 1"}, {"select 2"}}}});
    NamedTables tables = tables_of(data, "mysql", "Mysql");
    ASSERT_THAT(names(tables), ElementsAre("GeneralLog"));
    EXPECT_EQ(tables[0].second[0], (Row{"time_num", "time", "SQL_Num", "SQL"}));
    EXPECT_EQ(tables[0].second[1], (Row{Value(1.0), "2025-03-01 10:00:01", Value(int64_t{2}), "select 1; \nselect 2"}));
}

// The pid column shows the repeated pid once, while each message carries its own pid prefix and
// the count is of rows: 3, not 1 for the distinct pid.
TEST(ServiceTables, RedisTargetWithThreeRowsOfOnePid) {
    ApplicationData data = named("RedisLog--redis6", {"pid", "Information"},
                                 {{"2025-03-01 10:00:02", {{"4211", "a"}, {"4211", "b"}, {"4211", "c"}}}});
    NamedTables tables = tables_of(data, "redis", "Redis");
    ASSERT_THAT(names(tables), ElementsAre("RedisLog--redis6"));
    EXPECT_EQ(tables[0].second[0], (Row{"time_num", "time", "pid", "Information", "Info_num"}));
    EXPECT_EQ(tables[0].second[2],
              (Row{Value(2.0), "2025-03-01 10:00:02", "4211", "4211: a;\n4211: b;\n4211: c", Value(int64_t{3})}));
}

// The last argument lists the log's levels. DEBUG is listed but has no row, so it gets no table;
// "warn" and "Info" still find their levels despite the different case. The level's name also ends
// the table name and heads the count column.
TEST(ServiceTables, KafkaGetsOneTablePerLevelWithData) {
    ApplicationData data = named("KafkaLog--server", {"Level", "Klass", "Information"},
                                 {{"2025-03-01 10:00:01", {{"INFO", "(a.B)", "started"}, {"warn", "(c.D)", "slow"}}},
                                  {"2025-03-01 10:00:03", {{"Info", "(a.B)", "done"}}}},
                                 {"INFO", "WARN", "DEBUG"});
    NamedTables tables = tables_of(data, "kafka", "Kafka");
    ASSERT_THAT(names(tables), ElementsAre("KafkaLog--server-INFO", "KafkaLog--server-WARN"));
    const Table& info = tables[0].second;
    EXPECT_EQ(info[0], (Row{"time_num", "time", "Level", "Klass", "Information", "INFO_Num"}));
    EXPECT_EQ(info[1], (Row{Value(1.0), "2025-03-01 10:00:01", "INFO", "(a.B)", "started", Value(int64_t{1})}));
    EXPECT_EQ(info[3], (Row{Value(3.0), "2025-03-01 10:00:03", "INFO", "(a.B)", "done", Value(int64_t{1})}));
}

// Levels are not split into tables here: LOG and error share one and keep their spelling. Each
// column is joined on its own and repeats are kept, as "BACKEND;\nBACKEND" shows, so the nth part
// of each cell belongs to the nth row.
TEST(ServiceTables, OpenMerrowJoinsEachColumnOfSeveralRows) {
    ApplicationData data = named("openMerrowLog--m", {"Database_name", "Process_id", "Log_source", "Level", "Information"},
                                 {{"2025-03-01 10:00:02",
                                   {{"shop", "1", "BACKEND", "LOG", "a"}, {"omm", "2", "BACKEND", "error", "b"}}}});
    NamedTables tables = tables_of(data, "openMerrow", "openMerrow");
    ASSERT_EQ(tables.size(), 1u);
    const Table& t = tables[0].second;
    EXPECT_EQ(t[1], (Row{Value(1.0), "2025-03-01 10:00:01", "", "", "", "", "", Value(int64_t{0})}));
    EXPECT_EQ(t[2], (Row{Value(2.0), "2025-03-01 10:00:02", "shop;\nomm", "1;\n2", "BACKEND;\nBACKEND", "LOG;\nerror",
                         "a;\nb", Value(int64_t{2})}));
}

// Types pair with headers by position: tps is averaged, errors summed. Zeros do not count towards
// the average, so 0 and 10 give 10 and not 5, while 3 and 4 give 3.5. INFO has no log rows and so
// no table.
TEST(ServiceTables, GeneralKpisSumOrAverageTheirNonZeroValues) {
    ApplicationData data;
    application::ResultDTO result;
    result.kpi.headers = {"tps", "errors"};
    result.kpi.types = {"AVG", "SUM"};
    result.kpi.data = {{"2025-03-01 10:00:01", {Row{Value(0.0), Value("")}, Row{Value(10.0), Value("")}}},
                       {"2025-03-01 10:00:02", {Row{Value(3.0), Value(2.0)}, Row{Value(4.0), Value(1.0)}}}};
    result.logs.headers = {"LEVEL", "INFORMATION"};
    result.logs.types = {"ERROR", "INFO"};
    result.logs.data = {{"2025-03-01 10:00:02", {Row{"ERROR", " lost db2 "}}}};
    result.text.headers = {"phase"};
    result.text.data = {{"2025-03-01 10:00:02", {Row{"run"}, Row{"warm"}}}};
    data.templates.push_back({"bench", result});
    NamedTables tables = tables_of(data, "general", "General");
    ASSERT_THAT(names(tables),
                ElementsAre("bench-KPI-tps", "bench-KPI-errors", "bench-LOGS-ERROR", "bench-TEXT-phase"));
    const Table& tps = tables[0].second;
    EXPECT_EQ(tps[0], (Row{"time_num", "time", "tps"}));
    EXPECT_EQ(tps[1][2], Value(10.0));
    EXPECT_EQ(tps[2][2], Value(3.5));
    // The third target has no KPI rows at all and stays blank. That differs from the first
    // target's errors, whose rows exist but hold blanks and sum to 0.0.
    EXPECT_EQ(tps[3][2], Value(""));
    const Table& errors = tables[1].second;
    EXPECT_EQ(errors[1][2], Value(0.0));
    EXPECT_EQ(errors[2][2], Value(3.0));
    EXPECT_EQ(tables[2].second[0], (Row{"time_num", "time", "LEVEL", "INFORMATION", "ERROR_Num"}));
    EXPECT_EQ(tables[2].second[2], (Row{Value(2.0), "2025-03-01 10:00:02", "ERROR", "lost db2", Value(int64_t{1})}));
    // Text columns are counted under INFO_Num and joined by a bare line break, without the
    // semicolon used for logs.
    EXPECT_EQ(tables[3].second[0], (Row{"time_num", "time", "phase", "INFO_Num"}));
    EXPECT_EQ(tables[3].second[2], (Row{Value(2.0), "2025-03-01 10:00:02", "run\nwarm", Value(int64_t{2})}));
}

// The rows are a day late, so the result is absent altogether. The processor is called directly
// because tables_of would turn an absent result into an empty list and hide the difference.
TEST(ServiceTables, LogsOutsideTheCollectionGiveNoTables) {
    ApplicationData data = named("KafkaLog--server", {"Level", "Klass", "Information"},
                                 {{"2025-03-02 10:00:01", {{"INFO", "(a.B)", "tomorrow"}}}}, {"INFO"});
    EXPECT_FALSE(ServiceDataProcessor(data, kTimeline, 1, 8 * 3600).process_service_data(kind("kafka")));
}

}  // namespace
}  // namespace ostprof::report
