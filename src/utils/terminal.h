// Terminal size used by help pages and tables.
#pragma once

#include <iosfwd>

namespace ostprof {

// Columns of the terminal: the COLUMNS environment variable when it holds a
// positive number, else the size of the terminal on standard output, else 80.
int terminal_columns();

// Whether `out` is standard output and that is a terminal: the one case in
// which escape codes (colours, carriage returns that redraw a line) belong
// in what is written.
bool is_terminal_stdout(const std::ostream& out);

}  // namespace ostprof
