/*
 * Finds the two shared libraries, opens them and fills a table of function pointers that the rest
 * of the binding calls through. The current table is published in an atomic pointer, so api()
 * takes no lock once a pair is loaded; loading and the directory setting are serialized by
 * g_mutex. A new table is published after all its entry points have been found, so a failed load
 * leaves the previous one in use.
 */
#include "corvo/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "corvo/native_api.h"

namespace corvo {

namespace {

std::mutex g_mutex;
std::atomic<const NativeApi*> g_api{nullptr};
std::string g_loaded_pair;
std::string g_library_dir;  // guarded by g_mutex

// Every table ever loaded stays allocated, so a reference taken from an
// earlier load never dangles.
std::vector<std::unique_ptr<NativeApi>>& all_tables() {
    // Allocated with new and not deleted, so the tables also outlive static destruction and a
    // destructor that runs at program exit can still call through one.
    static auto* tables = new std::vector<std::unique_ptr<NativeApi>>();
    return *tables;
}

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink doesn't write a terminating zero, so the string is built from the returned length.
    // For "/opt/x/bin/tool" the result is "/opt/x/bin".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool file_exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string dl_error_text() {
    // dlerror clears its message when read, so it is called once per failure and the text is kept.
    const char* text = dlerror();
    return text != nullptr ? text : "unknown reason";
}

[[noreturn]] void raise_load_error(const std::string& path) {
    std::string reason = dl_error_text();
    throw NativeLibraryError("Failed to load " + path + ": " + reason, path, reason);
}

// Loads the pair; the caller holds g_mutex.
void load_locked(const std::string& varnel_path, const std::string& corvo_path) {
    // The newline keeps the two paths apart, so "a" with "bc" doesn't compare equal to "ab" with
    // "c".
    const std::string pair = varnel_path + "\n" + corvo_path;
    if (g_api.load() != nullptr && pair == g_loaded_pair) return;
    // Global visibility lets the second library resolve its symbols against this one, so this one
    // has to be opened first.
    void* varnel = dlopen(varnel_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (varnel == nullptr) raise_load_error(varnel_path);
    void* corvo = dlopen(corvo_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (corvo == nullptr) raise_load_error(corvo_path);
    auto api = std::make_unique<NativeApi>();
    std::string missing;
    std::string lacking_path;
// A missing symbol is noted, not raised at once, so one error can name them all. The reported path
// is that of the first symbol not found.
#define LOOKUP(handle, path, name)                                                   \
    api->name = reinterpret_cast<decltype(api->name)>(dlsym(handle, #name));         \
    if (api->name == nullptr) {                                                      \
        missing += std::string(missing.empty() ? "" : ", ") + #name;                 \
        if (lacking_path.empty()) lacking_path = path;                               \
    }
#define VARNEL_API_FN(name) LOOKUP(varnel, varnel_path, name)
#define CORVO_API_FN(name) LOOKUP(corvo, corvo_path, name)
#include "corvo/native_functions.inc"
#undef CORVO_API_FN
#undef VARNEL_API_FN
#undef LOOKUP
    if (!missing.empty()) {
        throw NativeLibraryError("The PMU libraries lack the entry points " + missing + " (" + lacking_path + ")",
                                 lacking_path, missing);
    }
    g_api.store(api.get());
    // Moving the unique_ptr doesn't move the table itself, so the address stored in g_api stays
    // valid.
    all_tables().push_back(std::move(api));
    g_loaded_pair = pair;
}

}  // namespace

#ifndef OSTPROF_LIBRARY_DIR_FROM_BIN
#error "OSTPROF_LIBRARY_DIR_FROM_BIN must be defined by the build"
#endif

std::string default_library_dir() {
    const std::string exe = executable_dir();
    // An installed program keeps the pair in a folder of its own.
    const std::string installed =
        std::filesystem::path(exe + "/" + OSTPROF_LIBRARY_DIR_FROM_BIN).lexically_normal().string();
    if (file_exists(installed + "/" + CORVO_LIBRARY_NAME)) return installed;
    // A build tree: <build>/bin and <build>/lib.
    const std::string lib = exe + "/../lib";
    if (file_exists(lib + "/" + CORVO_LIBRARY_NAME)) return lib;
    return exe;
}

void set_library_dir(const std::string& dir) {
    // Guards the string against api(), which reads it under the same lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_library_dir = dir;
}

void require_native_libraries(const std::string& varnel_path, const std::string& corvo_path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    load_locked(varnel_path, corvo_path);
}

bool load_native_libraries(const std::string& varnel_path, const std::string& corvo_path, std::string* error) {
    try {
        require_native_libraries(varnel_path, corvo_path);
        return true;
    } catch (const NativeLibraryError& e) {
        if (error != nullptr) *error = e.what();
        return false;
    }
}

bool native_libraries_loaded() { return g_api.load() != nullptr; }

const NativeApi* loaded_api() noexcept { return g_api.load(); }

const NativeApi& api() {
    if (const NativeApi* current = g_api.load()) return *current;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Another thread may have loaded the pair meanwhile.
    if (const NativeApi* current = g_api.load()) return *current;
    const std::string dir = g_library_dir.empty() ? default_library_dir() : g_library_dir;
    // Calls load_locked directly because the lock is already held; require_native_libraries would
    // lock the non-recursive g_mutex a second time.
    load_locked(dir + "/" + VARNEL_LIBRARY_NAME, dir + "/" + CORVO_LIBRARY_NAME);
    return *g_api.load();
}

}  // namespace corvo
