// The parse function shape shared by the one-line layouts: every stripped
// line is searched with one expression and each match becomes one record,
// built from the match's groups by the layout.
#pragma once

#include <algorithm>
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

// Builds the parse function of a one-line layout. `make(groups, record,
// arena)` fills `record` from the groups of a matching line (views into the
// line, or texts kept in `arena`) and says whether it was kept or skipped
// for an invalid time.
template <typename Make>
ParseFunction line_layout(std::string_view pattern, bool ignore_case, std::vector<std::string> headers, Make make) {
    auto regex = std::make_shared<LogRegex>(pattern, ignore_case);
    return [regex, headers = std::move(headers), make](std::string_view text) {
        LogRecords records;
        records.headers = headers;
        auto arena = std::make_shared<TextArena>();
        records.owners.push_back(arena);
        const size_t lines = count_lines(text);
        records.reserve(lines);
        std::vector<std::string_view> groups;
        for_each_stripped_line(text, [&](std::string_view line) {
            if (!regex->search(line, groups)) return;
            RecordDraft record;
            if (make(groups, record, *arena) == LineOutcome::Kept) {
                records.add(record);
            } else {
                ++records.skipped;
            }
        });
        // The room reserved for every line is given back when few matched.
        if (records.size() < lines / 2) records.shrink_to_fit();
        return records;
    };
}

}  // namespace ostprof::application
