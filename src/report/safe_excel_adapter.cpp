#include "report/safe_excel_adapter.h"

#include <xlsxwriter.h>

#include <array>
#include <cmath>

#include "utils/text.h"

namespace ostprof::report {

namespace {

// "=", "+", "-", "@" and their full-width forms (U+FF1D, U+FF0B, U+FF0D,
// U+FF20) in UTF-8.
constexpr std::array<std::string_view, 8> kFormulaStarts = {
    "=", "+", "-", "@", "\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"};

// `text` cut to the cell limit at a character boundary.
void cut_to_cell_limit(std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation_byte(text[i])) continue;
        if (count == CELL_TEXT_MAX_CHARS) {
            text.resize(i);
            return;
        }
        ++count;
    }
}

}  // namespace

std::string guard_cell_text(std::string_view text) {
    const size_t start = text.find_first_not_of('\0');
    if (start == std::string_view::npos) return {};
    std::string guarded;
    guarded.reserve(text.size() - start + 1);
    for (std::string_view begin : kFormulaStarts) {
        if (text.substr(start, begin.size()) == begin) {
            guarded.push_back('\'');
            break;
        }
    }
    // The library takes C strings, so a NUL further in would end the text
    // there; it is dropped instead, like the leading ones.
    for (char c : text.substr(start))
        if (c != '\0') guarded.push_back(c);
    return guarded;
}

std::string cell_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\0') out.push_back(c);
    return out;
}

int SafeExcelAdapter::write(int row, int col, const Value& value, lxw_format* format) const {
    const auto r = static_cast<lxw_row_t>(row);
    const auto c = static_cast<lxw_col_t>(col);
    const auto blank = [&]() -> int {
        return format != nullptr ? worksheet_write_blank(worksheet_, r, c, format) : LXW_NO_ERROR;
    };
    if (value.is_absent()) return blank();
    if (value.is_bool()) return worksheet_write_boolean(worksheet_, r, c, value.as_bool() ? 1 : 0, format);
    if (value.is_int()) return worksheet_write_number(worksheet_, r, c, static_cast<double>(value.as_int()), format);
    if (value.is_double()) {
        const double d = value.as_double();
        // A cell holds finite numbers only; NaN or an infinity is shown as
        // its text rather than making the file unreadable.
        if (!std::isfinite(d)) return worksheet_write_string(worksheet_, r, c, value.to_text().c_str(), format);
        return worksheet_write_number(worksheet_, r, c, d, format);
    }
    std::string text = cell_text(value.as_string());
    if (text.empty()) return blank();
    cut_to_cell_limit(text);
    return worksheet_write_string(worksheet_, r, c, text.c_str(), format);
}

std::string SafeExcelAdapter::name() const { return worksheet_->name != nullptr ? worksheet_->name : ""; }

}  // namespace ostprof::report
