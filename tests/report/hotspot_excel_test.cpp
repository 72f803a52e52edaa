// The three hotspot sheets of the report workbook, written from merged
// hotspot data and read back from the xlsx file: their place among the other
// sheets, cells, merged blocks (also those spanning rows, which the
// workbook's constant-memory mode makes delicate), the notes and the stacked
// area chart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "report/data_to_excel.h"
#include "report/hotspot_excel.h"
#include "report/hotspot_processor.h"
#include "support/xlsx_reader.h"
#include "utils/platform_test_support.h"

namespace ostprof::report {
namespace {

using ostprof::testing::XlsxReader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

HotspotEntry entry(const std::string& function, std::vector<std::pair<std::vector<std::string>, int64_t>> stacks,
                   const std::string& type = "on-cpu") {
    HotspotEntry e;
    e.command = "app";
    e.module = "m";
    e.function = function;
    e.type = type;
    for (auto& [callers, count] : stacks) e.chains.push_back(HotspotChain{callers, count});
    return e;
}

// A report with one summary and one time-series sheet around the hotspot
// sheets.
SystemData system_data() {
    SystemData data{SystemArchitecture{}, {}, {}, {}, CommandOptions(std::vector<std::string>{"collect", "-i", "2"})};
    data.statistic_data = {{"CPU Metrics", {{"Load_avg", {{"1min"}, {0.5}}}}}};
    data.time_series_result = {{"CPU Metrics", {{"Load_avg", {{"time_num", "time", "1min"}, {2, "t", 0.5}}}}}};
    return data;
}

class HotspotWorkbook : public ::testing::Test {
protected:
    // Merges `intervals` and writes the workbook; returns its reader.
    XlsxReader write(const std::vector<HotspotInterval>& intervals) {
        std::vector<const HotspotInterval*> pointers;
        std::vector<double> values;
        std::vector<std::string> times;
        for (size_t i = 0; i < intervals.size(); ++i) {
            pointers.push_back(&intervals[i]);
            values.push_back(2.0 * static_cast<double>(i + 1));
            times.push_back("t" + std::to_string(i));
        }
        const HotspotExcelData data = HotspotProcessor(pointers, 80).process2excel(values, times);
        const SystemData system = system_data();
        const std::optional<std::string> path =
            save_to_excel(system, CPUType::OstrelT5, std::nullopt, data, tree_.root().string());
        if (!path) throw std::runtime_error("no workbook was written");
        return XlsxReader(*path);
    }

    // The merged ranges of a sheet ("A3:A5"), in file order.
    static std::vector<std::string> merges(const XlsxReader& reader, const std::string& sheet) {
        const std::vector<std::string> names = reader.sheet_names();
        const auto it = std::find(names.begin(), names.end(), sheet);
        if (it == names.end()) throw std::runtime_error("no sheet " + sheet);
        const std::string part = "xl/worksheets/sheet" + std::to_string(it - names.begin() + 1) + ".xml";
        const std::string xml = reader.entry(part).value_or("");
        std::vector<std::string> out;
        const std::regex ref(R"(<mergeCell ref="([A-Z0-9:]+)\"/>)");
        for (auto m = std::sregex_iterator(xml.begin(), xml.end(), ref); m != std::sregex_iterator(); ++m) {
            out.push_back((*m)[1]);
        }
        return out;
    }

    // The height a row (from 1) is given, empty when it keeps the default.
    static std::string row_height(const XlsxReader& reader, const std::string& sheet, int row) {
        const std::vector<std::string> names = reader.sheet_names();
        const auto it = std::find(names.begin(), names.end(), sheet);
        if (it == names.end()) throw std::runtime_error("no sheet " + sheet);
        const std::string part = "xl/worksheets/sheet" + std::to_string(it - names.begin() + 1) + ".xml";
        const std::string xml = reader.entry(part).value_or("");
        std::smatch m;
        const std::regex tag("<row r=\"" + std::to_string(row) + "\"[^>]*>");
        if (!std::regex_search(xml, m, tag)) return "";
        const std::string row_tag = m[0];
        std::smatch h;
        return std::regex_search(row_tag, h, std::regex(R"re( ht="([0-9.]+)")re")) ? std::string(h[1]) : "";
    }

    static std::string text(const XlsxReader& reader, const std::string& sheet, const std::string& ref) {
        const auto cells = reader.cells(sheet);
        const auto it = cells.find(ref);
        return it == cells.end() ? std::string("<none>") : it->second.text;
    }

