// Terminal size used by help pages and tables.
#pragma once

namespace ostprof {

// Columns of the terminal: the COLUMNS environment variable when it holds a
// positive number, else the size of the terminal on standard output, else 80.
int terminal_columns();

}  // namespace ostprof
