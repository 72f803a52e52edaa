#include "commands/command.h"

namespace ostprof::commands {

void CommonCommand::add_output_argument(ArgumentParser& parser) {
    parser.add_option({"-o", "--output"}, "output").set_unique().set_help("Output the full path.");
}

void CommonCommand::add_log_level_argument(ArgumentParser& parser) {
    parser.add_option({"-l", "--log-level"}, "log_level")
        .set_type(ValueType::Int)
        .set_choices({0, 1, 2, 3})
        .set_default(int64_t{1})
        .set_help(LOG_LEVEL_HELP);
}

}  // namespace ostprof::commands
