// The grid of nodes from which the operator chooses those to set.
#pragma once

#include <string>

#include "console/console.h"

namespace tw {

// Shows the node grid for `node_count_answer` and appends the chosen nodes to numbers.dat.
void pick_nodes(Console& console, const std::string& node_count_answer);
// Whether the grid shows node `node` for the node count `node_count`.
bool grid_shows(float node_count, int node);

}  // namespace tw
