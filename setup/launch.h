// The hand-over from tidesetp to tidewrdn.
#pragma once

#include "console/console.h"

namespace tw {

// The loading animation, then tidewrdn; ends the program.
[[noreturn]] void launch_updater(Console& console);

}  // namespace tw
