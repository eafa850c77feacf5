#include "files/helper_thread.h"

namespace tw {

// Windows tells the end on a thread of its own, which waits for the run's step.
std::thread start_helper_thread(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace tw
