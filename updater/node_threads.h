// Work on every node of a run, several nodes at once: on a share each node
// costs a few round trips, which then overlap.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace tw {

// Runs `work(index, worker)` for every index below `count`, on at most `threads`
// threads, the caller's own among them; `worker`, below `threads`, tells them
// apart. Where no more threads are to be had, those there are do the rest.
// Once all is done, throws the failure of the lowest index that failed, if any.
void on_threads(std::size_t count, std::size_t threads,
                const std::function<void(std::size_t index, std::size_t worker)>& work);

}  // namespace tw
