// The result file writer and loader: the golden files read back and written
// again byte for byte, numbers and texts kept exactly, and every kind of
// file that is not a result file refused with one line naming the place.
#include "report/result_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "support/capture.h"
#include "utils/logger.h"
#include "utils/signal_handle.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string fixture(const std::string& name) {
    return ostprof::testing::read_file(std::string(OSTPROF_FIXTURES_DIR) + "/results/" + name);
}

TEST(ResultFile, GoldenFilesReadBackAndWriteTheSameBytes) {
    for (const char* name : {"os_only.json", "x86.json"}) {
        SCOPED_TRACE(name);
        const std::string text = fixture(name);
        ASSERT_FALSE(text.empty());
        const ResultDocument doc = parse_result_document(text, name);
        EXPECT_EQ(dump_result_document(doc), text);
        // Loaded again from its own text, the document is the same.
        EXPECT_EQ(parse_result_document(dump_result_document(doc), name), doc);
    }
    const ResultDocument os = parse_result_document(fixture("os_only.json"), "os_only.json");
    EXPECT_EQ(os.command, (std::vector<std::string>{"collect", "-d", "2", "-i", "1", "-o", "/tmp/out"}));
    EXPECT_EQ(os.system_architecture.model_name, "TestCPU\u00ae");
    EXPECT_EQ(os.system_architecture.cpu_num, 2);
    const ResultTable* mem = os.category("Memory Access Metrics").find("Mem_info");
    ASSERT_NE(mem, nullptr);
    ASSERT_EQ(mem->data.size(), 2u);
    EXPECT_EQ(mem->data[0].key, "1765633722.5123458");
    EXPECT_EQ(mem->data[0].time, 1765633722.5123458);
}

TEST(ResultFile, NumbersAndTextsSurviveBitForBit) {
    ResultDocument doc;
    doc.command = {"collect", "caf\u00e9 \u2502 \xf0\x9f\x98\x80 \"q\" \\ \t\x01"};
    doc.system_architecture.cpu_type = "OTHER";
    doc.system_architecture.hyper_thread = true;
    doc.system_architecture.cpu_num = INT64_MIN;
    const double min_subnormal = std::numeric_limits<double>::denorm_min();
    const std::vector<Value> cells = {Value(0.1),
                                      Value(12.0),
                                      Value(1e-05),
                                      Value(1e+16),
                                      Value(-0.0),
                                      Value(1765633722.5123458),
                                      Value(min_subnormal),
                                      Value(std::numeric_limits<double>::max()),
                                      Value(2.2250738585072014e-308),
                                      Value(INT64_MAX),
                                      Value(INT64_MIN),
                                      Value(0),
                                      Value(true),
                                      Value(),
                                      Value("x")};
    ResultTable table;
    table.name = "Load_avg";
    for (size_t i = 0; i < cells.size(); ++i) table.header.push_back("c" + std::to_string(i));
    table.data.push_back({"1e-05", 1e-05, {cells}});
    table.data.push_back({"1765633722.5123458", 1765633722.5123458, {}});
    doc.categories[0].tables.push_back(table);
    doc.hotspot.push_back({"1765633722.5", 1765633722.5,
                           {{"0", 42, 43, "my cmd", "libc.so", "0x1000", "on-cpu", {{{"main@app", "start@app"}, 8}, {{}, 3}}},
                            {"1", 42, 44, "my cmd", "", "f", "off-cpu", {}}}});
    const std::string text = dump_result_document(doc);
    const ResultDocument back = parse_result_document(text, "mem.json");
    EXPECT_EQ(dump_result_document(back), text);
    EXPECT_EQ(back, doc);
    const Row& row = back.categories[0].tables[0].data[0].rows[0];
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row[i].storage().index(), cells[i].storage().index());
        if (cells[i].is_double()) {
            const double read = row[i].as_double();
            const double written = cells[i].as_double();
            EXPECT_EQ(std::memcmp(&read, &written, sizeof(double)), 0);
        }
    }
    EXPECT_THAT(text, HasSubstr("\"caf\\u00e9 \\u2502 \\ud83d\\ude00 \\\"q\\\" \\\\ \\t\\u0001\""));
    EXPECT_THAT(text, HasSubstr("\n                        5e-324,\n"));
}

