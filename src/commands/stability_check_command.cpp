/*
 * Declares the options of the environment stability check, validates them and starts
 * run_envchecker. The numeric limits are enforced in check_options, which run calls before it
 * looks at the output directory or starts the check.
 */
#include "commands/stability_check_command.h"

#include "stability_check/stability_check.h"
#include "utils/exceptions.h"
#include "utils/collect_options.h"
#include "utils/params_check.h"

namespace ostprof::commands {

void StabilityCheckCommand::prepare_parser(ArgumentParser& parser) {
    parser.add_option({"-d", "--duration"}, "duration")
        .set_type(ValueType::Int)
        .set_default(int64_t{30})
        .set_metavar("<sec>")
        .set_unique()
        .set_help("Duration in seconds for the task collect. The minimum value is 10s. The maximum value is 120s. \n"
                  "The default value is 30s. The user can use Ctrl+ \\ to cancel the task or Ctrl+ C to stop the "
                  "task.");
    parser.add_option({"-i", "--interval"}, "interval")
        .set_type(ValueType::Int)
        .set_default(int64_t{1})
        .set_metavar("<sec>")
        .set_unique()
        .set_help("Interval in seconds for sampling. The minimum value is 1s, and the default value is 1s. \n"
                  "The maximum value cannot be greater than the duration divided by 10");
    add_output_option(parser);
    add_log_level_option(parser);
}

// Both duration limits are inclusive: 10 and 120 pass, 9 and 121 throw. The first failing test
// decides which error the user sees.
void StabilityCheckCommand::check_options(int64_t duration, int64_t interval) {
    if (duration < 10 || duration > 120) {
        throw ParamsCheckException(ParamsCheckErrorInfo::DURATION_ERROR,
                                   "Duration must be not smaller than 10 and not greater than 120.");
    }
    // Zero is refused as well as negative values, so sampling has a real step.
    if (interval <= 0) {
        throw ParamsCheckException(ParamsCheckErrorInfo::DURATION_ERROR, "Interval must be a positive integer.");
    }
    if (duration < interval) {
        throw ParamsCheckException(ParamsCheckErrorInfo::DURATION_INTERVAL_ERROR,
                                   "Duration should be greater than interval.");
    }
}

void StabilityCheckCommand::run(const ParsedArgs& args, const ArgumentParser&) {
    // The fallbacks repeat the defaults set in prepare_parser; change them together.
    const int64_t duration = args.get_int("duration").value_or(30);
    const int64_t interval = args.get_int("interval").value_or(1);
    check_options(duration, interval);
    const std::optional<std::string> output = check_output_directory(args.get_text("output"));
    // The casts to int lose nothing, because check_options has limited the duration to 120 and the
    // interval to between 1 and the duration.
    stability_check::run_envchecker(static_cast<int>(duration), static_cast<int>(interval), output, machine_.root());
}

}  // namespace ostprof::commands
