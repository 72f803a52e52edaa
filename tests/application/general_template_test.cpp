// The general CSV template: the header rules and their refusals (one table),
// the row checks, the three parts a file is split into, CSV quoting, and
// the grouping of time keys by the report interval.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "application/application_loader.h"
#include "application/general_template.h"
#include "support/capture.h"
#include "utils/exceptions.h"
#include "utils/json_io.h"
#include "utils/platform_test_support.h"

namespace ostprof::application {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only the sysbench test reads from here; the others write a small t.csv of their own.
const fs::path kGeneral = fs::path(OSTPROF_FIXTURES_DIR) / "app_logs" / "general";

// The error of loading `content` as file "t.csv", or nothing when it loads.
std::optional<ParamsCheckException> load_error(const platform_test::TempTree& tree, const std::string& content,
                                               std::string* path_out = nullptr) {
    const std::string path = tree.write("t.csv", content).string();
    // Handed out before the load, so the caller has the path even when the load throws; the
    // expected messages are completed with it.
    if (path_out != nullptr) *path_out = path;
    // Only a ParamsCheckException becomes a return value. An exception of another type leaves the
    // helper and fails the calling test, so it cannot pass for a refusal.
    try {
        template_get_all({path});
        return std::nullopt;
    } catch (const ParamsCheckException& e) {
        return e;
    }
}

TEST(GeneralTemplate, HeaderAndRowRefusals) {
    struct Case {
        const char* name;
        std::string content;
        const char* code;
        std::string message;  // {} is the file path
    };
    // Starts with the line feed that ends the header, so it can be appended straight to a header
    // text. Its two cells fit the two-column headers it is used with, which keeps the check on row
    // length out of those cases.
    const std::string row = "\n2025-03-01 10:00:00,1\n";
    const std::vector<Case> cases = {
        {"NoTime", "host,a(SUM)" + row, ReportErrorInfo::EMPTY_HEADER_ERROR,
         "TIME is missing in the first row of the {} file. Unable to align timeline. As a result, the timeline cannot "
         "be aligned. For details about the file format, see README."},
        {"TimeNotFirst", "host,TIME" + row, ReportErrorInfo::EMPTY_HEADER_ERROR,
         "TIME must be in the first column of the {} file. For details about the file format, see README."},
        {"EmptyHeaderCell", "TIME,,a(SUM)\n2025-03-01 10:00:00,x,1\n", ReportErrorInfo::EMPTY_HEADER_ERROR,
         "The report {} has a empty header."},
        {"UnknownKpiType", "TIME,cost(usd)" + row, ReportErrorInfo::INVALID_HEADER_TYPE_ERROR,
         "The first row of the {} file contains an invalid KPI processing type USD. The valid type is [SUM|AVG]. For "
         "details about the file format, see README."},
        {"AnyThreeLetterSuffixIsAKpi", "TIME,latency(sec)" + row, ReportErrorInfo::INVALID_HEADER_TYPE_ERROR,
         "invalid KPI processing type SEC"},
        {"DuplicateKpi", "TIME,a(SUM),a(AVG)\n2025-03-01 10:00:00,1,2\n",
         ReportErrorInfo::DUPLICATE_LEVEL_OR_INFORMATION_TAG,
         "The first row of the {} file contains a duplicate name a."},
        {"DuplicateLevelSameSpelling", "TIME,LEVEL,LEVEL,INFORMATION\n2025-03-01 10:00:00,a,b,c\n",
         ReportErrorInfo::DUPLICATE_COL_NAME_ERROR, "column LEVEL is duplicated"},
        {"DuplicateLevelOtherCase", "TIME,Level,LEVEL,INFORMATION\n2025-03-01 10:00:00,a,b,c\n",
         ReportErrorInfo::DUPLICATE_LEVEL_OR_INFORMATION_TAG,
         "The first row of the {} file contains a duplicate name LEVEL/INFORMATION."},
        {"BadTime", "TIME,a(SUM)\n2025-03-01T10:00:00,1\n", ReportErrorInfo::INVALID_TIME_FORMAT_ERROR,
         "In the file {}, 2025-03-01T10:00:00 Invalid time format, valid format are yyyy-mm-dd hh:mm:ss.x+"},
        {"ImpossibleDate", "TIME,a(SUM)\n2025-02-30 10:00:00,1\n", ReportErrorInfo::INVALID_TIME_FORMAT_ERROR,
         "2025-02-30 10:00:00 Invalid time format"},
        {"DuplicateTime", "TIME,a(SUM)\n2025-03-01 10:00:00,1\n2025-03-01 10:00:00,2\n",
         ReportErrorInfo::DUPLICATE_TIMESTAMP_ERROR, "The report {} has duplicate time 2025-03-01 10:00:00 "},
        {"KpiWithDecimalComma", "TIME,a(SUM),b(AVG)\n2025-03-01 10:00:00,\"12,5\",3\n", ReportErrorInfo::INVALID_KPI_DATA_TYPE,
         "In the file {}, ['12,5', '3'] data is not [INT|FLOAT]"},
        // Beyond the double range is no number either (not a conversion error).
        {"KpiOutOfDoubleRange", "TIME,a(SUM),b(AVG)\n2025-03-01 10:00:00,1e400,3\n", ReportErrorInfo::INVALID_KPI_DATA_TYPE,
         "In the file {}, ['1e400', '3'] data is not [INT|FLOAT]"},
        {"KpiNotANumber", "TIME,a(SUM)\n2025-03-01 10:00:00,abc\n", ReportErrorInfo::INVALID_KPI_DATA_TYPE,
         "In the file {}, ['abc'] data is not [INT|FLOAT]"},
        {"ShortRow", "TIME,a(SUM),host\n2025-03-01 10:00:00,1\n", ReportErrorInfo::EMPTY_DATA_COL_ERROR,
         "Line 2 of the {} file has 2 cells, but its first row has 3."},
        {"LongRow", "TIME,a(SUM)\n\n2025-03-01 10:00:00,1,2\n", ReportErrorInfo::EMPTY_DATA_COL_ERROR,
         "Line 3 of the {} file has 3 cells, but its first row has 2."},
        {"HeaderOnly", "TIME,a(SUM)\n", ReportErrorInfo::EMPTY_DATA_COL_ERROR, "The {} file has no data rows"},
        {"UnbalancedQuote", "TIME,host\n2025-03-01 10:00:00,\"db1\n2025-03-01 10:00:01,db2\n",
         ReportErrorInfo::MALFORMED_ERROR, "The quote opened on line 2 of the {} file is never closed."},
        {"Empty", "", ReportErrorInfo::EMPTY_CONTENT_ERROR, "{} content is empty"},
    };
    platform_test::TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        auto error = load_error(tree, c.content, &path);
        // Ends the whole test when a case loads after all, since the lines below read the error.
        ASSERT_TRUE(error.has_value());
        // Wrapping the expected code as an optional string makes the comparison go by text and
        // fail when the error carries no code.
        EXPECT_EQ(error->error_code, std::optional<std::string>(c.code));
        std::string expected = c.message;
        // Fills in the path for the first {} and no more, so a message may hold at most one. Cases
        // without it, such as the one ending in SEC, match just a fragment of the message.
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_THAT(error->info, HasSubstr(expected));
    }
}

