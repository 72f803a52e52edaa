/*
 * Declares the report subcommand; the class adds no fields to Command, so run works from the
 * parsed arguments alone.
 */
#pragma once

#include "commands/command.h"

namespace ostprof::commands {

class ReportCommand : public Command {
public:
    std::string class_name() const override { return "ReportCommand"; }
    std::string description() const override { return "Create a report command line task."; }
    void prepare_parser(ArgumentParser& parser) override;
    void run(const ParsedArgs& args, const ArgumentParser& parser) override;
};

}  // namespace ostprof::commands
