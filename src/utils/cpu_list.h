// Kernel CPU lists, as sysfs writes them ("0-63,96-127").
#pragma once

#include <string_view>
#include <vector>

namespace ostprof {

// The CPU numbers of a list, ascending as written; empty when the list is
// empty or malformed (a range running backwards, a number that is not one,
// or a CPU beyond 2^20). Blanks around the list are ignored.
std::vector<int> parse_cpu_list(std::string_view text);

}  // namespace ostprof