    platform_test::TempTree tree_;
};

// Interval 1: b (one stack) then a (two stacks); interval 2: a (two stacks)
// then c, off the CPU. So a ends the first interval and starts the second.
std::vector<HotspotInterval> two_intervals() {
    return {
        {entry("b", {{{"main@m"}, 60}}), entry("a", {{{"x@m", "main@m"}, 25}, {{"y@m"}, 15}})},
        {entry("a", {{{"x@m", "main@m"}, 70}, {{"y@m"}, 10}}), entry("c", {{{"main@m"}, 20}}, "off-cpu")},
    };
}

// The chart part whose title is the hotspot timeline's; empty without one.
std::string hotspot_chart_part(const XlsxReader& reader) {
    for (const auto& name : reader.entries()) {
        if (name.rfind("xl/charts/chart", 0) != 0) continue;
        if (reader.entry(name).value_or("").find("hotspot timeline data") != std::string::npos) return name;
    }
    return "";
}

// The drawing part that places `chart_part`.
std::string drawing_of(const XlsxReader& reader, const std::string& chart_part) {
    const std::string target = "../charts/" + chart_part.substr(chart_part.rfind('/') + 1);
    const std::string prefix = "xl/drawings/_rels/";
    for (const auto& name : reader.entries()) {
        if (name.rfind(prefix, 0) != 0) continue;
        if (reader.entry(name).value_or("").find("\"" + target + "\"") == std::string::npos) continue;
        std::string drawing = name.substr(prefix.size());
        return "xl/drawings/" + drawing.substr(0, drawing.size() - std::string(".rels").size());
    }
    return "";
}

TEST_F(HotspotWorkbook, SheetsStandAfterTheSummaryAndAfterTheTimeSeries) {
    const XlsxReader reader = write(two_intervals());
    EXPECT_THAT(reader.sheet_names(), ElementsAre("CPU Metrics", "Hotspot Summary", "CPU Metrics_time", "Hotspot Time",
                                                  "Hotspot Time Callstack"));
}

TEST_F(HotspotWorkbook, CallstackSheetMergesEachIntervalAndEachFunctionBlockSeparately) {
    const XlsxReader reader = write(two_intervals());
    const std::string sheet = "Hotspot Time Callstack";
    const Rows rows = reader.rows(sheet);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0][0], "hotspot timeline callstack");
    EXPECT_THAT(rows[1], ElementsAre("interval", "time", "percentage", "function name", "type", "cycles",
                                     "call stack", "stack percent"));
    EXPECT_THAT(rows[2], ElementsAre("2", "t0", "0.6", "b@m", "on-cpu", "60", "main@m", "1"));
    EXPECT_THAT(rows[3], ElementsAre("2", "t0", "0.4", "a@m", "on-cpu", "40", "x@m\nmain@m", "0.625"));
    EXPECT_THAT(rows[4], ElementsAre("2", "t0", "0.4", "a@m", "on-cpu", "40", "y@m", "0.375"));
    EXPECT_THAT(rows[5], ElementsAre("4", "t1", "0.8", "a@m", "on-cpu", "80", "x@m\nmain@m", "0.875"));
    EXPECT_THAT(rows[6], ElementsAre("4", "t1", "0.8", "a@m", "on-cpu", "80", "y@m", "0.125"));
    EXPECT_THAT(rows[7], ElementsAre("4", "t1", "0.2", "c@m", "off-cpu", "20", "main@m", "1"));
    // The title over A:H; the intervals over A and B; the function a twice,
    // once per interval, over C to F; single rows are not merged.
    // A row with a two-line call stack is two lines tall; one-line rows keep
    // the default height.
    EXPECT_EQ(row_height(reader, sheet, 4), "30");
    EXPECT_EQ(row_height(reader, sheet, 6), "30");
    EXPECT_EQ(row_height(reader, sheet, 5), "");
    EXPECT_THAT(merges(reader, sheet),
                ::testing::UnorderedElementsAre("A1:H1", "A3:A5", "B3:B5", "C4:C5", "D4:D5", "E4:E5", "F4:F5", "A6:A8",
                                                "B6:B8", "C6:C7", "D6:D7", "E6:E7", "F6:F7"));
}

