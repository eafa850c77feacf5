// tidesetp's dialogue: the title box, the node layout and the choice of nodes.
#pragma once

#include "console/console.h"

namespace tw {

// The whole configuration program, from the title box to the end of tidewrdn.
void run_setup(Console& console);

}  // namespace tw
