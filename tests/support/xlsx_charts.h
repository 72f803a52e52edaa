// Test helper: the charts of a sheet of a written xlsx file, read back from
// the sheet's drawing and the chart parts: where each chart is anchored, how
// large it is, its titles, axis settings, legend and series ranges.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/xlsx_reader.h"

namespace ostprof::testing {

struct XlsxSeries {
    std::string name_ref;  // <c:tx> reference, e.g. "'CPU Metrics_time'!$C$4"
    std::string x_ref;     // <c:xVal> (scatter) or <c:cat> (other charts)
    std::string y_ref;     // <c:yVal> (scatter) or <c:val>
    std::optional<std::string> line_width_emu;  // <a:ln w=".."> of the series
};

struct XlsxChart {
    // Top-left corner (from 0) and bottom-right cell of the anchor.
    int from_row = 0;
    int from_col = 0;
    int to_row = 0;
    int to_col = 0;
    long to_row_offset_emu = 0;
    long to_col_offset_emu = 0;
    std::string type;   // the plot element: "scatterChart", "areaChart", ...
    std::string style;  // its scatterStyle or grouping value
    std::string title;  // texts of the chart title, joined
    std::string x_title;
    std::string y_title;
    std::optional<std::string> x_major_unit;
    std::optional<std::string> legend_position;
    std::vector<XlsxSeries> series;
    std::string xml;  // the whole chart part

    // Size in pixels on a sheet of default column widths (64 px) and row
    // heights (20 px), with the anchor starting at a cell corner.
    int width_px() const;
    int height_px() const;
};

// The charts drawn on `sheet`, in drawing order; none when the sheet has no
// drawing. Throws std::runtime_error for an unknown sheet.
std::vector<XlsxChart> sheet_charts(const XlsxReader& book, const std::string& sheet);

}  // namespace ostprof::testing