TEST_F(HotspotWorkbook, SummarySheetMergesTheCellsOfAFunctionOverItsStacks) {
    const XlsxReader reader = write(two_intervals());
    const std::string sheet = "Hotspot Summary";
    const Rows rows = reader.rows(sheet);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][0], "Summary");
    EXPECT_THAT(rows[1], ElementsAre("percentage", "function", "type", "cycles", "call stack", "stack percent"));
    // a: 120 of 200, two stacks; the further row has blank cells under the merge.
    EXPECT_THAT(rows[2], ElementsAre("0.6", "a@m", "on-cpu", "120", "x@m\nmain@m", "79.17%"));
    EXPECT_THAT(rows[3], ElementsAre("", "", "", "", "y@m", "20.83%"));
    EXPECT_THAT(rows[4], ElementsAre("0.3", "b@m", "on-cpu", "60", "main@m", "100.00%"));
    EXPECT_THAT(rows[5], ElementsAre("0.1", "c@m", "off-cpu", "20", "main@m", "100.00%"));
    EXPECT_THAT(merges(reader, sheet), ElementsAre("A1:F1", "A3:A4", "B3:B4", "C3:C4", "D3:D4"));
}

TEST_F(HotspotWorkbook, TimeSheetHoldsTheSharesTheTypesTheNoteAndAStackedAreaChart) {
    const XlsxReader reader = write(two_intervals());
    const std::string sheet = "Hotspot Time";
    const Rows rows = reader.rows(sheet);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0][0], "hotspot timeline data");
    EXPECT_THAT(rows[1], ElementsAre("interval", "time", "b@m", "a@m", "c@m"));
    EXPECT_THAT(rows[2], ElementsAre("2", "t0", "0.6", "0.4", "0"));
    EXPECT_THAT(rows[3], ElementsAre("4", "t1", "0", "0.8", "0.2"));
    EXPECT_THAT(rows[4], ElementsAre("", "function type", "on-cpu", "on-cpu", "off-cpu"));
    EXPECT_TRUE(rows[5].empty() || rows[5] == std::vector<std::string>(rows[5].size(), ""));
    EXPECT_EQ(rows[6][0], HOTSPOT_OFF_CPU_NOTE);
    EXPECT_THAT(merges(reader, sheet), ElementsAre("A1:E1", "A7:N7"));

    // The time-series sheets carry charts too: find the hotspot chart by its
    // title, and its drawing by the relation that points at it.
    const std::string chart_part = hotspot_chart_part(reader);
    ASSERT_FALSE(chart_part.empty());
    const std::string chart = reader.entry(chart_part).value_or("");
    EXPECT_THAT(chart, HasSubstr("<c:areaChart><c:grouping val=\"stacked\"/>"));
    EXPECT_THAT(chart, HasSubstr("hotspot timeline data"));
    const auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t p = chart.find(needle); p != std::string::npos; p = chart.find(needle, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<c:ser>"), 3u);
    EXPECT_EQ(count("<a:pattFill prst=\"pct90\">"), 1u);  // c only, off the CPU
    EXPECT_THAT(chart, HasSubstr("<c:f>'Hotspot Time'!$E$3:$E$4</c:f>"));
    EXPECT_THAT(chart, HasSubstr("<c:f>'Hotspot Time'!$A$3:$A$4</c:f>"));
    // Series are named by the short function name, the off-CPU one marked.
    EXPECT_THAT(chart, HasSubstr("<c:v>b</c:v>"));
    EXPECT_THAT(chart, HasSubstr("<c:v>c (off-CPU)</c:v>"));
    EXPECT_THAT(chart, HasSubstr("<c:legendPos val=\"b\"/>"));
    EXPECT_THAT(chart, HasSubstr("<c:max val=\"1\"/><c:min val=\"0\"/>"));
    EXPECT_THAT(chart, HasSubstr("<c:majorUnit val=\"0.1\"/>"));
    EXPECT_THAT(chart, HasSubstr("formatCode=\"0%\""));
    EXPECT_THAT(chart, HasSubstr("Time (s)"));
    EXPECT_THAT(chart, HasSubstr("percent (%)"));
    // Anchored in column A of the row after the note.
    const std::string drawing = reader.entry(drawing_of(reader, chart_part)).value_or("");
    EXPECT_THAT(drawing, HasSubstr("<xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>7</xdr:row>"));
}

