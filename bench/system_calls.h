// What a node asks of the kernel and of a file server: each command of the
// comparison run over many nodes and over two, so that what starting a program
// costs drops out and what stays is the work a node adds. Locally strace
// counts the system calls; on sshfs the server logs every request.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/workloads.h"

namespace tw::bench {

struct RequestCount {
    std::string who;
    std::string missing;  // why nothing was counted
    double a_node = 0;    // every request, futex among the system calls
    double futex_a_node = 0;
    std::vector<std::pair<std::string, double>> most;  // the requests a node makes most, most first
};

// Tidewarden with its answers on a pipe, the Python script, one `sed -i` and
// the floors, each over `nodes` nodes and over two: system calls on the local disk.
std::vector<RequestCount> count_system_calls(const Options& options, int nodes);
// The same on sshfs: SFTP requests.
std::vector<RequestCount> count_sftp_requests(const Options& options, int nodes);

// The floor as a command of its own, for strace: `tidebench --floor FOLDER NODES [--folder-flushes]`.
int floor_command(int argc, char** argv);

}  // namespace tw::bench
