/*
 * Parses a stored command line with an option table built once and kept, then copies interval and
 * duration over only when given, so a parser default cannot pass for a recorded value.
 */
#include "utils/process_args.h"

#include "utils/argument_parser.h"
#include "utils/collect_options.h"
#include "utils/logger.h"

namespace ostprof {

StoredCollectCommand read_stored_collect_command(const std::vector<std::string>& words) {
    static const ArgumentParser parser = [] {
        ArgumentParser p("collect", "");
        add_collect_options(p);
        return p;
    }();
    // Word 0 is the subcommand, so reading starts at 1, or at 0 when there are no words.
    const ParsedArgs parsed = parser.read_tolerantly(words, words.empty() ? 0 : 1);
    for (const auto& problem : parsed.problems) {
        get_logger("utils.process_args").debug("Stored command line: {}", problem);
    }
    StoredCollectCommand out;
    if (parsed.was_given("interval")) out.interval = parsed.get_double("interval");
    if (parsed.was_given("duration")) out.duration = parsed.get_double("duration");
    out.pid = parsed.was_given("pid");
    out.workload = parsed.get_list("workload");
    return out;
}

}  // namespace ostprof