struct Refusal {
    const char* name;
    std::string text;
    std::string message;
};

const std::string kHead = R"({"command": ["collect", "-d", "2"], )"
                          R"("System Architecture": {"Cpu Type": "OTHER", "Hyper Thread": false, "CPU-NUM": 2}, )";

std::string with_table(const std::string& table) {
    return kHead + R"("CPU Metrics": {"Load_avg": )" + table + R"(}, "Hotspot": {}})";
}

TEST(ResultFile, EverythingElseIsRefusedWithOneLineNamingThePlace) {
    const std::vector<Refusal> cases = {
        {"not JSON", R"({"command": [)", "Invalid JSON file r.json: line 1, column 14: unexpected end of the text"},
        {"not JSON either", "{\n  \"command\": [\"collect\",]\n}",
         "Invalid JSON file r.json: line 2, column 25: expected a value"},
        {"text after the document", kHead + R"("Hotspot": {}} x)",
         "Invalid JSON file r.json: line 1, column 135: unexpected text after the end of the document"},
        {"lone surrogate", R"({"command": ["\udc00"]})",
         "Invalid JSON file r.json: line 1, column 15: unpaired surrogate in a \\u escape"},
        {"not UTF-8", "{\"command\": [\"a\xff\"]}", "Invalid JSON file r.json: line 1, column 16: invalid UTF-8 in a text"},
        {"overlong UTF-8", "{\"command\": [\"a\xe0\x80\xaf\"]}",
         "Invalid JSON file r.json: line 1, column 16: invalid UTF-8 in a text"},
        {"not an object", "[]", "Invalid result file r.json: the document (line 1): expected an object, found an array"},
        {"no command", R"({"System Architecture": {}})",
         "Invalid result file r.json: the document (line 1): \"command\" is missing"},
        {"no System Architecture", "\n\n{\"command\": []}",
         "Invalid result file r.json: the document (line 3): \"System Architecture\" is missing"},
        {"category not an object", kHead + R"("IO Metrics": []})",
         "Invalid result file r.json: [\"IO Metrics\"] (line 1): expected an object of tables, found an array"},
        {"table without header", with_table(R"({"data": {}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"] (line 1): the table has no \"header\""},
        {"table without data", with_table(R"({"header": []})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"] (line 1): the table has no \"data\""},
        {"row shorter than its header", with_table(R"({"header": ["a", "b"], "data": {"100.5": [[1.0, 2], [1.0]]}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"][1] (line 1): the row's "
         "length (1) differs from the header's (2)"},
        {"row before its header", with_table(R"({"data": {"100.5": [[1.0, 2, 3]]}, "header": ["a", "b"]})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"][0] (line 1): the row's "
         "length (3) differs from the header's (2)"},
        {"CPU count not an integer", R"({"command": [], "System Architecture": {"CPU-NUM": 2.5}})",
         "Invalid result file r.json: [\"System Architecture\"][\"CPU-NUM\"] (line 1): expected an integer, found 2.5"},
        {"hyper-threading not a boolean", R"({"command": [], "System Architecture": {"Hyper Thread": "yes"}})",
         "Invalid result file r.json: [\"System Architecture\"][\"Hyper Thread\"] (line 1): expected a boolean, found "
         "a text"},
        {"command word not a text", R"({"command": ["collect", 5]})",
         "Invalid result file r.json: [\"command\"][1] (line 1): expected a text, found a number"},
        {"column name not a text", with_table(R"({"header": ["a", 1], "data": {}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"header\"][1] (line 1): expected a text, found "
         "a number"},
        {"cell not a value", with_table(R"({"header": ["a", "b"], "data": {"100.5": [[1.0, [2]]]}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"][0][1] (line 1): expected a "
         "number, a text, a boolean or null, found an array"},
        {"integer beyond 64 bits", with_table(R"({"header": ["a"], "data": {"100.5": [[9223372036854775808]]}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"][0][0] (line 1): the "
         "integer 9223372036854775808 is out of the 64-bit range"},
        {"double beyond its range", with_table(R"({"header": ["a"], "data": {"100.5": [[1e999]]}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"][0][0] (line 1): the "
         "number 1e999 is out of the double range"},
        {"timestamp not a number", with_table(R"({"header": ["a"], "data": {"soon": []}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"soon\"] (line 1): the timestamp "
         "\"soon\" is not a number"},
        {"timestamp twice", with_table(R"({"header": ["a"], "data": {"1.5": [], "1.5": []}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"1.5\"] (line 1): the timestamp "
         "appears twice"},
        {"key twice", R"({"command": [], "command": []})",
         "Invalid result file r.json: [\"command\"] (line 1): \"command\" appears twice"},
        {"unknown key", R"({"command": [], "comand": []})", "Invalid result file r.json: [\"comand\"] (line 1): unexpected key"},
        {"hotspot entry too short", kHead + R"("Hotspot": {"hotspot_c": {"1.5": {"0": [1, 2, "c", "m", "f"]}}}})",
         "Invalid result file r.json: [\"Hotspot\"][\"hotspot_c\"][\"1.5\"][\"0\"] (line 1): a hotspot entry has 5 "
         "values; expected six and then pairs of callers and period"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_result_document(c.text, "r.json");
            ADD_FAILURE() << "accepted";
        } catch (const ResultFileError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ResultFile, ARefusedRowOfARealFileIsNamedByItsPathAndLine) {
    // Drop the last cell of the first "Mem_info" row of the golden file.
    std::string text = fixture("os_only.json");
    const size_t table = text.find("\"Mem_info\"");
    const size_t row = text.find("[\n", text.find("\"1765633722.5123458\"", table) + 25);
    const size_t row_end = text.find("]", row);
    const size_t last_comma = text.rfind(',', row_end);
    text.erase(last_comma, text.rfind('\n', row_end) - last_comma);
    const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(row), '\n')) + 1;
    try {
        parse_result_document(text, "/tmp/x_report.json");
        FAIL() << "accepted";
    } catch (const ResultFileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Invalid result file /tmp/x_report.json: [\"Memory Access Metrics\"][\"Mem_info\"]"
                                        "[\"data\"][\"1765633722.5123458\"][0] (line " +
                                        std::to_string(line) + "): the row's length"));
    }
}

TEST(DataLoader, MissingFilesAndInterruptsAreReportedAsTheReportDriverExpects) {
    ostprof::testing::LogCapture capture;
    init_log(LogLevel::DEBUG);
    const fs::path dir = fs::temp_directory_path() / ("ostprof_loader_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string missing = (dir / "none.json").string();
    EXPECT_EQ(DataLoader::load_json_data(missing), std::nullopt);
    EXPECT_THAT(capture.text(), HasSubstr("[ERROR] The file was not found in " + missing));

    const std::string golden = std::string(OSTPROF_FIXTURES_DIR) + "/results/os_only.json";
    auto loaded = DataLoader::load_json_data(golden);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(dump_result_document(*loaded), fixture("os_only.json"));

    const std::string bad = (dir / "bad.json").string();
    std::ofstream(bad) << "{\"command\": []";
    EXPECT_THROW(DataLoader::load_json_data(bad), ResultFileError);

    signal_handler.setup_save_handlers();
    ::raise(SIGINT);
    EXPECT_THROW(DataLoader::load_json_data(golden), DataSavingError);
    signal_handler.reset();
    EXPECT_THAT(capture.text(), HasSubstr("[DEBUG] Received exit signal during the load json file"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ostprof
