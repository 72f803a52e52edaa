#include "commands/dispatcher.h"

#include "utils/exceptions.h"

namespace ostprof::commands {

int main(const std::vector<std::string>&, const std::string&) { return CommonError::FAIL; }

}  // namespace ostprof::commands
