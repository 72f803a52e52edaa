// Program entry: hands the arguments to the dispatcher and exits with its status.
#include <vector>
#include <string>

#include "commands/dispatcher.h"
#include "commands/simulated_machine.h"
#include "x86/collects/x86_metric_calculator.h"

int main(int argc, char** argv) {
    // Summaries of x86 results compute their derived metrics through the x86
    // metric calculator.
    ostprof::x86::install_x86_metric_calculator();
    // A testing aid, honoured only with the PMU library's test double.
    ostprof::commands::enter_simulated_machine_if_requested();
    std::vector<std::string> args(argv + 1, argv + argc);
    return ostprof::commands::main(args, argc > 0 ? argv[0] : "ostprof");
}
