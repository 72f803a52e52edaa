#include "commands/diff_command.h"

#include <stdexcept>

namespace ostprof::commands {

void DiffCommand::prepare_parser(ArgumentParser& parser) {
    parser.add_option({"-i", "--input"}, "input")
        .set_nargs(2)
        .set_required()
        .set_unique()
        .set_help("Input two JSON file's paths. These files must be collected by running the collect command. \n"
                  "In the report, the first input file's data locates under the header 'Before', and the \n"
                  "second input file's data locates under the header 'After'. ");
    CommonCommand::add_output_argument(parser);
    CommonCommand::add_log_level_argument(parser);
}

void DiffCommand::run(const ParsedArgs&, const ArgumentParser&) {
    throw std::runtime_error("The diff subcommand is not available in this build yet.");
}

}  // namespace ostprof::commands
