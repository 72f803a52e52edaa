/*
 * Loads the zip entries into memory in the constructor, then answers queries from that map without
 * touching the file again. The shared string table is parsed once, after loading, because shared
 * string cells hold only an index into it. cells() goes from sheet name to relationship id to part
 * and decodes each cell by its type; rows() places that result in a grid by cell reference. The
 * queries change no state, so they can come in any order.
 */
#include "support/xlsx_reader.h"

#include <minizip/unzip.h>

#include <memory>
#include <stdexcept>

#include "support/xml_text.h"

namespace ostprof::testing {

namespace {

// The texts of all <t> elements inside `xml`, joined.
std::string joined_text(const std::string& xml) {
    // A string with mixed formatting has one t element per run; only together do they give the
    // whole text.
    std::string text;
    for (const auto& [tag, content] : elements(xml, "t")) text += unescape_xml(content);
    return text;
}

// (row, column) from 0 of a reference such as "AB12".
std::pair<int, int> parse_ref(const std::string& ref) {
    // Letters count in base 26 with digits 1 to 26, as there is no zero digit. For AB12, A gives 1
    // and B gives 1 * 26 + 2 = 28, so the column is 27 and the row 11. A reference without digits
    // makes std::stoi throw.
    int col = 0;
    size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) col = col * 26 + (ref[i] - 'A' + 1);
    return {std::stoi(ref.substr(i)) - 1, col - 1};
}

}  // namespace

std::string cell_ref(int row, int col) {
    std::string letters;
    // The inverse of parse_ref, last letter first: column 27 starts at c = 28, which gives B, then
    // (28 - 1) / 26 = 1 gives A, then 0 ends the loop. The - 1 in both places is what makes column
    // 25 Z and column 26 AA.
    for (int c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

XlsxReader::XlsxReader(const std::string& path) {
    // The deleter closes the archive on the throws below as well.
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen(path.c_str()), unzClose);
    if (!zip) throw std::runtime_error("not a zip file: " + path);
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        unz_file_info info{};
        char name[512];
        if (unzGetCurrentFileInfo(zip.get(), &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            throw std::runtime_error("bad zip entry in " + path);
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK) throw std::runtime_error("cannot open entry " + std::string(name));
        std::string content(info.uncompressed_size, '\0');
        int read = content.empty() ? 0
                                   : unzReadCurrentFile(zip.get(), content.data(), static_cast<unsigned>(content.size()));
        unzCloseCurrentFile(zip.get());
        // A read error is a negative count, so this one comparison catches both errors and
        // truncated data.
        if (read != static_cast<int>(content.size())) throw std::runtime_error("short read of " + std::string(name));
        parts_[name] = std::move(content);
    }
    // The entries can be in any order in the zip, so this waits until all are loaded. A string
    // without text is still pushed, as skipping it would shift the indexes of those after it.
    if (auto strings = entry("xl/sharedStrings.xml")) {
        for (const auto& [tag, content] : elements(*strings, "si")) shared_strings_.push_back(joined_text(content));
    }
}

std::vector<std::string> XlsxReader::entries() const {
    std::vector<std::string> names;
    // The map makes this alphabetical, not the order in the zip.
    for (const auto& [name, content] : parts_) names.push_back(name);
    return names;
}

std::optional<std::string> XlsxReader::entry(const std::string& name) const {
    auto it = parts_.find(name);
    if (it == parts_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> XlsxReader::sheet_names() const {
    std::vector<std::string> names;
    const std::string workbook = entry("xl/workbook.xml").value_or("");
    // The enclosing sheets element is not matched, since elements() checks the character after the
    // name.
    for (const auto& [tag, content] : elements(workbook, "sheet")) names.push_back(attribute(tag, "name").value_or(""));
    return names;
}

std::map<std::string, XlsxCell> XlsxReader::cells(const std::string& sheet_name) const {
    // Sheet name -> relationship id -> part.
    const std::string workbook = entry("xl/workbook.xml").value_or("");
    std::optional<std::string> rel_id;
    for (const auto& [tag, content] : elements(workbook, "sheet"))
        if (attribute(tag, "name") == sheet_name) rel_id = attribute(tag, "r:id");
    if (!rel_id) throw std::runtime_error("no sheet " + sheet_name);
    const std::string rels = entry("xl/_rels/workbook.xml.rels").value_or("");
    std::optional<std::string> target;
    for (const auto& [tag, content] : elements(rels, "Relationship"))
        if (attribute(tag, "Id") == rel_id) target = attribute(tag, "Target");
    if (!target) throw std::runtime_error("no part for sheet " + sheet_name);
    // Targets are taken relative to xl. A target that names no entry gives no cells, whereas an
    // unknown sheet or relationship throws.
    const std::string xml = entry("xl/" + *target).value_or("");

    std::map<std::string, XlsxCell> cells;
    for (const auto& [tag, body] : elements(xml, "c")) {
        const std::string ref = attribute(tag, "r").value_or("");
        const std::string type = attribute(tag, "t").value_or("");
        const auto values = elements(body, "v");
        const bool has_value = !values.empty();
        const std::string v = has_value ? unescape_xml(values.front().second) : "";
        XlsxCell c;
        // A self-closing cell has no v and becomes Blank. A type outside these branches keeps
        // CellType::Other and an empty text.
        if (type.empty()) {
            c.type = has_value ? CellType::Number : CellType::Blank;
            c.text = v;
        } else if (type == "s") {
            c.type = CellType::SharedString;
            // An index past the table throws std::out_of_range, so a bad reference cannot pass as
            // an empty text.
            c.text = shared_strings_.at(std::stoul(v));
        } else if (type == "inlineStr") {
            c.type = CellType::InlineString;
            c.text = joined_text(body);
        } else if (type == "str") {
            c.type = CellType::InlineString;
            c.text = v;
        } else if (type == "b") {
            c.type = CellType::Boolean;
            c.text = v;
        }
        cells[ref] = c;
    }
    return cells;
}

std::vector<std::vector<std::string>> XlsxReader::rows(const std::string& sheet) const {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [ref, c] : cells(sheet)) {
        auto [r, col] = parse_ref(ref);
        // The map is sorted as text, with A10 before A2, so rows arrive out of order and both
        // sizes only ever grow. A lone cell C3 gives two empty rows and a third with three texts.
        if (rows.size() <= static_cast<size_t>(r)) rows.resize(static_cast<size_t>(r) + 1);
        auto& row = rows[static_cast<size_t>(r)];
        if (row.size() <= static_cast<size_t>(col)) row.resize(static_cast<size_t>(col) + 1);
        row[static_cast<size_t>(col)] = c.text;
    }
    return rows;
}

}  // namespace ostprof::testing
