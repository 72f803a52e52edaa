// Exported C interface of the symbol library and the per-thread last error
// and warning shared with the PMU library. No exception leaves an exported
// call (see c_boundary.h).
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "c_boundary.h"
#include "libcorvo/pcerrc.h"
#include "libcorvo/symbol.h"
#include "symbols.h"

// Keeps one process-wide table of recorded modules, keyed by pid, plus an optional kernel table,
// and answers address lookups from them. Callers record first, through SymResolverRecordKernel or
// one of the module calls, then look up with StackToHash or SymResolverMapAddr, and release the
// data with FreeModuleData or SymResolverDestroy. One mutex guards both tables for the whole of a
// lookup. The outcome is left in a thread-local error, so Perrorno and Perror must be called on
// the thread that made the failing call.
#define VARNEL_EXPORT extern "C" __attribute__((visibility("default")))

using native_common::guarded_call;
using native_common::guarded_errno_call;

namespace {

// A number and its text. Storing the text may fail for want of memory; the
// number is kept all the same, with a fixed text in place of the message.
struct LastMessage {
    int number = SUCCESS;
    std::string text = "success";
    const char* fixed = nullptr;

    // A null message is stored as empty text. `fixed` is cleared only after the assignment
    // succeeded, so c_str() never pairs the new number with the text of an earlier one.
    void set(int n, const char* message) noexcept {
        number = n;
        try {
            text.assign(message != nullptr ? message : "");
            fixed = nullptr;
        } catch (...) {
            fixed = "(the message could not be stored: out of memory)";
        }
    }
    const char* c_str() const noexcept { return fixed != nullptr ? fixed : text.c_str(); }
};

struct LastState {
    LastMessage error;
    LastMessage warn;
};

LastState& last_state() noexcept {
    thread_local LastState state;
    return state;
}

void set_error(int number, const std::string& text) noexcept { last_state().error.set(number, text.c_str()); }

void set_ok() noexcept { last_state().error.set(SUCCESS, "success"); }

struct Resolver {
    std::mutex mutex;
    // Null until SymResolverRecordKernel is called; lookups pass it on as a null pointer until
    // then.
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
    // The map is read before the mutex is taken, so a slow read does not hold up lookups on other
    // threads.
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
        // A process recorded again keeps its ProcessSymbols and is only given the maps just read,
        // so modules recorded earlier stay known.
        for (const auto& m : maps) entry.symbols->add_map(m);
    }
    // Once asked for, DWARF stays on: a call with true followed by one with false leaves the entry
    // at true.
    entry.dwarf = entry.dwarf || dwarf;
    set_ok();
    return SUCCESS;
}

}  // namespace

// Reading and recording the last error or warning cannot throw.
VARNEL_EXPORT int Perrorno(void) { return last_state().error.number; }
// The pointer leads into this thread's state and holds only until the next error is set on the
// thread; a caller that needs the text longer must copy it.
VARNEL_EXPORT const char* Perror(void) { return last_state().error.c_str(); }
VARNEL_EXPORT int GetWarn(void) { return last_state().warn.number; }
VARNEL_EXPORT const char* GetWarnMsg(void) { return last_state().warn.c_str(); }

VARNEL_EXPORT void VarnelSetLastError(int errorNumber, const char* message) {
    last_state().error.set(errorNumber, message);
}

VARNEL_EXPORT void VarnelSetLastWarn(int warnNumber, const char* message) { last_state().warn.set(warnNumber, message); }

VARNEL_EXPORT int SymResolverRecordKernel(void) {
    return guarded_errno_call("SymResolverRecordKernel", [] {
        auto& r = resolver();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The object outlives a failed load, so a later call runs load() again on the same one.
        if (!r.kernel) r.kernel = std::make_unique<varnel::KernelSymbols>("/");
        if (!r.kernel->load()) {
            set_error(LIBVARNEL_ERR_KALLSYMS_INVALID, "cannot read kernel symbols from /proc/kallsyms");
            return static_cast<int>(LIBVARNEL_ERR_KALLSYMS_INVALID);
        }
        set_ok();
        return static_cast<int>(SUCCESS);
    });
}

VARNEL_EXPORT int SymResolverRecordModule(int pid) {
    return guarded_errno_call("SymResolverRecordModule", [&] { return record_module(pid, true); });
}

VARNEL_EXPORT int SymResolverRecordModuleNoDwarf(int pid) {
    return guarded_errno_call("SymResolverRecordModuleNoDwarf", [&] { return record_module(pid, false); });
}

VARNEL_EXPORT struct Stack* StackToHash(int pid, unsigned long* stack, int nr) {
    return guarded_call("StackToHash", nullptr, [&]() -> Stack* {
        // Checked before anything else because the copy below uses stack + nr as its end, which
        // needs a real pointer and a positive count.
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
        // Copied element by element, since unsigned long and uint64_t need not be the same type
        // even where both have 64 bits.
        std::vector<uint64_t> addrs(stack, stack + nr);
        Stack* s = it->second.symbols->stack_for(addrs.data(), nr, it->second.dwarf, r.kernel.get());
        set_ok();
        return s;
    });
}

VARNEL_EXPORT struct Symbol* SymResolverMapAddr(int pid, unsigned long addr) {
    return guarded_call("SymResolverMapAddr", nullptr, [&]() -> Symbol* {
        auto& r = resolver();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.processes.find(pid);
        if (it == r.processes.end()) {
            if (varnel::is_kernel_address(addr) && r.kernel) {
                // Kernel addresses resolve without a process.
                auto& entry = r.processes[pid];
                // The entry made here has no modules and dwarf off. It stays in the table, so the
                // pid counts as recorded from now on; a later record_module adds its maps to this
                // same entry.
                entry.symbols = std::make_unique<varnel::ProcessSymbols>(pid, std::vector<varnel::ModuleMap>{});
                it = r.processes.find(pid);
            } else {
                set_error(LIBVARNEL_ERR_NOT_FIND_PID,
                          "modules of process " + std::to_string(pid) + " are not recorded");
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
    });
}

// Forgets one process; an unknown pid is a no-op. The kernel symbols and the last error are left
// as they are.
VARNEL_EXPORT void FreeModuleData(int pid) {
    guarded_call("FreeModuleData", [&] {
        auto& r = resolver();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.processes.erase(pid);
    });
}

VARNEL_EXPORT void SymResolverDestroy(void) {
    guarded_call("SymResolverDestroy", [] {
        auto& r = resolver();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Only the contents go, the Resolver itself stays, so recording may start afresh
        // afterwards.
        r.processes.clear();
        r.kernel.reset();
    });
}
