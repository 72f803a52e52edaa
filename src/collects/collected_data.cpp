/*
 * Looks a table up by name; the first match wins, else null.
 */
#include "collects/collected_data.h"

namespace ostprof {

const Table* find_table(const TableSet& set, const std::string& name) {
    for (const auto& [n, t] : set) {
        if (n == name) return &t;
    }
    return nullptr;
}

}  // namespace ostprof
