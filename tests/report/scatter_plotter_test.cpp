// Charts of the report workbook as they land in the xlsx file: written by
// the workbook writer from a small SystemData and read back from the
// drawing and chart parts. Where each chart stands (the per-sheet band),
// which rows and columns its series read, and the settings every chart
// shares.
#include "report/scatter_plotter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "report/chart_style.h"
#include "report/data_to_excel.h"
#include "support/capture.h"
#include "support/xlsx_charts.h"
#include "support/xlsx_reader.h"
#include "utils/logger.h"
#include "utils/platform_test_support.h"

namespace ostprof::report {
namespace {

using ostprof::testing::sheet_charts;
using ostprof::testing::XlsxChart;
using ostprof::testing::XlsxReader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A time-series or device table: the header and `rows` rows of elapsed
// time, time text and a number per further column.
Table series_table(std::vector<std::string> header, int rows) {
    Table table{Row(header.begin(), header.end())};
    for (int k = 1; k <= rows; ++k) {
        Row row{Value(int64_t{k}), Value("2025-01-09 15:04:0" + std::to_string(k))};
        for (size_t c = 2; c < header.size(); ++c) row.emplace_back(static_cast<double>(k * 10 + static_cast<int>(c)));
        table.push_back(std::move(row));
    }
    return table;
}

// A header of `width` columns: "time_num", "time", then "m2", "m3", ...
std::vector<std::string> header_of(int width) {
    std::vector<std::string> header = {"time_num", "time"};
    for (int c = 2; c < width; ++c) header.push_back("m" + std::to_string(c));
    return header;
}

// "$C$5"
std::string abs_cell(int row, int col) {
    const std::string ref = ostprof::testing::cell_ref(row, col);
    const size_t digits = ref.find_first_of("0123456789");
    return "$" + ref.substr(0, digits) + "$" + ref.substr(digits);
}

// "'Sheet'!$C$5:$C$7": one column over rows first..last (from 0).
std::string column_ref(const std::string& sheet, int col, int first, int last) {
    return "'" + sheet + "'!" + abs_cell(first, col) + ":" + abs_cell(last, col);
}

std::string cell_ref(const std::string& sheet, int row, int col) { return "'" + sheet + "'!" + abs_cell(row, col); }

// Where a chart stands and what its series read: "row,col: title |
// names ; x range ; y ranges".
struct ExpectedChart {
    int row;
    int col;
    std::string title;
    std::vector<int> columns;
};

// Checks a chart's place and that its series read `columns` over the data
// rows first..last, named by the header row above them.
void expect_chart(const XlsxChart& chart, const ExpectedChart& expected, const std::string& sheet, int first,
                  int last) {
    SCOPED_TRACE(sheet + ": " + expected.title + " at row " + std::to_string(expected.row));
    EXPECT_EQ(chart.from_row, expected.row);
    EXPECT_EQ(chart.from_col, expected.col);
    EXPECT_EQ(chart.title, expected.title);
    ASSERT_EQ(chart.series.size(), expected.columns.size());
    for (size_t i = 0; i < expected.columns.size(); ++i) {
        const int col = expected.columns[i];
        EXPECT_EQ(chart.series[i].name_ref, cell_ref(sheet, first - 1, col));
        EXPECT_EQ(chart.series[i].x_ref, column_ref(sheet, 0, first, last));
        EXPECT_EQ(chart.series[i].y_ref, column_ref(sheet, col, first, last));
    }
}

class ScatterPlotterTest : public ::testing::Test {
protected:
    XlsxReader write(const SystemData& data, CPUType cpu_type) {
        ::testing::internal::CaptureStdout();
        auto path = save_to_excel(data, cpu_type, std::nullopt, std::nullopt, tree_.root().string(), [] {});
        ::testing::internal::GetCapturedStdout();
        if (!path) throw std::runtime_error("no workbook written");
        return XlsxReader(*path);
    }

