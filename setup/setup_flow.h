// tidesetp: the setup dialogue, the node picker and the launch of tidewrdn.
#pragma once

#include <string>

#include "console/console.h"

namespace tw {

// The whole configuration program, from the title box to the end of tidewrdn.
void run_setup(Console& console);
// Shows the node grid for `node_count_answer` and appends the chosen nodes to numbers.dat.
void pick_nodes(Console& console, const std::string& node_count_answer);
// Whether the grid shows node `node` for the node count `node_count`.
bool grid_shows(float node_count, int node);
// The loading animation, then tidewrdn; ends the program.
[[noreturn]] void launch_updater(Console& console);

}  // namespace tw
