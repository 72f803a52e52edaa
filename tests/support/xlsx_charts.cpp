/*
 * Finds the charts of one sheet by following relationships inside the package: workbook to sheet
 * part, sheet to drawing, drawing anchor to chart part. Each step takes an r:id from one part,
 * looks it up in that part's own relationships and resolves the target against the part's
 * directory. The anchor gives position and size; read_chart_part then fills in titles, series,
 * axes and legend from the chart XML. Absent parts read as empty text, so a broken link gives
 * empty fields or no charts instead of an error.
 */
#include "support/xlsx_charts.h"

#include <stdexcept>
#include <utility>

#include "support/xml_text.h"

namespace ostprof::testing {

namespace {

// An inch has 914400 EMU; at 96 pixels per inch that is 914400 / 96 = 9525.
constexpr long kEmuPerPixel = 9525;
constexpr int kDefaultColumnPx = 64;
constexpr int kDefaultRowPx = 20;

// An absent element and an empty one both give an empty text, so lookups can be chained without
// checks in between.
std::string first_content(const std::string& xml, const std::string& name) {
    auto found = elements(xml, name);
    return found.empty() ? std::string() : found.front().second;
}

// Absent both when the element is missing and when it has no val attribute.
std::optional<std::string> first_val(const std::string& xml, const std::string& name) {
    auto found = elements(xml, name);
    if (found.empty()) return std::nullopt;
    return attribute(found.front().first, "val");
}

// A title can be split into several formatted runs, each with its own a:t, so they are joined
// without a separator.
std::string texts(const std::string& xml) {
    std::string out;
    for (const auto& [tag, content] : elements(xml, "a:t")) out += unescape_xml(content);
    return out;
}

std::string formula(const std::string& xml) { return unescape_xml(first_content(xml, "c:f")); }

// The target of relationship `id` in a relationships part.
std::string target_of(const std::string& rels, const std::string& id) {
    for (const auto& [tag, content] : elements(rels, "Relationship"))
        if (attribute(tag, "Id") == id) return attribute(tag, "Target").value_or("");
    return {};
}

// "dir/file.xml" -> "dir/_rels/file.xml.rels"
std::string rels_path(const std::string& part) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: the directory is then empty and
    // the whole name is kept.
    const size_t slash = part.rfind('/');
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// "xl/worksheets" + "../drawings/drawing1.xml" -> "xl/drawings/drawing1.xml"
std::string resolve(const std::string& dir, const std::string& target) {
    std::string base = dir;
    std::string rest = target;
    // Each leading ../ drops the last directory of base: a/b/c with ../../d.xml goes to a/b, then
    // a, and gives a/d.xml.
    while (rest.rfind("../", 0) == 0) {
        base = base.substr(0, base.rfind('/'));
        rest = rest.substr(3);
    }
    return base + "/" + rest;
}

void read_chart_part(const std::string& xml, XlsxChart& chart) {
    chart.xml = xml;
    // Axis titles inside the plot area are c:title elements too. Searching only the text before it
    // keeps an untitled chart from taking an axis title as its own.
    const std::string head = xml.substr(0, xml.find("<c:plotArea>"));
    chart.title = texts(first_content(head, "c:title"));
    const std::string plot = first_content(xml, "c:plotArea");
    // The first type in this list that occurs in the plot area wins, whatever the order in the
    // XML. In a combined chart the series of the other types are not read.
    for (const char* type : {"c:scatterChart", "c:areaChart", "c:lineChart", "c:barChart"}) {
        auto found = elements(plot, type);
        if (found.empty()) continue;
        chart.type = std::string(type).substr(2);
        const std::string body = found.front().second;
        chart.style = first_val(body, "c:scatterStyle").value_or(first_val(body, "c:grouping").value_or(""));
        for (const auto& [tag, ser] : elements(body, "c:ser")) {
            XlsxSeries s;
            // Name, x and y references are all c:f elements, so each is searched only inside its
            // own parent.
            s.name_ref = formula(first_content(ser, "c:tx"));
            const std::string x = first_content(ser, "c:xVal");
            s.x_ref = formula(x.empty() ? first_content(ser, "c:cat") : x);
            const std::string y = first_content(ser, "c:yVal");
            s.y_ref = formula(y.empty() ? first_content(ser, "c:val") : y);
            const std::string sp = first_content(ser, "c:spPr");
            auto lines = elements(sp, "a:ln");
            if (!lines.empty()) s.line_width_emu = attribute(lines.front().first, "w");
            chart.series.push_back(std::move(s));
        }
        break;
    }
    // The axis at the bottom is the time axis; the one at the left the value
    // axis (both are value axes in a scatter chart).
    for (const char* axis : {"c:valAx", "c:catAx"}) {
        // Axes on other sides are skipped, and a later axis on the same side overwrites an earlier
        // one.
        for (const auto& [tag, body] : elements(plot, axis)) {
            const std::string pos = first_val(body, "c:axPos").value_or("");
            const std::string title = texts(first_content(body, "c:title"));
            if (pos == "b") {
                chart.x_title = title;
                chart.x_major_unit = first_val(body, "c:majorUnit");
            } else if (pos == "l") {
                chart.y_title = title;
            }
        }
    }
    chart.legend_position = first_val(first_content(xml, "c:legend"), "c:legendPos");
}

}  // namespace

int XlsxChart::width_px() const {
    // From column 1 to column 9 with an offset of 95250 EMU: 8 * 64 + 10 = 522 pixels. The
    // division drops any fraction of a pixel.
    return (to_col - from_col) * kDefaultColumnPx + static_cast<int>(to_col_offset_emu / kEmuPerPixel);
}

int XlsxChart::height_px() const {
    return (to_row - from_row) * kDefaultRowPx + static_cast<int>(to_row_offset_emu / kEmuPerPixel);
}

std::vector<XlsxChart> sheet_charts(const XlsxReader& book, const std::string& sheet) {
    const std::string workbook = book.entry("xl/workbook.xml").value_or("");
    std::optional<std::string> rel_id;
    for (const auto& [tag, content] : elements(workbook, "sheet"))
        if (attribute(tag, "name") == sheet) rel_id = attribute(tag, "r:id");
    if (!rel_id) throw std::runtime_error("no sheet " + sheet);
    const std::string sheet_part =
        resolve("xl", target_of(book.entry("xl/_rels/workbook.xml.rels").value_or(""), *rel_id));

    const std::string sheet_xml = book.entry(sheet_part).value_or("");
    auto drawing_refs = elements(sheet_xml, "drawing");
    if (drawing_refs.empty()) return {};
    const std::string sheet_dir = sheet_part.substr(0, sheet_part.rfind('/'));
    // Relationship ids are unique only within one relationships part, so the drawing's id has to
    // be looked up in the sheet's part, not in the workbook's.
    const std::string drawing_part =
        resolve(sheet_dir, target_of(book.entry(rels_path(sheet_part)).value_or(""),
                                     attribute(drawing_refs.front().first, "r:id").value_or("")));
    const std::string drawing = book.entry(drawing_part).value_or("");
    const std::string drawing_rels = book.entry(rels_path(drawing_part)).value_or("");
    const std::string drawing_dir = drawing_part.substr(0, drawing_part.rfind('/'));

    std::vector<XlsxChart> charts;
    for (const auto& [tag, anchor] : elements(drawing, "xdr:twoCellAnchor")) {
        // An anchor can also hold a picture or a shape; without a chart reference it is skipped.
        auto chart_refs = elements(anchor, "c:chart");
        if (chart_refs.empty()) continue;
        XlsxChart chart;
        // Both corners use the same child names, so each is cut out first. A missing number makes
        // std::stoi or std::stol throw std::invalid_argument.
        const std::string from = first_content(anchor, "xdr:from");
        const std::string to = first_content(anchor, "xdr:to");
        chart.from_row = std::stoi(first_content(from, "xdr:row"));
        chart.from_col = std::stoi(first_content(from, "xdr:col"));
        chart.to_row = std::stoi(first_content(to, "xdr:row"));
        chart.to_col = std::stoi(first_content(to, "xdr:col"));
        chart.to_row_offset_emu = std::stol(first_content(to, "xdr:rowOff"));
        chart.to_col_offset_emu = std::stol(first_content(to, "xdr:colOff"));
        const std::string chart_part =
            resolve(drawing_dir, target_of(drawing_rels, attribute(chart_refs.front().first, "r:id").value_or("")));
        // A missing chart part still yields an entry, with its anchor but without titles or
        // series.
        read_chart_part(book.entry(chart_part).value_or(""), chart);
        charts.push_back(std::move(chart));
    }
    return charts;
}

}  // namespace ostprof::testing
