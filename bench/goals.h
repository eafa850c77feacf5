// What the benchmark aims at: each figure of the report that has a goal, and
// the most it may be. The report marks each as met or missed.
#pragma once

namespace tw::bench {

struct Goals {
    double local_against_sed = 0.2;      // update work on the local disk, against the `sed -i` loop there
    double sshfs_against_sed = 0.25;     // the same on an sshfs share
    double samba_against_sed = 0.3;      // the same on a Samba share
    double slow_link_round_trips = 1.5;  // update work a node over a slow link, in its round trips
    double slow_server_seconds = 0.15;   // 99 nodes where every flush takes 10 ms
    double cpu_seconds = 0.05;           // processor time of the whole run
    double peak_memory_mib = 8;
    double screen_ratio = 1.5;  // bytes sent to the terminal against the bytes of text shown
};

inline constexpr Goals kGoals{};

}  // namespace tw::bench
