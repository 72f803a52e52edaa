// The interface of every subcommand, and the subcommand name of its class.
#pragma once

#include <optional>
#include <string>

#include "utils/argument_parser.h"

namespace ostprof::commands {

class Command {
public:
    virtual ~Command() = default;
    // The class name the subcommand name is derived from ("CollectCommand").
    virtual std::string class_name() const = 0;
    // One-line description: the subcommand's help and DESCRIPTION.
    virtual std::string description() const = 0;
    // Text appended to the usage synopsis, if any.
    virtual std::optional<std::string> usage() const { return std::nullopt; }
    virtual void prepare_parser(ArgumentParser& parser) = 0;
    // Runs the subcommand; failures leave as the typed errors the dispatcher
    // maps to exit statuses.
    virtual void run(const ParsedArgs& args, const ArgumentParser& parser) = 0;
};

// The subcommand name of a Command class: "StabilityCheckCommand" ->
// "stability-check".
std::string camel_to_kebab(const std::string& class_name);

}  // namespace ostprof::commands
