// Work on every node of a run, several nodes at once: on a share each node
// costs a few round trips, which then overlap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace tw {

// A node that keeps the run waiting longer than this is shown, so that the
// operator sees which one it is: a server that stopped answering is plain to see.
inline constexpr std::chrono::milliseconds kMoment{100};

// Runs `work(index, worker)` for every index below `count`, on at most `threads`
// threads; `worker`, below `threads`, tells them apart. Without `while_waiting`
// the caller's thread is one of them. With it, the caller only waits, and is
// called back on its own thread each moment the lowest index not yet done
// keeps it waiting, with that index. Where no more threads are to be had,
// those there are do the rest; where none is, the caller does all of it.
// Once all is done, throws the failure of the lowest index that failed, if any.
void on_threads(std::size_t count, std::size_t threads,
                const std::function<void(std::size_t index, std::size_t worker)>& work,
                const std::function<void(std::size_t waiting_on)>& while_waiting = {});

}  // namespace tw
