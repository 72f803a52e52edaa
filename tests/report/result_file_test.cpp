// The result file writer and loader: the golden files read back and written
// again byte for byte, numbers and texts kept exactly, and every kind of
// file that is not a result file refused with one line naming the place.
#include "report/result_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "support/capture.h"
#include "utils/logger.h"
#include "utils/signal_handle.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// OSTPROF_FIXTURES_DIR comes from the build as a string literal, so the tests do not depend on the
// directory they are started in.
std::string fixture(const std::string& name) {
    return ostprof::testing::read_file(std::string(OSTPROF_FIXTURES_DIR) + "/results/" + name);
}

TEST(ResultFile, GoldenFilesReadBackAndWriteTheSameBytes) {
    for (const char* name : {"os_only.json", "x86.json"}) {
        SCOPED_TRACE(name);
        const std::string text = fixture(name);
        // Stops with a clear failure at an empty fixture, before the parser would refuse the empty
        // text.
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
    // A timestamp is kept twice, as the text of its key and as a double. Both have to come back,
    // since the file is written again with the same key text.
    EXPECT_EQ(mem->data[0].key, "1765633722.5123458");
    EXPECT_EQ(mem->data[0].time, 1765633722.5123458);
}

TEST(ResultFile, NumbersAndTextsSurviveBitForBit) {
    ResultDocument doc;
    // Two-, three- and four-byte UTF-8 sequences, then a quote, a backslash, a tab and a control
    // character without a short escape: each takes a different way through the writer, checked
    // against the text near the end of this test.
    doc.command = {"collect", "caf\u00e9 \u2502 \xf0\x9f\x98\x80 \"q\" \\ \t\x01"};
    doc.system_architecture.cpu_type = "OTHER";
    doc.system_architecture.hyper_thread = true;
    doc.system_architecture.cpu_num = INT64_MIN;
    doc.system_architecture.simulated_machine = "OstrelT5B";
    const double min_subnormal = std::numeric_limits<double>::denorm_min();
    // Values that a careless writer or reader would change: 12.0 could return as an integer, -0.0
    // could lose its sign, and the smallest subnormal could become 0. The integers include both
    // ends of the 64-bit range, which a double cannot hold exactly at the upper end.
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
    // One column name for each cell, because the loader refuses a row whose length differs from
    // its header's.
    for (size_t i = 0; i < cells.size(); ++i) table.header.push_back("c" + std::to_string(i));
    table.data.push_back({"1e-05", 1e-05, {cells}});
    // A timestamp without rows is valid and has to survive as well.
    table.data.push_back({"1765633722.5123458", 1765633722.5123458, {}});
    doc.categories[0].tables.push_back(table);
    // The first entry has a chain of two callers and an empty chain, each with its period; the
    // second has an empty module text and no chains at all. The loader must keep an empty chain
    // apart from no chain.
    doc.hotspot.push_back({"1765633722.5", 1765633722.5,
                           {{"0", 42, 43, "my cmd", "libc.so", "0x1000", "on-cpu", {{{"main@app", "start@app"}, 8}, {{}, 3}}},
                            {"1", 42, 44, "my cmd", "", "f", "off-cpu", {}}}});
    doc.hotspot_unit = "ns";
    const std::string text = dump_result_document(doc);
    const ResultDocument back = parse_result_document(text, "mem.json");
    EXPECT_EQ(dump_result_document(back), text);
    EXPECT_EQ(back, doc);
    const Row& row = back.categories[0].tables[0].data[0].rows[0];
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        // The stored alternative is compared by itself, so that 12.0 must come back as a double
        // and 0 as an integer, whatever equality between values accepts.
        EXPECT_EQ(row[i].storage().index(), cells[i].storage().index());
        if (cells[i].is_double()) {
            const double read = row[i].as_double();
            const double written = cells[i].as_double();
            // Compares the bytes because == takes -0.0 and 0.0 for equal.
            EXPECT_EQ(std::memcmp(&read, &written, sizeof(double)), 0);
        }
    }
    EXPECT_THAT(text, HasSubstr("\"caf\\u00e9 \\u2502 \\ud83d\\ude00 \\\"q\\\" \\\\ \\t\\u0001\""));
    // The shortest text that reads back as the smallest subnormal. The 24 spaces are six levels of
    // four: category, table, data, timestamp, row and cell.
    EXPECT_THAT(text, HasSubstr("\n                        5e-324,\n"));
    EXPECT_THAT(text, HasSubstr("\"Simulated Machine\": \"OstrelT5B\""));
}

