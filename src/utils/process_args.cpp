#include "utils/process_args.h"

namespace ostprof {

namespace {
std::vector<std::string>& storage() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void set_process_arguments(std::vector<std::string> args) { storage() = std::move(args); }
const std::vector<std::string>& process_arguments() { return storage(); }

}  // namespace ostprof
