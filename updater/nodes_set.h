// What a run says of its nodes when it ends part-way: which were set and
// which were not, as the progress lines, written before each node's update,
// cannot tell.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tw {

// `numbers` are the run's node numbers in the order it sets them ("1", "2"
// ... or the lines of numbers.dat), the first `set` of them set: "No node was
// changed.", "Nodes 1 to 4 were set; nodes 5 to 12 were not.", "Node 2 was
// set; nodes 5 and 7 were not." or "Nodes 1 to 12 were set."
std::string nodes_set_text(const std::vector<std::string>& numbers, std::size_t set);

}  // namespace tw
