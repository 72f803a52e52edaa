/*
 * Asks the measured machine for its processor type, lscpu text, hyper-threading state and CPU
 * count, and puts them into one SystemArchitecture. The lscpu text is cut into lines, and the
 * value of the first matching model line and vendor line is kept. Only the lscpu step is guarded:
 * its failure leaves both texts at N/A, while an exception from another query reaches the caller.
 */
#include "collects/machine_facts.h"

#include <unistd.h>

#include <optional>

#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/signal_handle.h"

namespace ostprof {

namespace {

const Logger& machine_facts_logger() { return get_logger("collects.data_saver"); }

// "Model name:  X" -> "X": the text between the first and second colon,
// with blanks removed.
std::string lscpu_value(const std::string& line) {
    size_t first = line.find(':');
    if (first == std::string::npos) return {};
    // A second colon ends the value: "Model name:  Ab 12: x" gives "Ab12". Without one the rest of
    // the line is taken.
    size_t second = line.find(':', first + 1);
    std::string value = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string out;
    for (char c : value) {
        if (c != ' ') out += c;
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

LscpuFacts parse_lscpu(const std::string& output) {
    std::optional<std::string> model, vendor;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t nl = output.find('\n', pos);
        std::string line = output.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? output.size() : nl + 1;
        // An optional that holds an empty string still counts as found, so a matching line with a
        // blank value keeps later lines from filling it.
        if (!model && (starts_with(line, "BIOS Model name:") || starts_with(line, "Model name:"))) {
            model = lscpu_value(line);
        }
        if (!vendor && (starts_with(line, "Vendor ID:") || starts_with(line, "BIOS Vendor ID:"))) {
            vendor = lscpu_value(line);
        }
    }
    return {model.value_or(""), vendor.value_or("")};
}

SystemArchitecture running_system_architecture(const MeasuredMachine& machine) {
    using DN = DataNameConstants;
    SystemArchitecture arch;
    arch.cpu_type = CPUModel::cpu_type_to_string(machine.cpu_model().get_cpu_type());
    std::string model_name = DN::NA;
    std::string vendor_id = DN::NA;
    try {
        std::string output = machine.lscpu();
        throw_if_save_interrupted();
        LscpuFacts facts = parse_lscpu(output);
        model_name = std::move(facts.model_name);
        vendor_id = std::move(facts.vendor_id);
    } catch (const DataSavingError&) {
        // Handlers are tried in order, so this one has to precede the general one, which would
        // turn a DataSavingError derived from std::exception into a warning.
        throw;
    } catch (const std::exception& e) {
        machine_facts_logger().warning("Error getting Model Name: {}", e.what());
        machine_facts_logger().warning("Error getting Vendor ID: {}", e.what());
    }
    arch.model_name = model_name;
    arch.vendor_id = vendor_id;
    arch.hyper_thread = machine.cpu_model().is_hyperthreading_enabled();
    arch.cpu_num = static_cast<int64_t>(machine.online_cpus());
    if (machine.is_simulated()) arch.simulated_machine = machine.simulated_name();
    return arch;
}

}  // namespace ostprof
