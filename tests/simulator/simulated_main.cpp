// The test suite's simulator: the program's subcommands on a simulated
// machine (see simulated_machine.h). scripts/simulate runs it as
//
//   ostprof-simulated MACHINE_DIR [ostprof arguments...]
//
// with the PMU library's test double taken from the build tree's library
// folder. A machine that cannot be entered ends the run with status 2 and
// the reason: a simulator never measures the machine it runs on.
#include <cstdio>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "corvo/loader.h"
#include "simulator/simulated_machine.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ostprof-simulated MACHINE_DIR [ostprof arguments...]\n");
        return 2;
    }
    const std::string double_path = corvo::default_library_dir() + "/" + ostprof::simulator::PMU_DOUBLE_LIBRARY;
    ostprof::commands::RunTarget target;
    if (auto why = ostprof::simulator::enter_simulated_machine(argv[1], double_path, target)) {
        std::fprintf(stderr, "ostprof-simulated: cannot enter the simulated machine: %s\n", why->c_str());
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return ostprof::commands::main(args, "ostprof", target);
}
