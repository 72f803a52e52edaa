#pragma once

#include <optional>
#include <string>

#include "collects/collect_context.h"
#include "commands/command.h"
#include "commands/run_target.h"

namespace ostprof {
class WorkloadStatus;
}

namespace ostprof::commands {

// The whole `collect` run after its options are checked, as a list of
// phases each timed at debug level: read the configuration into `context`,
// open the collectors, collect, parse, save. The guards and the PMU
// sessions are released on every path out.
void run_collector(CollectContext& context, const std::optional<std::string>& config_path,
                   WorkloadStatus& workload_status);

class CollectCommand : public Command {
public:
    explicit CollectCommand(RunTarget target = RunTarget()) : target_(std::move(target)) {}
    std::string class_name() const override { return "CollectCommand"; }
    std::string description() const override { return "Create a collection command line task."; }
    std::optional<std::string> usage() const override {
        return "Using config.yaml can carry out detailed parameter configuration. Refer to the comments in "
               "config.yaml for details.";
    }
    void prepare_parser(ArgumentParser& parser) override;
    void run(const ParsedArgs& args, const ArgumentParser& parser) override;

private:
    RunTarget target_;
};

}  // namespace ostprof::commands
