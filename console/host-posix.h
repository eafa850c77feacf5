// The console services on a POSIX machine: the terminal on standard input and
// output, the system clock, and programs started with posix_spawn.
#pragma once

#include <functional>

#include "console/console.h"

namespace tw {

// Sets up the terminal, runs `flow` on a Console and returns the exit code;
// the terminal's modes and colours are restored on every way out.
int run_posix_program(const std::function<void(Console&)>& flow);

}  // namespace tw
