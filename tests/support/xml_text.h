// Test helpers: the little XML reading the xlsx readers need, on the parts
// of a workbook as plain text (no nesting of same-named elements).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostprof::testing {

// `text` with the five predefined entities replaced by their characters.
std::string unescape_xml(const std::string& text);

// The unescaped value of attribute `name` in an opening tag.
std::optional<std::string> attribute(const std::string& tag, const std::string& name);

// Every element `name` of `xml` as (opening tag, content); the content is
// empty for a self-closing element. Plain searching: the texts in a sheet
// can be far longer than a regular expression can walk.
std::vector<std::pair<std::string, std::string>> elements(const std::string& xml, const std::string& name);

}  // namespace ostprof::testing
