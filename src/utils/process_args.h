// The reading back of a `collect` command line stored in a result file (its
// "command"), with collect's own parser, so that a result file gives the
// values its run used. A running collect has these values in its
// CollectContext and never reads its own words back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostprof {

// What a stored `collect` command line gave; absent values were not given.
struct StoredCollectCommand {
    std::optional<double> interval;
    std::optional<double> duration;
    bool pid = false;  // -p occurred with a value, whatever the value
    std::vector<std::string> workload;
};

// Reads `words` (the subcommand first) with the option table of `collect`
// and the parser's tolerant reading: never fails, skips what it cannot use
// (logged at debug level), and stops taking options at the first workload
// word as the run did.
StoredCollectCommand read_stored_collect_command(const std::vector<std::string>& words);

}  // namespace ostprof
