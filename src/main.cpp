// Program entry: hands the arguments to the dispatcher and exits with its status.
#include <vector>
#include <string>

#include "commands/dispatcher.h"
#include "commands/simulated_machine.h"

int main(int argc, char** argv) {
    // A testing aid, honoured only with the PMU library's test double.
    ostprof::commands::enter_simulated_machine_if_requested();
    std::vector<std::string> args(argv + 1, argv + argc);
    return ostprof::commands::main(args, argc > 0 ? argv[0] : "ostprof");
}
