// The bash completion of ostprof, written from the parser the program
// builds: the subcommands, every option of each, and the values options
// take (choice lists such as -l, the --parse types, directories for -o and
// the --parse directory, result files for -i of report and diff, YAML files
// for collect -c, process ids for -p), and for collect the workload's
// program and its arguments. The script needs nothing but bash itself.
#pragma once

#include <string>
#include <vector>

#include "utils/argument_parser.h"

namespace ostprof::manual {

// What bash offers for one value of an option.
enum class ValueKind {
    None,         // free text or a number: nothing to offer
    Words,        // one of a fixed list
    Directory,
    ResultFile,   // a result file of collect (*.json), or a directory on the way to one
    ConfigFile,   // a YAML file, or a directory on the way to one
    File,
    ProcessId,
};

struct ValueCompletion {
    ValueKind kind = ValueKind::None;
    std::vector<std::string> words;  // for Words
};

// How value `index` of option `a` is completed. Options
// with a choice list offer their choices; the others are known by their
// destination (output, input, config, parse, pid); any other value (a
// number, a UTC offset) offers nothing.
ValueCompletion value_completion(const Argument& a, size_t index);

// The script for the top-level parser `top`: defines _ostprof and registers
// it for the program's name.
std::string bash_completion(const ArgumentParser& top);

}  // namespace ostprof::manual
