/*
 * Declares the stability check subcommand, which carries the machine it is to examine from
 * construction until run hands that machine's root to the checker.
 */
#pragma once

#include "commands/command.h"
#include "utils/measured_machine.h"

namespace ostprof::commands {

class StabilityCheckCommand : public Command {
public:
    // Without an argument the command works on a default MeasuredMachine; a caller can pass
    // another one to redirect the check.
    explicit StabilityCheckCommand(MeasuredMachine machine = MeasuredMachine()) : machine_(std::move(machine)) {}
    std::string class_name() const override { return "StabilityCheckCommand"; }
    std::string description() const override { return "Create a environment stability check command line task."; }
    void prepare_parser(ArgumentParser& parser) override;
    void run(const ParsedArgs& args, const ArgumentParser& parser) override;

    // The option checks, in order; each failure is a ParamsCheckException.
    static void check_options(int64_t duration, int64_t interval);

private:
    MeasuredMachine machine_;
};

}  // namespace ostprof::commands
