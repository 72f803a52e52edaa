/*
 * Declares the subcommand that compares two results; it keeps no state, so everything a run needs
 * comes from the parsed arguments.
 */
#pragma once

#include "commands/command.h"

namespace ostprof::commands {

class DiffCommand : public Command {
public:
    std::string class_name() const override { return "DiffCommand"; }
    std::string description() const override { return "Create a compare command line task."; }
    void prepare_parser(ArgumentParser& parser) override;
    void run(const ParsedArgs& args, const ArgumentParser& parser) override;
};

}  // namespace ostprof::commands