TEST_F(HotspotWorkbook, AnIntervalBelowTheThresholdHasZerosAndNoCallstackRows) {
    HotspotInterval quiet;
    for (int k = 0; k < 60; ++k) quiet.push_back(entry("s" + std::to_string(k), {{{"main@m"}, 1}}));
    const XlsxReader reader = write({{entry("f", {{{"main@m"}, 10}})}, quiet});
    EXPECT_THAT(reader.rows("Hotspot Time")[3], ElementsAre("4", "t1", "0"));
    const Rows stacks = reader.rows("Hotspot Time Callstack");
    ASSERT_EQ(stacks.size(), 3u);
    EXPECT_EQ(stacks[2][1], "t0");
    EXPECT_EQ(text(reader, "Hotspot Time", "A7"), "");  // on the CPU only: a band without words
}

TEST_F(HotspotWorkbook, WithNothingAboveTheThresholdBothTimeSheetsSaySo) {
    HotspotInterval quiet;
    for (int k = 0; k < 60; ++k) quiet.push_back(entry("s" + std::to_string(k), {{{"main@m"}, 1}}));
    const XlsxReader reader = write({quiet});
    EXPECT_EQ(text(reader, "Hotspot Time", "A1"), "hotspot timeline data");
    EXPECT_EQ(text(reader, "Hotspot Time", "A3"), HOTSPOT_BELOW_THRESHOLD_NOTE);
    EXPECT_THAT(merges(reader, "Hotspot Time"), ElementsAre("A1:B1", "A3:N3"));
    EXPECT_EQ(reader.rows("Hotspot Time").size(), 3u);
    EXPECT_EQ(text(reader, "Hotspot Time Callstack", "A3"), HOTSPOT_BELOW_THRESHOLD_NOTE);
    EXPECT_THAT(merges(reader, "Hotspot Time Callstack"), ElementsAre("A1:H1", "A3:H3"));
    EXPECT_EQ(hotspot_chart_part(reader), "");
    // The summary still lists the ten largest functions.
    EXPECT_EQ(reader.rows("Hotspot Summary").size(), 12u);
}

TEST(HotspotChartSeries, ShortNamesDropParametersTemplatesAndPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"work@/usr/bin/app", "work"},
        {"ns::Pool<std::pair<int, long>>::get(unsigned long) const@/usr/lib/libx.so.1", "ns::Pool::get"},
        {"std::vector<int, std::allocator<int> >::push_back(int const&)@/usr/lib/libstdc++.so.6",
         "std::vector::push_back"},
        {"void run<int>(int)@/bin/app", "run"},
        {"Matrix::operator()(int, int)@/bin/app", "Matrix::operator()"},
        {"operator<<(std::ostream&, Point const&)@/bin/app", "operator<<"},
        {"memcpy@plt@/bin/app", "memcpy@plt"},
        {"0x7f00@UNKNOWN", "0x7f00"},
        {"[unknown]@[unknown]", "[unknown]"},
        {"__vdso_clock_gettime@[vdso]", "__vdso_clock_gettime"},
    };
    for (const auto& [label, name] : cases) EXPECT_EQ(short_series_name(label, false), name) << label;
    EXPECT_EQ(short_series_name("work@/usr/bin/app", true), "work (off-CPU)");
}

TEST(HotspotChartSeries, ALongLegendMakesTheChartTallerSoThePlotKeepsItsHeight) {
    EXPECT_EQ(chart_height_for_legend({"a", "b", "c (off-CPU)"}), 600);
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("ns::Worker::process_batch_" + std::to_string(i));
    const int tall = chart_height_for_legend(many);
    // 25 names of about 28 characters, four or five to a legend line.
    EXPECT_GE(tall, 600 + 4 * 20);
    EXPECT_LE(tall, 600 + 7 * 20);
    many.resize(50, many.back());
    EXPECT_GT(chart_height_for_legend(many), tall);
}

TEST(HotspotColors, FollowTheGoldenRatioAroundTheHueCircleWithinTheirRanges) {
    const std::vector<uint32_t> colors = generate_color(50);
    ASSERT_EQ(colors.size(), 50u);
    for (uint32_t c : colors) {
        const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        const double max = std::max({r, g, b}), min = std::min({r, g, b});
        // value 0.4 to 0.7, saturation 0.65 to 0.85 (with the truncation to bytes)
        EXPECT_GE(max, 0.4 * 255 - 1);
        EXPECT_LE(max, 0.7 * 255 + 1);
        EXPECT_GE((max - min) / max, 0.65 - 0.02);
        EXPECT_LE((max - min) / max, 0.85 + 0.02);
        EXPECT_THAT(color_text(c), ::testing::MatchesRegex("#[0-9A-F]{6}"));
    }
    EXPECT_EQ(color_text(0x0a0bcd), "#0A0BCD");
}

}  // namespace
}  // namespace ostprof::report
