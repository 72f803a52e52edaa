// Wall-clock timing of functions and blocks, logged at debug level as
// "[{name}] executed in {seconds:.4f}s". A call or block that fails is not
// logged.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "utils/logger.h"

namespace ostprof {

class ExecutionTimer {
public:
    // Scoped timer for a block of statements: logs when the block ends
    // normally (not while an exception unwinds it).
    class Segment {
    public:
        explicit Segment(std::string name)
            : name_(std::move(name)), start_(std::chrono::steady_clock::now()), exceptions_(std::uncaught_exceptions()) {}
        ~Segment() {
            if (std::uncaught_exceptions() > exceptions_) return;
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            get_logger("execution_timer").debug("[{}] executed in {:.4f}s", name_, elapsed);
        }
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;

    private:
        std::string name_;
        std::chrono::steady_clock::time_point start_;
        int exceptions_;
    };

    static Segment time_segment(std::string name) { return Segment(std::move(name)); }

    // Wraps `func` so that every call is timed under `label`.
    template <typename Func>
    static auto time_it(std::string label, Func func) {
        return [label = std::move(label), func = std::move(func)](auto&&... args) mutable -> decltype(auto) {
            Segment segment(label);
            return std::invoke(func, std::forward<decltype(args)>(args)...);
        };
    }
};

}  // namespace ostprof
