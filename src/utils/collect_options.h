// The option table of `collect`, in one place for the two readers of its
// command lines: the subcommand's parser, and the reader of the command
// lines that result files store (process_args.h), which reads them back
// with the same parser. The two options every subcommand has, -o and -l,
// are defined here with it and borrowed by the other subcommands.
#pragma once

#include "utils/argument_parser.h"

namespace ostprof {

inline constexpr const char* LOG_LEVEL_HELP =
    "Set the log level (0=DEBUG, 1=INFO, 2=WARNING, 3=ERROR), which defaults to 1(INFO).";

// -o/--output: the output directory.
void add_output_option(ArgumentParser& parser);
// -l/--log-level: 0 to 3, default 1.
void add_log_level_option(ArgumentParser& parser);

// Every option of `collect`, in the order of its help page: -o, -d, -i, -p,
// the workload, -c, -l. The workload's first word and -c's path are checked
// (and the program resolved) by a strict parse only.
void add_collect_options(ArgumentParser& parser);

}  // namespace ostprof
