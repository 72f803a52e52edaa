#include "utils/exceptions.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "utils/logger.h"

namespace ostprof {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string current_stack_trace(int skip) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    std::string out = "Traceback (most recent call first):";
    for (int i = 1 + skip; i < n; ++i) {
        Dl_info info{};
        std::string line;
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
            auto offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_saddr);
            line = demangle(info.dli_sname) + "+0x" + fmt::format("{:x}", offset);
        } else {
            line = fmt::format("{}", frames[i]);
        }
        const char* module = info.dli_fname != nullptr ? info.dli_fname : "?";
        out += fmt::format("\n  #{} {} in {}", i - 1 - skip, line, module);
    }
    return out;
}

OstprofError::OstprofError(const std::string& text) : std::runtime_error(text) {
    // Capturing costs a few microseconds; errors are rare, the trace helps.
    stack_ = current_stack_trace(1);
}

std::string stack_trace_of(const std::exception& error) {
    if (auto* own = dynamic_cast<const OstprofError*>(&error)) return own->stack_trace();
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