TEST(GeneralTemplate, AcceptedHeaders) {
    platform_test::TempTree tree;
    // Column names and KPI types are matched without regard to case: time is taken as TIME, and
    // a(sum) and b(Avg) come out with the types SUM and AVG. The x stands under the second TIME
    // column.
    const std::string path = tree.write("t.csv", "time,a(sum),b(Avg),TIME,host,host\n"
                                                 "2025-03-01 10:00:00,1,,x,h1,h2\n")
                                 .string();
    TemplateResults results = template_get_all({path});
    ASSERT_EQ(results.size(), 1u);
    // The name of a result is the file name without its directory and extension.
    EXPECT_EQ(results[0].first, "t");
    const ResultDTO& r = results[0].second;
    EXPECT_THAT(r.kpi.headers, ElementsAre("a", "b"));
    EXPECT_THAT(r.kpi.types, ElementsAre("SUM", "AVG"));
    // A second TIME column is ignored; text columns may repeat.
    EXPECT_THAT(r.text.headers, ElementsAre("host", "host"));
    EXPECT_TRUE(r.logs.headers.empty());
    ASSERT_EQ(r.kpi.data.size(), 1u);
    // The time cell is not part of the row. The 1 has become a double, and the empty cell under b
    // stays an empty string instead of being refused as no number.
    EXPECT_EQ(r.kpi.data[0].second[0], (Row{Value(1.0), Value("")}));
}

