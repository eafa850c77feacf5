// What a node asks of the kernel on a local disk: each command of the
// comparison run under strace, over many nodes and over one, so that what
// starting a program costs drops out and what stays is the work a node adds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/workloads.h"

namespace tw::bench {

struct SystemCalls {
    std::string who;
    std::string missing;  // why nothing was counted
    double a_node = 0;    // every call, futex among them
    double futex_a_node = 0;
    std::vector<std::pair<std::string, double>> most;  // the calls a node makes most, most first
};

// Tidewarden with its answers on a pipe, the Python script, one `sed -i` and
// the floor, each over `nodes` nodes and over one.
std::vector<SystemCalls> count_system_calls(const Options& options, int nodes);

// The floor as a command of its own, for strace: `tidebench --floor FOLDER NODES [--folder-flushes]`.
int floor_command(int argc, char** argv);

}  // namespace tw::bench
