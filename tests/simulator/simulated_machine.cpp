#include "simulator/simulated_machine.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostprof::simulator {

namespace fs = std::filesystem;

namespace {

// Entry point that only the test double exports.
constexpr const char* DOUBLE_SCRIPT_ENTRY = "FakeCorvoSetScript";

// A dlopen handle released on every path that does not keep it.
struct LibraryHandle {
    void* handle = nullptr;
    ~LibraryHandle() {
        if (handle != nullptr) ::dlclose(handle);
    }
    // The library stays loaded for the rest of the process.
    void keep() { handle = nullptr; }
};

}  // namespace

std::optional<std::string> enter_simulated_machine(const std::string& machine_dir, const std::string& double_path,
                                                   commands::RunTarget& target) {
    std::error_code ec;
    const fs::path root = fs::absolute(machine_dir, ec);
    if (ec || !fs::is_directory(root, ec)) return "no machine directory " + machine_dir;
    for (const char* file : {SIMULATED_PMU_SCRIPT, SimulatedMachineFiles::LSCPU}) {
        if (!fs::is_regular_file(root / file, ec)) return "the machine directory has no " + std::string(file);
    }
    if (!fs::is_regular_file(double_path, ec)) return "the PMU library test double is not at " + double_path;

    std::ifstream in(root / SIMULATED_PMU_SCRIPT);
    std::stringstream script;
    script << in.rdbuf();
    if (!in) return "cannot read " + (root / SIMULATED_PMU_SCRIPT).string();

    // Identify the double before the run may call it: a library without its
    // script entry is not the double, whatever its file is called. It stays
    // loaded with its script; the run's first PMU collector binds to it.
    LibraryHandle library{::dlopen(double_path.c_str(), RTLD_NOW | RTLD_LOCAL)};
    if (library.handle == nullptr) return "cannot load " + double_path;
    auto set_script = reinterpret_cast<int (*)(const char*)>(::dlsym(library.handle, DOUBLE_SCRIPT_ENTRY));
    if (set_script == nullptr) return double_path + " is not the PMU library test double";
    if (set_script(script.str().c_str()) != 0) return "the double refused " + (root / SIMULATED_PMU_SCRIPT).string();
    library.keep();

    const fs::path normal = root.lexically_normal();
    const std::string name = (normal.has_filename() ? normal : normal.parent_path()).filename().string();
    target.machine = MeasuredMachine::simulated(root.string(), name);
    target.pmu_libraries = PmuLibraries{double_path, double_path};
    return std::nullopt;
}

}  // namespace ostprof::simulator
