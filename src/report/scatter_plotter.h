// The chart builder of the report workbook. After each table block of a
// time-series, per-device or application-log sheet the workbook writer asks
// it for the charts of that table, by the table's title (group name, device
// name or log table name); it will pick them from its catalogue by the
// title, the collection mode and the processor type, and place them in a
// column band beside the tables, every time axis stepping by the collection
// interval.
//
// The catalogue and the drawing are not here yet: `plot` draws nothing.
#pragma once

#include <string>

#include "report/safe_excel_adapter.h"
#include "report/table_range.h"
#include "utils/cpu_check.h"

struct lxw_workbook;

namespace ostprof::report {

class ScatterPlotter {
public:
    ScatterPlotter(lxw_workbook* workbook, double x_unit, CPUType cpu_type, bool is_sys_collect)
        : workbook_(workbook), x_unit_(x_unit), cpu_type_(cpu_type), is_sys_collect_(is_sys_collect) {}

    // The charts of the block that `range` describes on `sheet`.
    void plot(const SafeExcelAdapter& /*sheet*/, const TableRange& /*range*/, const std::string& /*title*/) {}

    double x_unit() const { return x_unit_; }
    CPUType cpu_type() const { return cpu_type_; }
    bool is_sys_collect() const { return is_sys_collect_; }

private:
    [[maybe_unused]] lxw_workbook* workbook_;
    double x_unit_;
    CPUType cpu_type_;
    bool is_sys_collect_;
};

}  // namespace ostprof::report
