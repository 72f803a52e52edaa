// Exported C interface of the symbol library and the per-thread last error
// and warning shared with the PMU library.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "libcorvo/pcerrc.h"
#include "libcorvo/symbol.h"
#include "symbols.h"

#define VARNEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct LastState {
    int error = SUCCESS;
    std::string error_text = "success";
    int warn = SUCCESS;
    std::string warn_text = "success";
};

LastState& last_state() {
    thread_local LastState state;
    return state;
}

void set_error(int number, const std::string& text) {
    last_state().error = number;
    last_state().error_text = text;
}

void set_ok() { set_error(SUCCESS, "success"); }

struct Resolver {
    std::mutex mutex;
    std::unique_ptr<varnel::KernelSymbols> kernel;
    struct Entry {
        std::unique_ptr<varnel::ProcessSymbols> symbols;
        bool dwarf = false;
    };
    std::unordered_map<int, Entry> processes;
};

Resolver& resolver() {
    static Resolver* r = new Resolver();  // outlives every caller at exit
    return *r;
}

int record_module(int pid, bool dwarf) {
    if (pid < 0) {
        set_error(LIBVARNEL_ERR_PARAM_PID_INVALID, "invalid pid " + std::to_string(pid));
        return LIBVARNEL_ERR_PARAM_PID_INVALID;
    }
    std::vector<varnel::ModuleMap> maps;
    if (!varnel::read_process_maps("/", pid, maps)) {
        set_error(LIBVARNEL_ERR_NOT_FIND_PID, "cannot read the module map of process " + std::to_string(pid));
        return LIBVARNEL_ERR_NOT_FIND_PID;
    }
    auto& r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& entry = r.processes[pid];
    if (!entry.symbols) {
        entry.symbols = std::make_unique<varnel::ProcessSymbols>(pid, std::move(maps));
    } else {
        for (const auto& m : maps) entry.symbols->add_map(m);
    }
    entry.dwarf = entry.dwarf || dwarf;
    set_ok();
    return SUCCESS;
}

}  // namespace

VARNEL_EXPORT int Perrorno(void) { return last_state().error; }
VARNEL_EXPORT const char* Perror(void) { return last_state().error_text.c_str(); }
VARNEL_EXPORT int GetWarn(void) { return last_state().warn; }
VARNEL_EXPORT const char* GetWarnMsg(void) { return last_state().warn_text.c_str(); }

VARNEL_EXPORT void VarnelSetLastError(int errorNumber, const char* message) {
    set_error(errorNumber, message != nullptr ? message : "");
}

VARNEL_EXPORT void VarnelSetLastWarn(int warnNumber, const char* message) {
    last_state().warn = warnNumber;
    last_state().warn_text = message != nullptr ? message : "";
}

VARNEL_EXPORT int SymResolverRecordKernel(void) {
    auto& r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.kernel) r.kernel = std::make_unique<varnel::KernelSymbols>("/");
    if (!r.kernel->load()) {
        set_error(LIBVARNEL_ERR_KALLSYMS_INVALID, "cannot read kernel symbols from /proc/kallsyms");
        return LIBVARNEL_ERR_KALLSYMS_INVALID;
    }
    set_ok();
    return SUCCESS;
}

VARNEL_EXPORT int SymResolverRecordModule(int pid) { return record_module(pid, true); }

VARNEL_EXPORT int SymResolverRecordModuleNoDwarf(int pid) { return record_module(pid, false); }

VARNEL_EXPORT struct Stack* StackToHash(int pid, unsigned long* stack, int nr) {
    if (stack == nullptr || nr <= 0) {
        set_error(LIBVARNEL_ERR_MAP_ADDR_MODULE_FAILED, "empty address list");
        return nullptr;
    }
    auto& r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.processes.find(pid);
    if (it == r.processes.end()) {
        set_error(LIBVARNEL_ERR_NOT_FIND_PID, "modules of process " + std::to_string(pid) + " are not recorded");
        return nullptr;
    }
    std::vector<uint64_t> addrs(stack, stack + nr);
    Stack* s = it->second.symbols->stack_for(addrs.data(), nr, it->second.dwarf, r.kernel.get());
    set_ok();
    return s;
}

VARNEL_EXPORT struct Symbol* SymResolverMapAddr(int pid, unsigned long addr) {
    auto& r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.processes.find(pid);
    if (it == r.processes.end()) {
        if (varnel::is_kernel_address(addr) && r.kernel) {
            // Kernel addresses resolve without a process.
            auto& entry = r.processes[pid];
            entry.symbols = std::make_unique<varnel::ProcessSymbols>(pid, std::vector<varnel::ModuleMap>{});
            it = r.processes.find(pid);
        } else {
            set_error(LIBVARNEL_ERR_NOT_FIND_PID, "modules of process " + std::to_string(pid) + " are not recorded");
            return nullptr;
        }
    }
    Symbol* sym = it->second.symbols->resolve(addr, it->second.dwarf, false, r.kernel.get());
    if (sym == nullptr) {
        set_error(varnel::is_kernel_address(addr) ? LIBVARNEL_ERR_MAP_KERNAL_ADDR_FAILED
                                                  : LIBVARNEL_ERR_MAP_ADDR_MODULE_FAILED,
                  "no module holds address " + std::to_string(addr) + " of process " + std::to_string(pid));
        return nullptr;
    }
    set_ok();
    return sym;
}

VARNEL_EXPORT void FreeModuleData(int pid) {
    auto& r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.processes.erase(pid);
}

VARNEL_EXPORT void SymResolverDestroy(void) {
    auto& r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.processes.clear();
    r.kernel.reset();
}
