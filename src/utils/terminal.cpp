/*
 * Finds the output width and whether a stream is a terminal, asking the system anew on each call.
 */
#include "utils/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace ostprof {

int terminal_columns() {
    if (const char* env = std::getenv("COLUMNS"); env != nullptr && *env != '\0') {
        char* end = nullptr;
        long value = std::strtol(env, &end, 10);
        // The whole value must parse to 1 through 99999; "80x" or "0" falls through to the ioctl.
        if (end != env && *end == '\0' && value > 0 && value < 100000) return static_cast<int>(value);
    }
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace ostprof

namespace ostprof {

bool is_terminal_stdout(const std::ostream& out) { return &out == &std::cout && ::isatty(STDOUT_FILENO) == 1; }

}  // namespace ostprof
