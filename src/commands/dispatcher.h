// The command dispatcher: builds the parser, runs the chosen subcommand and
// turns its outcome into the process exit status.
#pragma once

#include <string>
#include <vector>

namespace ostprof::commands {

// Returns the exit status: 0 success, 1 failure, 2 command-line syntax error.
int main(const std::vector<std::string>& args, const std::string& argv0);

}  // namespace ostprof::commands
