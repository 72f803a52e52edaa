#include "commands/collect_command.h"

#include <stdexcept>

#include "collects/parallel_collect_executor.h"
#include "utils/collect_options.h"
#include "utils/config.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/params_check.h"
#include "utils/workload.h"

namespace ostprof::commands {

void CollectCommand::prepare_parser(ArgumentParser& parser) { add_collect_options(parser); }

void CollectCommand::run(const ParsedArgs& args, const ArgumentParser&) {
    const std::vector<std::string> workload = args.get_list("workload");
    // The start event and the launch-success flag exist only with a workload.
    // Whatever happens below, leaving this scope stops the workload child.
    WorkloadStatus workload_status = workload.empty() ? WorkloadStatus() : WorkloadStatus::for_workload();
    const std::optional<int64_t> pid = check_relative_workload_and_pid(workload, args.get_int("pid"), workload_status);

    const int64_t duration = args.get_int("duration").value_or(CommandLineArgument::COLLECT_DURATION);
    const double interval = args.get_double("interval").value_or(CommandLineArgument::COLLECT_INTERVAL);
    check_duration_and_interval(duration, interval);
    const std::optional<std::string> output = check_directory(args.get_text("output"), "output");
    x86_cpu_check();
    run_collector(output, duration, interval, pid, args.get_text("config"), workload_status);
}

}  // namespace ostprof::commands
