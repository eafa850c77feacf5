// The least that a rewrite with Tidewarden's promises can cost on a medium:
// what the benchmark weighs the whole command against.
#pragma once

#include <string>

namespace tw::bench {

struct FloorWork {
    int in_flight = 16;           // node files read, written and flushed side by side
    bool folder_flushes = false;  // each node folder flushed after the renames, as many in flight
};

// Over the `nodes` node folders in `tree_folder` (PCB, PCB2 ...): each
// pcboard.dat read, its bytes written to a new file beside it and flushed
// to disk by `work.in_flight` threads, and renamed over it in node order,
// each rename once that node's flush is done, by the descriptor of its
// folder, which is held from the start. No path lookup but the first, no
// lines, no screen, no process start. Aborts on any failure.
void bare_replacements(const std::string& tree_folder, int nodes, FloorWork work);

}  // namespace tw::bench