    platform_test::TempTree tree_;
};

const std::vector<std::string> kSystemCommand = {"collect", "-d", "3", "-i", "1"};

// Two tables on one sheet: the charts of the second continue the band below
// those of the first, 30 rows apart from the top, whatever rows the tables
// take; another sheet starts its own band.
TEST_F(ScatterPlotterTest, ChartsOfOneSheetFollowEachOtherFromTheTop) {
    SystemData data{{}, {}, {}, {}, CommandOptions(kSystemCommand)};
    data.time_series_result = {
        {"CPU Metrics",
         {{"Load_avg", series_table({"time_num", "time", "recent 1 min", "recent 5 min", "recent 15 min"}, 3)},
          {"CPU_percent", series_table(header_of(12), 2)}}},
        {"Memory Access Metrics", {{"Mem_info", series_table(header_of(13), 4)}}},
    };
    XlsxReader book = write(data, CPUType::OstrelT5);

    const std::string cpu = "CPU Metrics_time";
    const auto charts = sheet_charts(book, cpu);
    ASSERT_EQ(charts.size(), 4u);
    // Rows from 0: command block 0-1; "Load_avg" title 2, header 3, data
    // 4-6, empty 7; "CPU_percent" title 8, header 9, data 10-11.
    expect_chart(charts[0], {0, 18, "Load_avg", {2, 3, 4}}, cpu, 4, 6);
    expect_chart(charts[1], {30, 18, "CPU_percent", {2, 4, 5}}, cpu, 10, 11);
    expect_chart(charts[2], {60, 18, "CPU_percent", {6, 7, 8}}, cpu, 10, 11);
    expect_chart(charts[3], {90, 18, "CPU_percent", {3, 9, 10, 11}}, cpu, 10, 11);
    // The series are named by the header cells.
    EXPECT_EQ(book.rows(cpu).at(3).at(2), "recent 1 min");

    const std::string memory = "Memory Access Metrics_time";
    const auto memory_charts = sheet_charts(book, memory);
    ASSERT_EQ(memory_charts.size(), 3u);
    expect_chart(memory_charts[0], {0, 13, "Mem_info", {2, 3, 5, 6}}, memory, 4, 7);
    expect_chart(memory_charts[1], {30, 13, "Mem_info", {7, 8}}, memory, 4, 7);
    expect_chart(memory_charts[2], {60, 13, "Mem_info", {9, 10, 11, 12}}, memory, 4, 7);
    // The library draws no second value axis: its title joins the first.
    EXPECT_EQ(memory_charts[1].y_title, "GB / percent (%)");
    EXPECT_EQ(memory_charts[0].y_title, "GB");
}

// Every chart: an XY scatter of markers joined by lines, 1000 x 600 pixels,
// the time axis titled and stepping by the collection interval, the legend
// at the bottom, 1-point lines.
TEST_F(ScatterPlotterTest, EveryChartSharesSizeTimeAxisLegendAndLines) {
    for (const std::string interval : {"0.5", "2"}) {
        SCOPED_TRACE("interval " + interval);
        SystemData data{{}, {}, {}, {}, CommandOptions({"collect", "-d", "4", "-i", interval})};
        data.time_series_result = {
            {"CPU Metrics", {{"OS Metrics", series_table(header_of(6), 3)}, {"Softirqs", series_table(header_of(7), 3)}}},
        };
        data.single_device_result = {{{"NETWORK DEVICE ETH0", series_table(header_of(11), 3)}}};
        XlsxReader book = write(data, CPUType::OstrelT5);
        std::vector<XlsxChart> charts = sheet_charts(book, "CPU Metrics_time");
        for (auto& chart : sheet_charts(book, "NETWORK DEVICE ETH0")) charts.push_back(std::move(chart));
        ASSERT_EQ(charts.size(), 6u);
        for (const auto& chart : charts) {
            SCOPED_TRACE(chart.title);
            EXPECT_EQ(chart.type, "scatterChart");
            EXPECT_EQ(chart.style, "lineMarker");
            EXPECT_EQ(chart.width_px(), 1000);
            EXPECT_EQ(chart.height_px(), 600);
            EXPECT_EQ(chart.x_title, "Time (s)");
            EXPECT_EQ(chart.x_major_unit, interval);
            EXPECT_EQ(chart.legend_position, "b");
            EXPECT_FALSE(chart.y_title.empty());
            for (const auto& series : chart.series) EXPECT_EQ(series.line_width_emu, "12700");
        }
        EXPECT_EQ(charts[0].y_title, "count");
        EXPECT_EQ(charts[1].y_title, "count/s");
        EXPECT_EQ(charts[2].title, "Total Packets");
        EXPECT_EQ(charts[2].y_title, "Packets/s");
    }

    // Past 60 samples the axis steps by a round multiple of the interval.
    SystemData data{{}, {}, {}, {}, CommandOptions({"collect", "-d", "61", "-i", "1"})};
    data.time_series_result = {{"CPU Metrics", {{"OS Metrics", series_table(header_of(6), 61)}}}};
    const auto charts = sheet_charts(write(data, CPUType::OstrelT5), "CPU Metrics_time");
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0].x_major_unit, "2");
}

