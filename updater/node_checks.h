// Before the first node file of a run changes, every node of the run is found
// and checked as its update will need it, so that a failure that can be known
// beforehand changes no node at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "files/files.h"

namespace tw {

// Checks the node files at `paths`, on as many as `threads` threads at once
// (on a share each check is a few round trips); throws the failure of the
// first node in order that fails, saying that no node was changed and what
// the checks put right before it. Returns,
// in node order, what the checks put right: a node file that a run which
// ended left part-rewritten has its old content back.
// `while_waiting` is called on the caller's thread, with the node's index,
// each moment a node keeps the checks waiting.
std::vector<std::string> check_every_node(Files& files, const std::vector<std::string>& paths, std::size_t threads,
                                          const std::function<void(std::size_t index)>& while_waiting);

}  // namespace tw
