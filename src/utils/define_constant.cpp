/*
 * Answers two lookups over the constants of the header: the note for a table name and the event
 * for a processor type number. Neither keeps state, and both report an absent entry as nullopt.
 */
#include "utils/define_constant.h"

namespace ostprof {

// The match is exact, so "PA" has a note while "PA Summary" has none.
std::optional<std::string> DataNameConstants::get_description(const std::string& table_name) {
    auto note = [](std::initializer_list<const char*> lines) {
        std::string text = "Note:\n";
        for (const char* line : lines) {
            text += "    ";
            text += line;
            text += '\n';
        }
        return text;
    };
    if (table_name == PA) {
        return note({"PA (Protocol Adapter) can be used to collect CPU-CPU and CPU-GPU bandwidth.",
                     "For more detailed descriptions, please refer to the README.md."});
    }
    if (table_name == PCIE) {
        return note({"The bandwidth on the PCIe device side differ from the commonly understood bandwidth.",
                     "For more detailed descriptions, please refer to the README.md."});
    }
    if (table_name == TOP_TEN_DIFF_TABLE_NAME) {
        return note({"At most 20 Top diffs are listed, please check the generated xlsx file for the rest of report."});
    }
    return std::nullopt;
}

// Type 3 in FETCH_BUBBLE gives "r1f21"; type 8 has no key there and gives nullopt.
std::optional<std::string> CollectEvents::for_model(const ModelEvents& events, int cpu_type_number) {
    auto it = events.find(cpu_type_number);
    if (it == events.end()) return std::nullopt;
    return it->second;
}

}  // namespace ostprof
