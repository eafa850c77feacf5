// Where a program meets the machine: the console of this platform (a terminal
// on POSIX, the console window on Windows), its clock and its program start.
#pragma once

#include <functional>

#include "console/console.h"

namespace tw {

// Sets up the console, runs `flow` on a Console and returns the exit code; the
// console's modes and colours are given back on every way out. Where the screen
// goes to a log or a pipe, `transcript_heading` is the first line written.
int run_console_program(const std::string& transcript_heading, const std::function<void(Console&)>& flow);

// The machine's files, with the drives mapped as a console program maps them,
// for what runs without a console (tidewrdn --show).
Files host_files();

}  // namespace tw
