// The run's helper threads (the checks, the nodes in flight, the folder
// flushes) never take the end told from outside: only the run's own thread
// does, so that what the end finds (the step in progress, the nodes set) is
// what that thread left between two of its own steps.
#pragma once

#include <functional>
#include <thread>

namespace tw {

// Starts a thread that runs `work` with the ends told by a signal held back
// from it; throws std::system_error when no thread is to be had.
std::thread start_helper_thread(std::function<void()> work);

}  // namespace tw
