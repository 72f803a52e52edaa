// The interface of every subcommand, and the options several share.
#pragma once

#include <optional>
#include <string>

#include "commands/argument_parser.h"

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

struct CommonCommand {
    static constexpr const char* LOG_LEVEL_HELP =
        "Set the log level (0=DEBUG, 1=INFO, 2=WARNING, 3=ERROR), which defaults to 1(INFO).";
    static void add_output_argument(ArgumentParser& parser);
    static void add_log_level_argument(ArgumentParser& parser);
};

}  // namespace ostprof::commands
