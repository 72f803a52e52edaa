/*
 * Turns requested sheet names into names that are valid and distinct within one workbook. take()
 * cleans the wanted name, falls back to a substitute when nothing remains, and tries numbered
 * variants until one is free. Comparisons go through fold_case(), so the set holds folded keys
 * while callers receive the original spelling.
 */
#include "report/sheet_names.h"

#include <string>

#include "utils/text.h"

namespace ostprof::report {

namespace {

constexpr std::string_view kForbidden = "[]:*?/\\";
constexpr std::string_view kEmptyNameSubstitute = "Sheet";

// The first `chars` UTF-8 characters of `text`.
std::string first_chars(std::string_view text, size_t chars) {
    // The cut falls on the lead byte of the first character past the limit, so a multi-byte
    // character is never split.
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation_byte(text[i])) continue;
        if (count == chars) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    for (char c : text)
        if (!is_utf8_continuation_byte(c)) ++count;
    return count;
}

void trim_apostrophes(std::string& name) {
    const size_t first = name.find_first_not_of('\'');
    if (first == std::string::npos) {
        name.clear();
        return;
    }
    name.erase(0, first);
    // A character other than an apostrophe is known to exist here, so the search cannot fail.
    name.erase(name.find_last_not_of('\'') + 1);
}

// The spreadsheet compares sheet names without regard to the case of
// letters; ASCII folding covers the names this program writes.
std::string fold_case(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace

std::string clean_sheet_name(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (char c : name)
        if (kForbidden.find(c) == std::string_view::npos) kept.push_back(c);
    // Cutting comes before trimming because the cut can leave an apostrophe at the new end.
    std::string cut = first_chars(kept, SHEET_NAME_MAX_CHARS);
    trim_apostrophes(cut);
    return cut;
}

bool SheetNames::taken(std::string_view name) const { return taken_.count(fold_case(name)) != 0; }

std::string SheetNames::take(std::string_view wanted) {
    std::string base = clean_sheet_name(wanted);
    if (base.empty()) base = kEmptyNameSubstitute;
    std::string name = base;
    for (int number = 2; taken(name); ++number) {
        const std::string suffix = " (" + std::to_string(number) + ")";
        // Each try starts again from base, so suffixes do not pile up. With 31 characters in base,
        // " (2)" leaves 27 of them and " (10)" leaves 26.
        name = first_chars(base, SHEET_NAME_MAX_CHARS - char_count(suffix)) + suffix;
    }
    taken_.insert(fold_case(name));
    return name;
}

}  // namespace ostprof::report
