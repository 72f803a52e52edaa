// The chart builder of the report workbook. After each table block of a
// time-series, per-device or application-log sheet the workbook writer asks
// it for the charts of that table, by the table's title (group name, device
// name or log table name). It picks them from its catalogue (built once for
// the result's processor type and collection mode) and draws each as an XY
// scatter chart of chosen columns against the elapsed time in column A.
//
// Charts of one sheet stand in one column band from the top of the sheet,
// 30 rows (one chart height) apart in the order they are drawn, whatever
// rows their tables take; the band's column comes with the chart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "report/application_kinds.h"
#include "report/chart_catalogue.h"
#include "report/safe_excel_adapter.h"
#include "report/table_range.h"
#include "utils/cpu_check.h"

struct lxw_workbook;

namespace ostprof::report {

class ScatterPlotter {
public:
    // Rows between the tops of two charts of a sheet.
    static constexpr int insert_step = 30;

    // `x_unit` is the collection interval, the step of every time axis (a
    // round multiple of it on a long run, see time_axis_step).
    ScatterPlotter(lxw_workbook* workbook, double x_unit, CPUType cpu_type, bool is_sys_collect);

    // The charts of the block that `range` describes on `sheet`, chosen by
    // `title` (see select_charts). A block without data rows gets none.
    void plot(const SafeExcelAdapter& sheet, const TableRange& range, const std::string& title);
    // The charts of an application table of `kind` with header row
    // `header`: its kind's charts for `title`, each drawing the columns it
    // names, or the default chart. A chart naming a column the header lacks
    // is left out with an error in the log, never drawn over another column.
    void plot_application(const SafeExcelAdapter& sheet, const TableRange& range, const std::string& title,
                          const ApplicationKind& kind, const std::vector<std::string>& header);

    // One chart of the block. A second value-axis title, which the library
    // cannot draw as an axis of its own, is added to the value axis title.
    void plot_scatter(const SafeExcelAdapter& sheet, const TableRange& range, const TablePlotInfo& info);
    // One chart of an application or default block: the same, without a
    // second value-axis title.
    void plot_log_scatter(const SafeExcelAdapter& sheet, const TableRange& range, const TablePlotInfo& info,
                          const std::string& title);

    const ChartCatalogue& catalogue() const { return catalogue_; }
    // The row where the next chart of the sheet goes.
    int next_chart_row(const std::string& sheet) const;

    double x_unit() const { return x_unit_; }
    CPUType cpu_type() const { return cpu_type_; }
    bool is_sys_collect() const { return is_sys_collect_; }

private:
    void draw(const SafeExcelAdapter& sheet, const TableRange& range, const TablePlotInfo& info,
              const std::string& y_title);

    lxw_workbook* workbook_;
    double x_unit_;
    CPUType cpu_type_;
    bool is_sys_collect_;
    ChartCatalogue catalogue_;
    // Chart rows used so far, by sheet name.
    std::map<std::string, int> chart_rows_;
};

}  // namespace ostprof::report
