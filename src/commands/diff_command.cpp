/*
 * Compares two collected results. The parser demands exactly two input paths, and run checks the
 * paths before handing them to different::diff_reports, which does the comparison.
 */
#include "commands/diff_command.h"

#include "different/summary_comparator.h"
#include "utils/collect_options.h"
#include "utils/params_check.h"

namespace ostprof::commands {

void DiffCommand::prepare_parser(ArgumentParser& parser) {
    parser.add_option({"-i", "--input"}, "input")
        .set_nargs(2)
        .set_required()
        .set_unique()
        .set_help("Input two JSON file's paths. These files must be collected by running the collect command. \n"
                  "In the report, the first input file's data locates under the header 'Before', and the \n"
                  "second input file's data locates under the header 'After'. ");
    add_output_option(parser);
    add_log_level_option(parser);
}

void DiffCommand::run(const ParsedArgs& args, const ArgumentParser&) {
    const std::optional<std::string> output = check_directory(args.get_text("output"), "output");
    std::vector<std::string> inputs = args.get_list("input");
    // Each path is replaced by what check_input returns. The order given by the user is kept, as
    // it decides which file is shown as 'Before' and which as 'After'.
    for (auto& input : inputs) input = check_input(input);
    different::diff_reports(inputs, output);
}

}  // namespace ostprof::commands
