#pragma once

#include "commands/command.h"

namespace ostprof::commands {

class CollectCommand : public Command {
public:
    std::string class_name() const override { return "CollectCommand"; }
    std::string description() const override { return "Create a collection command line task."; }
    std::optional<std::string> usage() const override {
        return "Using config.yaml can carry out detailed parameter configuration. Refer to the comments in "
               "config.yaml for details.";
    }
    void prepare_parser(ArgumentParser& parser) override;
    void run(const ParsedArgs& args, const ArgumentParser& parser) override;
};

}  // namespace ostprof::commands
