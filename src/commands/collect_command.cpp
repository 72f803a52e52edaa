#include "commands/collect_command.h"

#include <stdexcept>

#include "utils/config.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/params_check.h"
#include "utils/workload.h"

namespace ostprof::commands {

void CollectCommand::prepare_parser(ArgumentParser& parser) {
    CommonCommand::add_output_argument(parser);
    parser.add_option({"-d", "--duration"}, "duration")
        .set_type(ValueType::Int)
        .set_default(int64_t{CommandLineArgument::COLLECT_DURATION})
        .set_metavar("<sec>")
        .set_unique()
        .set_help("Duration in seconds for the task collect. The minimum value is 1, If not explicitly specified, "
                  "the task will collect data continuously. The user can use Ctrl+ \\ to cancel the task or Ctrl+ C "
                  "to stop the task collection and enter the analysis.");
    parser.add_option({"-i", "--interval"}, "interval")
        .set_type(ValueType::Float)
        .set_default(CommandLineArgument::COLLECT_INTERVAL)
        .set_metavar("<sec>")
        .set_unique()
        .set_help("Interval in seconds for sampling. The minimum value is 1 and the default value is 1. The maximum "
                  "value cannot exceed the collection duration. It is advisable to set the interval to no more than "
                  "one-tenth of the total collection duration. The time for collecting hotspot data in each "
                  "subreport depends on the interval parameter.");
    parser.add_option({"-p", "--pid"}, "pid")
        .set_type(ValueType::Int)
        .set_unique()
        .set_help("Analyze existing process. When pid does not exist, the collection will stop halfway. When this "
                  "option is enabled, the hotspot collection can provide support for on-cpu/off-cpu check.");
    parser.add_positional("workload")
        .set_check(resolve_workload_program)
        .set_help("Specify workload parameters: contains the application and application parameters.");
    parser.add_option({"-c", "--config"}, "config")
        .set_unique()
        .set_check(ostprof::check_config_path)
        .set_help("Input the path of the config yaml file. The file format must be consistent with the sample.");
    CommonCommand::add_log_level_argument(parser);
}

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

    // Until the collection scheduler exists: read the configuration, run the
    // workload to its end (or the duration, or Ctrl+C) and stop it.
    const CollectConfig config = ConfigParser(args.get_text("config")).parse();
    if (workload_status.has_workload()) {
        workload_status.release();
        wait_for_workload(*pid, static_cast<double>(duration));
        if (!workload_status.launch_succeeded()) {
            throw CollectError("Failed to launch the application, exiting data collection");
        }
        workload_status.stop();
    }
    (void)output;
    throw std::runtime_error("The collect subcommand is not available in this build yet.");
}

}  // namespace ostprof::commands
