// The command dispatcher: builds the parser, runs the chosen subcommand and
// turns its outcome into the process exit status.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "commands/argument_parser.h"
#include "commands/command.h"

namespace ostprof::commands {

inline constexpr const char* TOP_LEVEL_DESCRIPTION =
    "\n"
    "The performance analysis tool is a data collection and analyzer,\n"
    "which mainly includes data collection, data analysis, time line \n"
    "alignment, data comparison, and output result data for subsequent \n"
    "methodology modeling.\n";

// The subcommands in the order of the top-level help.
std::vector<std::unique_ptr<Command>> make_registry();

// Builds the top-level parser with one sub-parser per registry entry.
std::unique_ptr<ArgumentParser> get_argumemt_parser(const std::string& prog,
                                                    const std::vector<std::unique_ptr<Command>>& registry);

// Parses and runs; returns the exit status: 0 success (also an interrupt
// while saving), 1 failure, 2 command-line syntax error. Help and parse
// errors are written to `out` and `err`.
int main(const std::vector<std::string>& args, const std::string& argv0, std::ostream& out, std::ostream& err);
// The same with a given registry (tests run stand-in subcommands through it).
int dispatch(const std::vector<std::unique_ptr<Command>>& registry, const std::vector<std::string>& args,
             const std::string& argv0, std::ostream& out, std::ostream& err);
int main(const std::vector<std::string>& args, const std::string& argv0);

}  // namespace ostprof::commands
