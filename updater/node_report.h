// Every node's event at a glance, read only: `tidewrdn --show` and `--check`.
// Nothing is opened for writing, no lock is taken that a BBS node would wait
// on, and the settings files stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "files/files.h"

namespace tw {

struct NodeReport {
    std::string out;  // the table and its summary, plain text
    std::string err;  // the DOS message of a node that could not be read, or of a usage error
    int exit_code;    // 0 alike (or --show), 1 differing (--check), 2 trouble
};

// `args`: "DRIVE DIR COUNT" (nodes 1 to COUNT of DRIVE:\DIR, DIR2 ...), or
// none, for the layout and selection of the settings files in the current folder.
// The node files are read `readers` at a time, as a run keeps them in flight.
NodeReport report_nodes(Files& files, const std::vector<std::string>& args, bool check, std::size_t readers);

}  // namespace tw
