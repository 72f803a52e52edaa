// The program's own command-line words (without the program name), recorded
// once by the dispatcher; the result file stores them as "command".
#pragma once

#include <string>
#include <vector>

namespace ostprof {

void set_process_arguments(std::vector<std::string> args);
const std::vector<std::string>& process_arguments();

}  // namespace ostprof