TEST(GeneralTemplate, LevelWithoutInformationIsWarnedAboutAndLeftOut) {
    testing::LogCapture capture;
    platform_test::TempTree tree;
    const std::string path = tree.write("t.csv", "TIME,LEVEL\n2025-03-01 10:00:00,ERROR\n").string();
    TemplateResults results = template_get_all({path});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].second.logs.data.empty());
    // The lone LEVEL column does not fall back to being a text column either.
    EXPECT_TRUE(results[0].second.text.data.empty());
    EXPECT_TRUE(capture.contains("INFORMATION is missing in the first row of the " + path +
                                 " file, so the data in the column LEVEL will not be processed. Use both LEVEL and "
                                 "INFORMATION to specify the log level and information."));
}

TEST(GeneralTemplate, TheBenchmarkFixtureSplitsIntoItsThreeParts) {
    TemplateResults results = template_get_all({(kGeneral / "sysbench_oltp.csv").string()});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, "sysbench_oltp");
    const ResultDTO& r = results[0].second;
    EXPECT_THAT(r.kpi.headers, ElementsAre("tps", "qps", "latency_ms", "errors"));
    EXPECT_THAT(r.kpi.types, ElementsAre("AVG", "SUM", "AVG", "SUM"));
    EXPECT_THAT(r.logs.headers, ElementsAre("LEVEL", "INFORMATION"));
    // For logs the types do not run parallel to the headers: three entries stand beside two
    // headers, whereas the KPIs above have one type for each header.
    EXPECT_THAT(r.logs.types, ElementsAre("INFO", "WARNING", "ERROR"));
    EXPECT_THAT(r.text.headers, ElementsAre("phase"));
    ASSERT_EQ(r.logs.data.size(), 6u);
    // Quoted cells keep their commas, doubled quotes and line feeds.
    EXPECT_EQ(r.logs.data[1].second[0][1].as_string(), "threads: 16, tables: 10");
    EXPECT_EQ(r.logs.data[2].second[0][1].as_string(), "reconnect \"db1\" after timeout");
    // The line feed is inside a quoted cell, so one record spans two lines of the file.
    EXPECT_EQ(r.logs.data[5].second[0][1].as_string(), "report line one\nreport line two");
    EXPECT_EQ(r.text.data[5].second[0][0].as_string(), "cooldown");
}

TEST(GeneralTemplate, KeysAreCutOrPaddedToTheIntervalsDecimals) {
    platform_test::TempTree tree;
    const std::string path = tree.write("t.csv", "TIME,a(SUM)\r\n"
                                                 "2025-03-01 10:00:00.25,1\r\n"
                                                 "2025-03-01 10:00:00.29,2\r\n"
                                                 "2025-03-01 10:00:01,3\r\n")
                                 .string();
    struct Case {
        double interval;
        std::vector<std::pair<std::string, size_t>> keys;
    };
    // The decimals come from the interval: 1.5 has one, 2 none, 1.25 two. With one decimal .25 and
    // .29 are both cut to .2 and share a key (rounding would make the second .3), while 10:00:01
    // is padded to 10:00:01.0. With two decimals the three times stay apart.
    const std::vector<Case> cases = {
        {1.5, {{"2025-03-01 10:00:00.2", 2}, {"2025-03-01 10:00:01.0", 1}}},
        {2, {{"2025-03-01 10:00:00", 2}, {"2025-03-01 10:00:01", 1}}},
        {1.25, {{"2025-03-01 10:00:00.25", 1}, {"2025-03-01 10:00:00.29", 1}, {"2025-03-01 10:00:01.00", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        ApplicationData data = load_template_data({path}, c.interval);
        ASSERT_EQ(data.templates.size(), 1u);
        // The loaded rows keep their own times (the report lays each on its
        // timeline by it); the service file groups them by the cut keys.
        EXPECT_EQ(data.templates[0].second.kpi.data.size(), 3u);
        std::vector<std::pair<std::string, size_t>> keys;
        const Json service = data.to_json();
        for (const auto& [key, rows] : service["t"]["kpi"]["data"].items()) keys.emplace_back(key, rows.size());
        // Vectors compare in order, so this checks the order of the keys as well as the number of
        // rows under them.
        EXPECT_EQ(keys, c.keys);
    }
}

}  // namespace
}  // namespace ostprof::application