// The time axis steps by the interval up to 60 steps; a longer run steps by
// a round multiple of it, so a day of samples does not print thousands of
// labels.
TEST(TimeAxisStep, IsTheIntervalUpToSixtyStepsThenARoundMultiple) {
    struct Case {
        double interval;
        int points;
        double step;
    };
    const Case cases[] = {
        {1, 1, 1},     {1, 60, 1},       {0.5, 60, 0.5},   {1, 61, 2},    {1, 120, 2},   {1, 121, 5},
        {1, 300, 5},   {1, 301, 10},     {1, 3600, 100},   {2, 121, 10},  {0.5, 600, 5}, {0.1, 1200, 2},
        {3, 86400, 6000}, {0.25, 0, 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_axis_step(c.interval, c.points), c.step) << c.interval << " x " << c.points;
    }
}

// Per-device sheets: a per-CPU sheet of fewer than 20 columns (a process
// collection's) gets no chart; a full one its eleven charts in column AE;
// a disk sheet the charts of the disk table's own columns.
TEST_F(ScatterPlotterTest, DeviceSheetsGetTheChartsOfTheirColumns) {
    SystemData data{{}, {}, {}, {}, CommandOptions(kSystemCommand)};
    data.single_device_result = {
        {{"CPU0", series_table(header_of(19), 2)}, {"CPU10", series_table(header_of(29), 2)}},
        {{"IO DEVICE SDA",
          series_table({"time_num", "time", "tps", "rkB/s", "wkB/s", "dkB/s", "areq-sz", "aqu-sz", "await", "%util"},
                       3)}},
    };
    XlsxReader book = write(data, CPUType::OstrelT5B);

    EXPECT_TRUE(sheet_charts(book, "CPU0").empty());

    // A sheet name that reads like a cell reference is quoted in every range.
    const std::string cpu = "CPU10";
    const auto cpu_charts = sheet_charts(book, cpu);
    ASSERT_EQ(cpu_charts.size(), 11u);
    for (size_t i = 0; i < cpu_charts.size(); ++i) {
        EXPECT_EQ(cpu_charts[i].from_row, static_cast<int>(30 * i));
        EXPECT_EQ(cpu_charts[i].from_col, 30);
    }
    // Rows: command block 0-1, title 2, header 3, data 4-5.
    expect_chart(cpu_charts[8], {240, 30, "Topdown(%)-L2", {20, 21}}, cpu, 4, 5);
    expect_chart(cpu_charts[9], {270, 30, "OS Metrics", {22, 23, 24}}, cpu, 4, 5);
    expect_chart(cpu_charts[10], {300, 30, "Softirqs", {25, 26, 27, 28}}, cpu, 4, 5);

    const std::string disk = "IO DEVICE SDA";
    const auto disk_charts = sheet_charts(book, disk);
    ASSERT_EQ(disk_charts.size(), 6u);
    const ExpectedChart expected[] = {
        {0, 10, "Transactions", {2}},          {30, 10, "Throughput", {3, 4, 5}},
        {60, 10, "Average Request Size", {6}}, {90, 10, "Average Queue Size", {7}},
        {120, 10, "Average Wait", {8}},        {150, 10, "Utilization", {9}},
    };
    for (size_t i = 0; i < disk_charts.size(); ++i) expect_chart(disk_charts[i], expected[i], disk, 4, 6);
    // The charts start right of the table's last column.
    EXPECT_EQ(book.rows(disk).at(3).size(), 10u);
}

