/*
 * Fills an ArgumentParser with the options of the collect command. add_collect_options registers
 * them one after another and calls the two shared helpers for the first and the last entry, so the
 * order of the calls matters for the help page.
 */
#include "utils/collect_options.h"

#include "utils/define_constant.h"
#include "utils/params_check.h"

namespace ostprof {

void add_output_option(ArgumentParser& parser) {
    parser.add_option({"-o", "--output"}, "output").set_unique().set_help("Output the full path.");
}

void add_log_level_option(ArgumentParser& parser) {
    // The choices, the default and the text in LOG_LEVEL_HELP state the same range, so they have
    // to change together.
    parser.add_option({"-l", "--log-level"}, "log_level")
        .set_type(ValueType::Int)
        .set_choices({0, 1, 2, 3})
        .set_default(int64_t{1})
        .set_help(LOG_LEVEL_HELP);
}

void add_collect_options(ArgumentParser& parser) {
    add_output_option(parser);
    parser.add_option({"-d", "--duration"}, "duration")
        .set_type(ValueType::Int)
        .set_default(int64_t{CommandLineArgument::COLLECT_DURATION})
        .set_metavar("<sec>")
        .set_unique()
        .set_help("Duration in seconds for the task collect. The minimum value is 1, If not explicitly specified, "
                  "the task will collect data continuously. The user can use Ctrl+ \\ to cancel the task or Ctrl+ C "
                  "to stop the task collection and enter the analysis.");
    // The help text spells out the default as a number, while the value comes from
    // COLLECT_INTERVAL; a change to the constant needs a change to the text.
    parser.add_option({"-i", "--interval"}, "interval")
        .set_type(ValueType::Float)
        .set_default(CommandLineArgument::COLLECT_INTERVAL)
        .set_metavar("<sec>")
        .set_unique()
        .set_help("Interval in seconds for sampling. The minimum value is 1 and the default value is 1. The maximum "
                  "value cannot exceed the collection duration. It is advisable to set the interval to no more than "
                  "one-tenth of the total collection duration. The time for collecting hotspot data in each "
                  "subreport depends on the interval parameter.");
    // No default is registered here, unlike for the duration and the interval.
    parser.add_option({"-p", "--pid"}, "pid")
        .set_type(ValueType::Int)
        .set_unique()
        .set_help("Analyze existing process. When pid does not exist, the collection will stop halfway. When this "
                  "option is enabled, the hotspot collection can provide support for on-cpu/off-cpu check.");
    // The check is handed over as a function, not called here, as is the one of -c: building the
    // table touches neither the program nor the config file.
    parser.add_positional("workload")
        .set_check(resolve_workload_program)
        .set_help("Specify workload parameters: contains the application and application parameters.");
    parser.add_option({"-c", "--config"}, "config")
        .set_unique()
        .set_check(check_config_path)
        .set_help("Input the path of the config yaml file. The file format must be consistent with the sample.");
    add_log_level_option(parser);
}

}  // namespace ostprof
