#include "corvo/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "corvo/native_api.h"
#include "utils/exceptions.h"
#include "utils/logger.h"

namespace corvo {

namespace {

std::mutex g_mutex;
// Tables are never freed: views of earlier arrays may still call through them.
std::atomic<const NativeApi*> g_api{nullptr};

std::string executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool file_exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

}  // namespace

std::string default_library_dir() {
    const std::string exe = executable_dir();
    const std::string lib = exe + "/../lib";
    if (file_exists(lib + "/" + CORVO_LIBRARY_NAME)) return lib;
    return exe;
}

bool load_native_libraries(const std::string& varnel_path, const std::string& corvo_path, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto set_error = [&](const std::string& text) {
        if (error != nullptr) *error = text;
        return false;
    };
    void* varnel = dlopen(varnel_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (varnel == nullptr) return set_error("Failed to load " + varnel_path + ": " + dlerror());
    void* corvo = dlopen(corvo_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (corvo == nullptr) return set_error("Failed to load " + corvo_path + ": " + dlerror());
    auto api = std::make_unique<NativeApi>();
    std::string missing;
#define LOOKUP(handle, name)                                                            \
    api->name = reinterpret_cast<decltype(api->name)>(dlsym(handle, #name));            \
    if (api->name == nullptr) missing += std::string(missing.empty() ? "" : ", ") + #name;
#define VARNEL_API_FN(name) LOOKUP(varnel, name)
#define CORVO_API_FN(name) LOOKUP(corvo, name)
#include "corvo/native_functions.inc"
#undef CORVO_API_FN
#undef VARNEL_API_FN
#undef LOOKUP
    if (!missing.empty()) return set_error("The PMU libraries lack the entry points " + missing);
    g_api.store(api.release());
    return true;
}

bool native_libraries_loaded() { return g_api.load() != nullptr; }

const NativeApi& api() {
    const NativeApi* current = g_api.load();
    if (current != nullptr) return *current;
    const std::string dir = default_library_dir();
    std::string error;
    if (!load_native_libraries(dir + "/" + VARNEL_LIBRARY_NAME, dir + "/" + CORVO_LIBRARY_NAME, &error)) {
        // Without the libraries no collector can work; the program ends here
        // rather than run on with missing entry points.
        ostprof::get_logger("corvo").error("{}", error);
        std::exit(ostprof::CommonError::FAIL);
    }
    return *g_api.load();
}

}  // namespace corvo
