/*
 * Captures call stacks as raw return addresses and turns them into text only when a trace is asked
 * for. Constructing an OstprofError stores the addresses. Printing them builds a Symbolizer, which
 * looks each one up through libdwfl for function, source line and module. The two print helpers
 * log that trace at debug level, then the message at error or warning level.
 */
#include "utils/exceptions.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "utils/logger.h"

namespace ostprof {

namespace {

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it
// cannot demangle is returned as it is.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Symbolizes addresses of this process from its ELF symbol tables and debug
// information (static functions and cold sections included).
class Symbolizer {
public:
    Symbolizer() {
        callbacks_.find_elf = dwfl_linux_proc_find_elf;
        // Debug files are looked for by build ID on this machine only: the
        // standard search would also ask debuginfod servers over the network.
        callbacks_.find_debuginfo = dwfl_build_id_find_debuginfo;
        callbacks_.debuginfo_path = nullptr;
        // libdwfl keeps the pointer to callbacks_, so the struct is a member and lives as long as
        // the session.
        dwfl_ = dwfl_begin(&callbacks_);
        if (dwfl_ != nullptr) {
            // If either step fails the session is dropped, and the null dwfl_ makes describe()
            // print bare addresses.
            if (dwfl_linux_proc_report(dwfl_, ::getpid()) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
                dwfl_end(dwfl_);
                dwfl_ = nullptr;
            }
        }
    }
    ~Symbolizer() {
        if (dwfl_ != nullptr) dwfl_end(dwfl_);
    }

    // A return address 0x1005 is looked up as 0x1004: when a call is the last instruction of a
    // function, the address after it already belongs to whatever follows. Source line and module
    // are added only when found.
    std::string describe(void* address, bool is_return_address) const {
        auto addr = reinterpret_cast<Dwarf_Addr>(address);
        // A return address points after the call; look up the call itself.
        Dwarf_Addr lookup = is_return_address && addr > 0 ? addr - 1 : addr;
        if (dwfl_ == nullptr) return fmt::format("{}", address);
        Dwfl_Module* module = dwfl_addrmodule(dwfl_, lookup);
        if (module == nullptr) return fmt::format("{}", address);
        const char* module_name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        GElf_Off offset = 0;
        GElf_Sym sym;
        const char* name = dwfl_module_addrinfo(module, lookup, &offset, &sym, nullptr, nullptr, nullptr);
        std::string text = name != nullptr ? demangle(name) : fmt::format("{}", address);
        if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
            int lineno = 0;
            if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
                text += fmt::format(" at {}:{}", file, lineno);
            }
        }
        if (module_name != nullptr) text += fmt::format(" in {}", module_name);
        return text;
    }

private:
    Dwfl_Callbacks callbacks_{};
    Dwfl* dwfl_ = nullptr;
};

}  // namespace

StackFrames StackFrames::capture(int skip) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    StackFrames out;
    // Frame 0 is capture() itself, so skip = 0 starts at its caller and skip = 1 drops that caller
    // too. Stacks deeper than 64 frames lose their outermost ones.
    for (int i = 1 + skip; i < n; ++i) out.addresses.push_back(frames[i]);
    return out;
}

std::string StackFrames::to_string() const {
    Symbolizer symbolizer;
    std::string out = "Traceback (most recent call first):";
    for (size_t i = 0; i < addresses.size(); ++i) {
        out += fmt::format("\n  #{} {}", i, symbolizer.describe(addresses[i], true));
    }
    return out;
}

std::string current_stack_trace(int skip) { return StackFrames::capture(skip + 1).to_string(); }

// Skipping one frame leaves out this constructor; the constructor of a derived error may still
// appear in the trace.
OstprofError::OstprofError(const std::string& text) : std::runtime_error(text), frames_(StackFrames::capture(1)) {}

std::string stack_trace_of(const std::exception& error) {
    if (auto* own = dynamic_cast<const OstprofError*>(&error)) return own->stack_trace();
    // This trace shows where the error is being handled, not where it was thrown.
    return current_stack_trace(1);
}

void print_exception_error(const Logger& logger, const std::exception& error) {
    logger.debug("Exception stack trace: {}", stack_trace_of(error));
    logger.error("{}", error.what());
}

void print_exception_warning(const Logger& logger, const std::exception& error) {
    logger.debug("Exception stack trace: {}", stack_trace_of(error));
    logger.warning("{}", error.what());
}

}  // namespace ostprof
