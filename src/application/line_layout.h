// The parse function shape shared by the one-line layouts: every stripped
// line is searched with one expression and each match becomes one record,
// built from the match's groups by the layout.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/application_info.h"
#include "application/log_regex.h"

namespace ostprof::application {

// What a layout made of one matched line.
enum class LineOutcome { Kept, Skipped };

// Builds the parse function of a one-line layout. `make(groups, row)`
// fills `row` (time key first) from the groups of a matching line and says
// whether it was kept or skipped for an invalid time.
template <typename Make>
ParseFunction line_layout(std::string_view pattern, bool ignore_case, std::vector<std::string> headers, Make make) {
    auto regex = std::make_shared<LogRegex>(pattern, ignore_case);
    return [regex, headers = std::move(headers), make](std::string_view text) {
        LogRecords records;
        records.headers = headers;
        std::vector<std::string_view> groups;
        for_each_stripped_line(text, [&](std::string_view line) {
            if (!regex->search(line, groups)) return;
            TextRow row;
            row.reserve(headers.size());
            if (make(groups, row) == LineOutcome::Kept) {
                records.rows.push_back(std::move(row));
            } else {
                ++records.skipped;
            }
        });
        return records;
    };
}

}  // namespace ostprof::application
