// Program entry: hands the arguments to the dispatcher and exits with its status.
#include <vector>
#include <string>

#include "commands/dispatcher.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return ostprof::commands::main(args, argc > 0 ? argv[0] : "ostprof");
}