// Tables that do not fill their catalogue entry: missing columns are left
// out of the chart, a table without data rows gets no chart and takes no
// place in the band, and a table the catalogue does not know gets one
// chart of all its columns right of it.
TEST_F(ScatterPlotterTest, PartialEmptyAndUnknownTables) {
    SystemData data{{}, {}, {}, {}, CommandOptions(kSystemCommand)};
    data.time_series_result = {
        {"CPU Metrics",
         {// Eleven topdown columns were expected on this processor; the
          // table has ten.
          {"Topdown", series_table(header_of(12), 2)},
          {"CPU_freq", Table{{"time_num", "time", "current(MHz)", "min(MHz)", "max(MHz)"}}},
          {"Custom", series_table(header_of(4), 2)}}},
    };
    ostprof::testing::LogCapture log;
    init_log(LogLevel::DEBUG);
    XlsxReader book = write(data, CPUType::OstrelT5);

    const std::string sheet = "CPU Metrics_time";
    const auto charts = sheet_charts(book, sheet);
    ASSERT_EQ(charts.size(), 5u);
    // Rows: "Topdown" title 2, header 3, data 4-5, empty 6; "CPU_freq" title
    // 7, header 8, empty 9; "Custom" title 10, header 11, data 12-13.
    expect_chart(charts[3], {90, 18, "Topdown(%)-Backend Bound L2", {10, 11}}, sheet, 4, 5);
    expect_chart(charts[4], {120, 4, "Custom", {0, 1, 2, 3}}, sheet, 12, 13);
    EXPECT_EQ(charts[4].y_title, "count");
    EXPECT_THAT(log.text(), HasSubstr("[DEBUG] Plotting device Custom..\n"));
}

// Charts are drawn by the plotter alone as well: its band counter is per
// sheet and grows by 30 for each chart it puts on a sheet.
TEST(ScatterPlotter, BandCounterIsKeptPerSheet) {
    platform_test::TempTree tree;
    const std::string path = (tree.root() / "band.xlsx").string();
    lxw_workbook* workbook = workbook_new(path.c_str());
    ASSERT_NE(workbook, nullptr);
    SafeExcelAdapter first(workbook_add_worksheet(workbook, "First"));
    SafeExcelAdapter second(workbook_add_worksheet(workbook, "Second"));
    for (const auto* sheet : {&first, &second}) {
        const Table table = series_table(header_of(6), 3);
        sheet->write(0, 0, Value("OS Metrics Data (System wide)"));
        for (size_t r = 0; r < table.size(); ++r)
            for (size_t c = 0; c < table[r].size(); ++c) sheet->write(static_cast<int>(r) + 1, static_cast<int>(c), table[r][c]);
    }
    // Title row 0, header 1, data 2-4, empty 5.
    const TableRange range{0, 0, 6, 6};
    ScatterPlotter plotter(workbook, 1.0, CPUType::OstrelT5, true);
    plotter.plot(first, range, "OS Metrics");
    plotter.plot(first, range, "Load_avg");
    plotter.plot(second, range, "Softirqs");
    EXPECT_EQ(plotter.next_chart_row("First"), 60);
    EXPECT_EQ(plotter.next_chart_row("Second"), 30);
    EXPECT_EQ(plotter.next_chart_row("Third"), 0);
    ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);

    XlsxReader book(path);
    const auto first_charts = sheet_charts(book, "First");
    ASSERT_EQ(first_charts.size(), 2u);
    expect_chart(first_charts[0], {0, 18, "OS Metrics", {2, 3, 4}}, "First", 2, 4);
    expect_chart(first_charts[1], {30, 18, "Load_avg", {2, 3, 4}}, "First", 2, 4);
    const auto second_charts = sheet_charts(book, "Second");
    ASSERT_EQ(second_charts.size(), 1u);
    expect_chart(second_charts[0], {0, 18, "Softirqs", {2, 3, 4, 5}}, "Second", 2, 4);
}

}  // namespace
}  // namespace ostprof::report
