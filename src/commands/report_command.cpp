/*
 * Declares the options of the report subcommand and turns their parsed values into one call of
 * report_display. The two methods are tied together by the names given as the second argument of
 * add_option, such as "log_utc_offset": run reads the values back under those names, so a rename
 * has to be made in both. run checks the output directory, the input file and the --parse
 * directory first, so that bad arguments are met before the report work begins.
 */
#include "commands/report_command.h"


#include <stdexcept>

#include <fmt/format.h>

#include "application/time_key.h"
#include "report/application_kinds.h"
#include "report/report_generate.h"
#include "utils/exceptions.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/collect_options.h"
#include "utils/params_check.h"

namespace ostprof::commands {

void ReportCommand::prepare_parser(ArgumentParser& parser) {
    parser.add_option({"-i", "--input"}, "input")
        .set_required()
        .set_unique()
        .set_help("Input the full path of the JSON file. This file must be collected by running the collect command.");
    add_output_option(parser);
    // The two words keep the order of the metavars, and run relies on it: the first is the report
    // type, the second the log directory.
    parser.add_option({"--parse"}, "parse")
        .set_nargs(2)
        .set_metavars({"TYPE", "LOG_DIRECTORY"})
        .set_unique()
        .set_words(report::application_kind_words())
        .set_help("Input the report type and directory. The following report types are supported:\n" +
                  report::application_kinds_help("    "));
    parser.add_option({"--log-utc-offset"}, "log_utc_offset")
        .set_metavar("±HH:MM")
        .set_unique()
        .set_check([](const std::string& text) {
            // The check accepts or refuses the text without converting it; run parses the text a
            // second time to get the number.
            if (!application::parse_utc_offset(text)) {
                throw std::invalid_argument(
                    fmt::format("invalid offset '{}': write the offset from UTC as +HH:MM or -HH:MM", text));
            }
            return text;
        })
        .set_help("The UTC offset of the clock times written in the --parse logs, for example +00:00 for logs of a "
                  "machine that runs on UTC. Defaults to +08:00. Write a negative offset as "
                  "--log-utc-offset=-05:00. MySQL times that carry their own zone keep it.");
    parser.add_option({"-c", "--cpu"}, "cpu")
        .set_flag(true)
        .set_default(false)
        .set_unique()
        .set_help("Save the time sequence data of each CPU to the Excel file. \n"
                  "If the input JSON file is collected using the -p option, this option is invalid.");
    parser.add_option({"--flamegraph"}, "flamegraph")
        .set_flag(true)
        .set_default(false)
        .set_unique()
        .set_help("Also write the hotspot samples as an interactive flame graph ({time}_flamegraph.svg) and as "
                  "folded stacks ({time}_hotspot.folded) next to the Excel file. Nothing is written when the JSON "
                  "file has no hotspot data.");
    add_log_level_option(parser);
}

void ReportCommand::run(const ParsedArgs& args, const ArgumentParser&) {
    const std::optional<std::string> output = check_directory(args.get_text("output"), "output");
    const std::string input = check_input(args.get_text("input").value_or(""));
    std::optional<std::pair<std::string, std::string>> parse;
    // Anything but two words, as when --parse is not given, leaves parse empty, and the
    // application logs are then skipped.
    if (std::vector<std::string> words = args.get_list("parse"); words.size() == 2) parse = {{words[0], words[1]}};
    check_app_directory(parse);
    std::optional<report::ApplicationArgs> application_args;
    if (parse) {
        application_args = report::parse_app_directory(parse->first, parse->second);
        // An absent result and an empty file list both end the command, so report_display receives
        // either no application arguments or ones with at least one file.
        if (!application_args || application_args->files.empty()) {
            // Only subdirectories, none holding a file: nothing to analyse.
            throw ParamsCheckException(
                ParamsCheckErrorInfo::DIRECTORY_ERROR,
                fmt::format("The {} directory {} holds no files to analyse.", parse->first, parse->second));
        }
    }
    int log_utc_offset = application::DEFAULT_LOG_UTC_OFFSET_SECONDS;
    if (auto text = args.get_text("log_utc_offset")) {
        // Text that does not parse would leave the default in place, but the option's own check
        // has already refused such text.
        if (auto seconds = application::parse_utc_offset(*text)) log_utc_offset = *seconds;
    }
    report::report_display(input, output, args.get_flag("cpu"), application_args, args.get_flag("flamegraph"),
                           log_utc_offset);
}

}  // namespace ostprof::commands
