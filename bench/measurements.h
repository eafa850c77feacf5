// Every figure of the report, measured: the workload against its peers, on
// shares, over a slow link, with a slow file server, as the tree grows, and the
// screen's bytes.
#pragma once

#include <string>
#include <vector>

#include "bench/system_calls.h"
#include "bench/workloads.h"

namespace tw::bench {

// The medians of several runs of tidewrdn on one kind of tree.
struct Medians {
    double update_seconds = 0;
    double cpu_seconds = 0;
    double pause_cpu_seconds = 0;
    double peak_memory_kib = 0;
    double terminal_bytes = 0;
};

struct PeerResult {
    std::string name;
    double seconds;  // median
};

struct Scale {
    Tree tree;
    Medians cost;
};

// Tidewarden and its peers on one kind of tree.
struct Comparison {
    Medians ours;
    std::vector<PeerResult> peers;
};

// The same run on a network share, where every file operation is a round trip to a server.
struct OnShare {
    std::string name;     // the share, as the report names it
    std::string missing;  // why there was no share, when there was none
    Comparison result;
};

// sshfs over a link that delays each packet: the update work in round trips a node.
struct OnSlowLink {
    int delay_ms = 20;
    std::string missing;
    double round_trip_seconds = 0;
    Medians ours;
};

struct Measurements {
    Tree workload{99, 198};
    Medians ours;
    std::vector<PeerResult> peers;
    std::vector<OnShare> shares;
    OnSlowLink slow_link;
    // A slow file server: every flush of a node file waits 10 ms.
    Medians slow_in_flight, slow_one_by_one;
    // Nodes 1, 10, 99 of 198-line files; then 10 nodes of 2,000 and 200,000 lines.
    std::vector<Scale> scaling;
    Tree chosen{5, 198, true};
    RunCost chosen_cost;
    ScreenCount all_screen, chosen_screen;
    std::vector<RequestCount> system_calls;   // a node, locally, of each command
    std::vector<RequestCount> sftp_requests;  // a node, on sshfs
};

Measurements measure(const Options& options);

}  // namespace tw::bench
