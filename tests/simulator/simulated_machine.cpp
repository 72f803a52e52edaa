#include "commands/simulated_machine.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvo/loader.h"
#include "utils/machine_root.h"

namespace ostprof::commands {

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
};

}  // namespace

std::optional<std::string> enter_simulated_machine(const std::string& machine_dir, const std::string& double_path) {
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

    // Identify the double before the binding may use it: a library without
    // its script entry is not the double, whatever its file is called.
    LibraryHandle library{::dlopen(double_path.c_str(), RTLD_NOW | RTLD_LOCAL)};
    if (library.handle == nullptr) return "cannot load " + double_path;
    auto set_script = reinterpret_cast<int (*)(const char*)>(::dlsym(library.handle, DOUBLE_SCRIPT_ENTRY));
    if (set_script == nullptr) return double_path + " is not the PMU library test double";
    if (set_script(script.str().c_str()) != 0) return "the double refused " + (root / SIMULATED_PMU_SCRIPT).string();

    std::string error;
    if (!corvo::load_native_libraries(double_path, double_path, &error)) return error;
    set_simulated_machine_root(root.string());
    return std::nullopt;
}

void enter_simulated_machine_if_requested() {
    const char* value = std::getenv(SIMULATED_MACHINE_VARIABLE);
    if (value == nullptr || *value == '\0') return;
    const std::string double_path = corvo::default_library_dir() + "/" + PMU_DOUBLE_LIBRARY;
    if (auto why = enter_simulated_machine(value, double_path)) {
        // The logger starts with the subcommand; this comes before it.
        std::fprintf(stderr, "[WARNING] %s is ignored (%s); measuring this machine.\n", SIMULATED_MACHINE_VARIABLE,
                     why->c_str());
    }
}

}  // namespace ostprof::commands
