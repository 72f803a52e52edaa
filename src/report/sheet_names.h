// Worksheet names of the report workbook. A name is cleaned of the
// characters a sheet name cannot hold and cut to the 31 characters a sheet
// name may have; names that end up equal within one workbook (device names
// that agree in their first 31 characters, or differ only in letter case,
// which the spreadsheet does not tell apart) are told apart by a " (2)",
// " (3)", ... suffix in the order the sheets are added, the first keeping the
// plain name, so the same data always gives the same names.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace ostprof::report {

// Characters a sheet name may have at most.
inline constexpr size_t SHEET_NAME_MAX_CHARS = 31;

// `name` without "[", "]", ":", "*", "?", "/" and "\", cut to its first 31
// characters (UTF-8 characters, not bytes). Apostrophes at either end, which
// a sheet name cannot begin or end with, are dropped as well; the result
// may be empty.
std::string clean_sheet_name(std::string_view name);

// Hands out the names of one workbook's sheets.
class SheetNames {
public:
    // The cleaned `wanted` name, or, when a sheet of that name exists
    // already, the first free "{name} ({n})" for n = 2, 3, ..., the name cut
    // so that the whole still fits 31 characters. A name that cleans to
    // nothing is called "Sheet". The name returned is taken.
    std::string take(std::string_view wanted);

    bool taken(std::string_view name) const;

private:
    // Names in the case-insensitive form under which they collide.
    std::set<std::string> taken_;
};

}  // namespace ostprof::report
