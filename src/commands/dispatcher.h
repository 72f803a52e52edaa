// The command dispatcher: builds the parser, runs the chosen subcommand and
// turns its outcome into the process exit status.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/run_target.h"
#include "utils/argument_parser.h"

namespace ostprof::commands {

inline constexpr const char* TOP_LEVEL_DESCRIPTION =
    "\n"
    "The performance analysis tool is a data collection and analyzer,\n"
    "which mainly includes data collection, data analysis, time line \n"
    "alignment, data comparison, and output result data for subsequent \n"
    "methodology modeling.\n";

// The subcommands in the order of the top-level help; those that measure
// measure `target`.
std::vector<std::unique_ptr<Command>> make_registry(const RunTarget& target = RunTarget());

// Builds the top-level parser with one sub-parser per registry entry.
std::unique_ptr<ArgumentParser> get_argumemt_parser(const std::string& prog,
                                                    const std::vector<std::unique_ptr<Command>>& registry);

// The program's version, from the build.
const char* program_version();

// Where help pages, the version and parse errors go. Help pages carry bold
// escape codes only for a stream that is a terminal.
struct DispatchStreams {
    std::ostream& out;
    std::ostream& err;
    bool out_is_terminal = false;
    bool err_is_terminal = false;
};

// Parses and runs; returns the exit status: 0 success (also an interrupt
// while saving, help and --version), 1 failure, 2 command-line syntax error.
int main(const std::vector<std::string>& args, const std::string& argv0, const DispatchStreams& streams,
         const RunTarget& target = RunTarget());
// The same with a given registry (tests run stand-in subcommands through it).
int dispatch(const std::vector<std::unique_ptr<Command>>& registry, const std::vector<std::string>& args,
             const std::string& argv0, const DispatchStreams& streams);
// Standard output and error, each styled when it is a terminal.
int main(const std::vector<std::string>& args, const std::string& argv0, const RunTarget& target = RunTarget());

}  // namespace ostprof::commands
