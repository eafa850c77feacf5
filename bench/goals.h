// What the benchmark aims at: each figure of the report that has a goal, and
// the most it may be. The report marks each as met or missed.
#pragma once

#include "bench/workloads.h"

namespace tw::bench {

// Tidewarden's whole command against a peer's, timed alike on one medium in one run.
struct RatioGoal {
    const char* medium;  // "local disk", or a share as the report names it
    const char* peer;
    double most;
};

// Set from the floors: none asks for less than the least that the promises can take there.
inline constexpr RatioGoal kRatioGoals[] = {
    {"local disk", kFloor, 1.10},
    {"local disk", kSedOnce, 1.0},
    {"sshfs", kFloor, 1.0},
    {"Samba", kSedOnce, 1.05},
};

struct Goals {
    double slow_link_round_trips = 1.6;  // update work a node over a slow link, in its round trips
    double system_calls_a_node = 36;     // locally, twice the Python script's
    double sftp_requests_a_node = 22;
    double slow_server_seconds = 0.15;  // 99 nodes where every flush takes 10 ms
    double cpu_seconds = 0.05;          // processor time of the whole run
    double peak_memory_mib = 8;
    double screen_ratio = 1.5;  // bytes sent to the terminal against the bytes of text shown
};

inline constexpr Goals kGoals{};

}  // namespace tw::bench