// One refused input: a label for the failure output, the file's text and the whole message
// expected, compared word for word.
struct Refusal {
    const char* name;
    std::string text;
    std::string message;
};

// The valid start of a document, left open after a comma, so whatever is added must supply the
// next member and the closing brace. It is 119 characters long. Cases that expect a column after
// it depend on that: the stray x in "text after the document" is 16 characters further, at column
// 135. Changing this text moves such columns.
const std::string kHead = R"({"command": ["collect", "-d", "2"], )"
                          R"("System Architecture": {"Cpu Type": "OTHER", "Hyper Thread": false, "CPU-NUM": 2}, )";

// Puts the given text in as the "Load_avg" table of "CPU Metrics" and closes the document, so a
// fault inside it is reported at a place starting with ["CPU Metrics"]["Load_avg"].
std::string with_table(const std::string& table) {
    return kHead + R"("CPU Metrics": {"Load_avg": )" + table + R"(}, "Hotspot": {}})";
}

TEST(ResultFile, EverythingElseIsRefusedWithOneLineNamingThePlace) {
    // Two kinds of message are expected. Text that is not JSON gives a line and a column, both
    // counted from 1, and an end that comes too early is placed one past the last character: 13
    // characters give column 14. JSON that is not a result gives the path of keys and indexes and
    // a line. A row's length is checked even when "data" comes before "header", and a null does
    // not settle the kind of its column; the next number or text does.
    const std::vector<Refusal> cases = {
        {"not JSON", R"({"command": [)", "Invalid JSON file r.json: line 1, column 14: unexpected end of the text"},
        {"not JSON either", "{\n  \"command\": [\"collect\",]\n}",
         "Invalid JSON file r.json: line 2, column 25: expected a value"},
        {"text after the document", kHead + R"("Hotspot": {}} x)",
         "Invalid JSON file r.json: line 1, column 135: unexpected text after the end of the document"},
        // Text that is not JSON is reported as such even where a value of
        // the wrong kind or an unknown key comes before the fault.
        {"a broken literal", "this is not json", "Invalid JSON file r.json: line 1, column 1: invalid literal"},
        {"an unknown key before the fault", R"({"Machine": 1, )",
         "Invalid JSON file r.json: line 1, column 16: unexpected end of the text"},
        {"a wrong kind before the fault", R"({"command": 5, "x": [1 2]})",
         "Invalid JSON file r.json: line 1, column 24: expected ',' or ']'"},
        {"lone surrogate", R"({"command": ["\udc00"]})",
         "Invalid JSON file r.json: line 1, column 15: unpaired surrogate in a \\u escape"},
        {"not UTF-8", "{\"command\": [\"a\xff\"]}", "Invalid JSON file r.json: line 1, column 16: invalid UTF-8 in a text"},
        {"overlong UTF-8", "{\"command\": [\"a\xe0\x80\xaf\"]}",
         "Invalid JSON file r.json: line 1, column 16: invalid UTF-8 in a text"},
        {"not an object", "[]", "Invalid result file r.json: the document (line 1): expected an object, found an array"},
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
        {"simulated machine not a text", R"({"command": [], "System Architecture": {"Simulated Machine": true}})",
         "Invalid result file r.json: [\"System Architecture\"][\"Simulated Machine\"] (line 1): expected a text, found "
         "a boolean"},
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
        {"text in a column of numbers",
         with_table(R"({"header": ["a", "b"], "data": {"100.5": [[1.0, 2]], "101.5": [[null, 3], [2.5, "3"]]}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"101.5\"][1][1] (line 1): expected "
         "a number as in the column's other rows, found a text"},
        {"number in a column of texts",
         with_table(R"({"header": ["CPU", "a"], "data": {"100.5": [["cpu0", 1], [1, 2]]}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"][1][0] (line 1): expected "
         "a text as in the column's other rows, found a number"},
        {"boolean in a column of numbers", with_table(R"({"header": ["a"], "data": {"100.5": [[1], [true]]}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"][1][0] (line 1): expected "
         "a number as in the column's other rows, found a boolean"},
        {"empty text", "", "Invalid JSON file r.json: line 1, column 1: unexpected end of the text"},
        {"data not an object", with_table(R"({"header": ["a"], "data": [[1]]})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"] (line 1): expected an object from "
         "timestamps to rows, found an array"},
        {"rows not an array", with_table(R"({"header": ["a"], "data": {"100.5": {"0": [1]}}})"),
         "Invalid result file r.json: [\"CPU Metrics\"][\"Load_avg\"][\"data\"][\"100.5\"] (line 1): expected an "
         "array of rows, found an object"},
        {"unknown hotspot unit", kHead + R"("Hotspot": {"unit": "ms", "hotspot_c": {}}})",
         "Invalid result file r.json: [\"Hotspot\"][\"unit\"] (line 1): expected \"cycles\" or \"ns\""},
        {"hotspot entry too short", kHead + R"("Hotspot": {"hotspot_c": {"1.5": {"0": [1, 2, "c", "m", "f"]}}}})",
         "Invalid result file r.json: [\"Hotspot\"][\"hotspot_c\"][\"1.5\"][\"0\"] (line 1): a hotspot entry has 5 "
         "values; expected six and then pairs of callers and period"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_result_document(c.text, "r.json");
            // Does not end the test, so the remaining cases still run and every wrongly accepted
            // text is listed.
            ADD_FAILURE() << "accepted";
        } catch (const ResultFileError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ResultFile, HotspotCountsOfFilesWithoutAUnitAreCycles) {
    // The entry has exactly the six required values and no callers, the shortest form that is
    // accepted.
    const std::string old_file = kHead + R"("Hotspot": {"hotspot_c": {"1.5": {"0": [1, 2, "c", "m", "f", "on-cpu"]}}}})";
    EXPECT_EQ(parse_result_document(old_file, "r.json").hotspot_unit, "cycles");
    const std::string with_unit = kHead + R"("Hotspot": {"unit": "ns", "hotspot_c": {}}})";
    EXPECT_EQ(parse_result_document(with_unit, "r.json").hotspot_unit, "ns");
}

TEST(ResultFile, ColumnsMixIntegersDoublesAndNullFreely) {
    // A null fits a column of texts as well as one of numbers. Integers and doubles count as the
    // same kind, so 1 and 2.5 may share a column.
    const ResultDocument doc = parse_result_document(
        with_table(R"({"header": ["CPU", "a"], "data": {"1.5": [["cpu0", 1], [null, 2.5]], "2.5": [["cpu1", null]]}})"),
        "r.json");
    // The first category of a document is "CPU Metrics", where with_table puts its table.
    const ResultTable& table = doc.categories[0].tables.at(0);
    // Sharing a column with 2.5 does not turn the 1 into a double: each cell keeps the type it was
    // written with.
    EXPECT_TRUE(table.data[0].rows[0][1].is_int());
    EXPECT_TRUE(table.data[0].rows[1][1].is_double());
    EXPECT_TRUE(table.data[0].rows[1][0].is_absent());
    EXPECT_TRUE(table.data[1].rows[0][1].is_absent());
    EXPECT_EQ(table.data[1].rows[0][0], Value("cpu1"));
}

// ---- mutations of the golden files ------------------------------------
//
// Every cut, every missing required member and every value of the wrong
// kind in a real result file must end in one ResultFileError: one line,
// naming the file and, for a JSON text that is not a result, the place.

using Json = nlohmann::ordered_json;

// The key path of a node as the loader prints it: ["key"][index]...
struct Step {
    // Used when is_index is false; otherwise it stays empty and index holds the position in an
    // array.
    std::string key;
    size_t index = 0;
    bool is_index = false;
};

// Prints the first steps of a path, up to `length`, so callers can name a node or one of its
// parents: with length 2, a cell's path becomes ["CPU Metrics"]["Load_avg"]. A length beyond the
// path prints all of it. Keys are inserted as they are, without escapes.
std::string path_text(const std::vector<Step>& path, size_t length) {
    std::string out;
    for (size_t i = 0; i < length && i < path.size(); ++i) {
        out += path[i].is_index ? "[" + std::to_string(path[i].index) + "]" : "[\"" + path[i].key + "\"]";
    }
    return out;
}

std::string refusal_of(const std::string& text) {
    try {
        parse_result_document(text, "r.json");
    } catch (const ResultFileError& e) {
        return e.what();
    }
    // This text matches none of the starts the callers look for, so a change that was wrongly
    // accepted fails there and shows up as "accepted".
    return "accepted";
}

// The paths of every node under `node`, parents first.
void collect_paths(const Json& node, std::vector<Step>& path, std::vector<std::vector<Step>>& out) {
    // Stores a copy: `path` is one working list for the whole walk, and every step pushed below is
    // popped again after its child. The root comes out first, as an empty path.
    out.push_back(path);
    if (node.is_object()) {
        for (const auto& [key, child] : node.items()) {
            path.push_back({key, 0, false});
            collect_paths(child, path, out);
            path.pop_back();
        }
    } else if (node.is_array()) {
        for (size_t i = 0; i < node.size(); ++i) {
            path.push_back({std::string(), i, true});
            collect_paths(node[i], path, out);
            path.pop_back();
        }
    }
}

// Follows the first `length` steps from the root; path.size() - 1 gives the parent and 0 the root
// itself. The path must come from the same tree, because operator[] on a changeable object would
// add a key that is not there. The reference points into `root`, so it ends with that copy.
Json& node_at(Json& root, const std::vector<Step>& path, size_t length) {
    Json* node = &root;
    for (size_t i = 0; i < length; ++i) node = path[i].is_index ? &(*node)[path[i].index] : &(*node)[path[i].key];
    return *node;
}

// A table cell: ["category"]["table"]["data"][timestamp][row][cell].
bool is_cell(const std::vector<Step>& path) {
    // The size is tested first, which makes the later indexes valid. A column name has only four
    // steps, and under "Hotspot" the third step is a timestamp rather than "data", so neither is
    // taken for a cell.
    return path.size() == 6 && path[2].key == "data" && path[4].is_index && path[5].is_index;
}

// The place a refusal of a change at `path` names: the node itself, but
// for a cell the table it belongs to (a cell of the wrong kind may be
// noticed at the next cell of its column).
std::string expected_place(const std::vector<Step>& path) {
    // For a cell only the first two steps, category and table, are required. The message is
    // compared by its start, so a longer path to this or the next cell still fits.
    return path_text(path, is_cell(path) ? 2 : path.size());
}

// The kinds a replacement is told apart by. Integers and doubles are both `number`, so swapping
// one for the other is no change of kind here.
enum class Kind { object, array, text, number, boolean, null };

Kind kind_of(const Json& j) {
    if (j.is_object()) return Kind::object;
    if (j.is_array()) return Kind::array;
    if (j.is_string()) return Kind::text;
    if (j.is_number()) return Kind::number;
    if (j.is_boolean()) return Kind::boolean;
    // Only null is left for a tree that was parsed from JSON text.
    return Kind::null;
}

// Checks the message but lets the test go on, so one run shows every change that is answered
// wrongly. `change` is only printed, to tell which of the many mutations failed.
void expect_one_line_starting(const std::string& message, const std::string& start, const std::string& change) {
    EXPECT_EQ(message.find('\n'), std::string::npos) << change << ": " << message;
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    EXPECT_EQ(message.rfind(start, 0), 0u) << change << ": expected a message starting with\n  " << start
                                           << "\ngot\n  " << message;
}

// Runs each test below once for each golden file, whose name is the parameter. The tests work on
// copies of the parsed tree, so each mutation differs from the real file in one place.
class GoldenMutations : public ::testing::TestWithParam<const char*> {
protected:
    // A fatal failure in here keeps the test body from running, so the mutations are tried only on
    // a file that is accepted unchanged.
    void SetUp() override {
        text_ = fixture(GetParam());
        // The ordered tree keeps members in the order of the file. Tables and timestamps are
        // therefore written in their old order, and the two documents compared below can be equal.
        json_ = Json::parse(text_);
        // The unchanged tree, written again, is accepted: every refusal
        // below comes from its change.
        ASSERT_EQ(parse_result_document(json_.dump(4), "r.json"), parse_result_document(text_, "r.json"));
        std::vector<Step> path;
        collect_paths(json_, path, paths_);
    }

    // The file's own bytes, which the cuts are made from; the tree would lose their exact layout.
    std::string text_;
    Json json_;
    // Paths of all nodes, gathered once. The first one is empty and stands for the document, which
    // the loops skip.
    std::vector<std::vector<Step>> paths_;
};

TEST_P(GoldenMutations, EveryCutIsRefusedAsInvalidJson) {
    // The brace that closes the document. Every shorter text lacks it and cannot be complete JSON,
    // whereas a cut after it would leave the whole document and be accepted.
    const size_t end = text_.rfind('}');
    for (size_t length = 0; length < end; ++length) {
        const std::string message = refusal_of(text_.substr(0, length));
        // A plain condition instead of EXPECT, with a break after the first failure: a fault in
        // the parser could otherwise fail at thousands of cuts and flood the output.
        if (message.find('\n') != std::string::npos || message.rfind("Invalid JSON file r.json: line ", 0) != 0) {
            ADD_FAILURE() << "cut at " << length << ": " << message;
            break;
        }
    }
}

TEST_P(GoldenMutations, EveryValueOfAnotherKindIsRefusedAtItsPlace) {
    // Numbers appear as 7 and as 2.5 because a member may accept one and not the other; in place
    // of a text or an object both have to be refused.
    const std::vector<std::pair<Kind, Json>> replacements = {
        {Kind::object, Json::object()}, {Kind::array, Json::array()}, {Kind::text, Json("x")},
        {Kind::number, Json(7)},        {Kind::number, Json(2.5)},    {Kind::boolean, Json(true)},
        {Kind::null, Json(nullptr)},
    };
    size_t changes = 0;
    for (const auto& path : paths_) {
        if (path.empty()) continue;
        for (const auto& [kind, value] : replacements) {
            Json copy = json_;
            Json& node = node_at(copy, path, path.size());
            // A value of the same kind may well be legal, like another text in place of a text, so
            // it proves nothing. A node holding a number thus skips both 7 and 2.5.
            if (kind == kind_of(node)) continue;
            // null is an absent operand: any cell may hold it.
            if (kind == Kind::null && is_cell(path)) continue;
            // Put together before the change is made, and used only to describe it when a check
            // fails.
            const std::string change = path_text(path, path.size()) + " = " + value.dump();
            node = value;
            ++changes;
            // Written with an indent of 4 and parsed as a whole, so the loader sees the change as
            // it would in a file.
            expect_one_line_starting(refusal_of(copy.dump(4)), "Invalid result file r.json: " + expected_place(path),
                                     change);
        }
    }
    // Keeps the test from passing without work. A number outside a table gives five changes and a
    // number in a cell four, since null is allowed there; the total must therefore exceed the
    // number of nodes.
    EXPECT_GT(changes, paths_.size());
}

TEST_P(GoldenMutations, EveryMissingRequiredMemberIsRefusedByName) {
    size_t changes = 0;
    for (const auto& path : paths_) {
        if (path.empty()) continue;
        const Step& last = path.back();
        // "System Architecture" of the document, "header" and "data" of a
        // table, and each cell of a row. ("command" may be missing: older
        // and hand-made results lack it.)
        const bool top = path.size() == 1 && last.key == "System Architecture";
        // Three steps are category, table and member, so a "data" or "header" at another depth is
        // not taken for a table's own.
        const bool table_member = path.size() == 3 && (last.key == "header" || last.key == "data");
        if (!top && !table_member && !is_cell(path)) continue;
        Json copy = json_;
        // The parent is needed because a member can only be erased from the object or array that
        // holds it.
        Json& parent = node_at(copy, path, path.size() - 1);
        // An array takes a position and an object a key. In a row the later cells then move one
        // place to the left.
        if (last.is_index) {
            parent.erase(last.index);
        } else {
            parent.erase(last.key);
        }
        ++changes;
        const std::string message = refusal_of(copy.dump(4));
        const std::string change = "without " + path_text(path, path.size());
        if (top) {
            expect_one_line_starting(message, "Invalid result file r.json: the document", change);
            EXPECT_THAT(message, HasSubstr("\"" + last.key + "\" is missing")) << change;
        } else if (table_member) {
            // A member that is gone has no place of its own, so the table that lacks it is named:
            // the first two steps.
            expect_one_line_starting(message, "Invalid result file r.json: " + path_text(path, 2), change);
            EXPECT_THAT(message, HasSubstr("the table has no \"" + last.key + "\"")) << change;
        } else {
            // The shortened row is named: by its length, or by the first
            // cell that moved into a column of another kind.
            expect_one_line_starting(message, "Invalid result file r.json: " + path_text(path, 5), change);
            // Which of the two appears depends on the cells. Taking the first cell from ["cpu0",
            // 1.0, 2] moves 1.0 into the column of texts, which may be noticed before the length
            // is; taking the last one leaves only the length to complain about.
            EXPECT_THAT(message, ::testing::AnyOf(HasSubstr("differs from the header's"),
                                                  HasSubstr("as in the column's other rows")))
                << change;
        }
    }
    // Guards against a filter that matches nothing, which would let the loop end without a single
    // check.
    EXPECT_GT(changes, 4u);
}

INSTANTIATE_TEST_SUITE_P(GoldenFiles, GoldenMutations, ::testing::Values("os_only.json", "x86.json"),
                         [](const ::testing::TestParamInfo<const char*>& file) {
                             const std::string name = file.param;
                             // The text before the first dot, "os_only" or "x86". GoogleTest
                             // accepts only letters, digits and underscores in these names, so the
                             // ".json" has to go.
                             return name.substr(0, name.find('.'));
                         });

TEST(ResultFile, ARefusedRowOfARealFileIsNamedByItsPathAndLine) {
    // Drop the last cell of the first "Mem_info" row of the golden file.
    std::string text = fixture("os_only.json");
    const size_t table = text.find("\"Mem_info\"");
    // The quoted timestamp takes 20 characters and ": [" with its line break ends at the 24th.
    // Starting 25 further passes the bracket that opens the list of rows, so the one found is that
    // of the first row. Searching from `table` keeps the same timestamp in an earlier table from
    // being taken.
    const size_t row = text.find("[\n", text.find("\"1765633722.5123458\"", table) + 25);
    // The first closing bracket after the row's start ends the row, as long as no text in its
    // cells contains one.
    const size_t row_end = text.find("]", row);
    const size_t last_comma = text.rfind(',', row_end);
    // Removes the last comma and the cell after it but keeps the line break before the closing
    // bracket. The text is still valid JSON, so the refusal must come from the row's length.
    text.erase(last_comma, text.rfind('\n', row_end) - last_comma);
    // The line of the row's opening bracket, counted from 1. `row` lies before the part that was
    // erased, so it still points to the same character.
    const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(row), '\n')) + 1;
    try {
        parse_result_document(text, "/tmp/x_report.json");
        FAIL() << "accepted";
    } catch (const ResultFileError& e) {
        // The end of the message, with the two lengths, is left open here; the table of refusals
        // above checks that wording in full.
        EXPECT_THAT(e.what(), HasSubstr("Invalid result file /tmp/x_report.json: [\"Memory Access Metrics\"][\"Mem_info\"]"
                                        "[\"data\"][\"1765633722.5123458\"][0] (line " +
                                        std::to_string(line) + "): the row's length"));
    }
}

TEST(DataLoader, MissingFilesAndInterruptsAreReportedAsTheReportDriverExpects) {
    ostprof::testing::LogCapture capture;
    // Debug level is needed for the last check on the log, which looks for a [DEBUG] line.
    init_log(LogLevel::DEBUG);
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("ostprof_loader_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string missing = (dir / "none.json").string();
    // A file that does not exist is logged and gives no document, whereas a file that exists but
    // cannot be used throws, as the cases below show.
    EXPECT_EQ(DataLoader::load_json_data(missing), std::nullopt);
    EXPECT_THAT(capture.text(), HasSubstr("[ERROR] The file was not found in " + missing));

    const std::string golden = std::string(OSTPROF_FIXTURES_DIR) + "/results/os_only.json";
    auto loaded = DataLoader::load_json_data(golden);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(dump_result_document(*loaded), fixture("os_only.json"));

    const std::string bad = (dir / "bad.json").string();
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the load. The closing brace is left out on purpose of the case.
    std::ofstream(bad) << "{\"command\": []";
    EXPECT_THROW(DataLoader::load_json_data(bad), ResultFileError);
    const std::string empty = (dir / "empty.json").string();
    // Creates the empty file. The braces matter: std::ofstream(empty) as a statement would declare
    // a new stream called `empty` and create nothing.
    std::ofstream{empty};
    EXPECT_THROW(DataLoader::load_json_data(empty), ResultFileError);
    try {
        DataLoader::load_json_data(dir.string());
        ADD_FAILURE() << "a directory was loaded";
    } catch (const std::runtime_error& e) {
        // The text is checked as well, so that another runtime error does not pass for this
        // refusal.
        EXPECT_THAT(e.what(), HasSubstr("is a directory, not a regular file"));
    }
    // A FIFO is refused at once (its open would wait for a writer).
    const std::string fifo = (dir / "fifo.json").string();
    // Without the FIFO the next step would test only a missing file, so a failure to create it
    // ends the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        DataLoader::load_json_data(fifo);
        ADD_FAILURE() << "a FIFO was loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(fifo + " is a FIFO, not a regular file"));
    }
    // A byte-order mark in front changes nothing.
    const std::string bom = (dir / "bom.json").string();
    // Written in front of the golden bytes. The document must then dump as the golden file does,
    // so the mark is neither taken as content nor written back.
    std::ofstream(bom, std::ios::binary) << "\xEF\xBB\xBF" << fixture("os_only.json");
    auto with_bom = DataLoader::load_json_data(bom);
    ASSERT_TRUE(with_bom.has_value());
    EXPECT_EQ(dump_result_document(*with_bom), fixture("os_only.json"));
    // Older and hand-made results have no "command": still a result.
    const std::string no_command = (dir / "no_command.json").string();
    std::ofstream(no_command) << R"({"System Architecture": {"Cpu Type": "OTHER"}})";
    auto without = DataLoader::load_json_data(no_command);
    ASSERT_TRUE(without.has_value());
    // A missing "command" reads as an empty list, not as an error.
    EXPECT_TRUE(without->command.empty());

    // The handlers must be in place before the signal is raised, since the default action of
    // SIGINT would end the test process.
    signal_handler.setup_save_handlers();
    ::raise(SIGINT);
    // The same golden file loaded without trouble above, so the exception here comes from the
    // signal and not from the content.
    EXPECT_THROW(DataLoader::load_json_data(golden), DataSavingError);
    // signal_handler outlives this test, so it is reset before other tests in the same process
    // run.
    signal_handler.reset();
    EXPECT_THAT(capture.text(), HasSubstr("[DEBUG] Received exit signal during the load json file"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ostprof
