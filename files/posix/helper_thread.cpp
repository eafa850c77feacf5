#include "files/helper_thread.h"

#include <pthread.h>
#include <signal.h>

namespace tw {

// A thread starts with its maker's signal mask: the ends are blocked just
// for the start, so that the run's thread never misses one.
std::thread start_helper_thread(std::function<void()> work) {
    sigset_t ends, before;
    sigemptyset(&ends);
    for (int end : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ends, end);
    pthread_sigmask(SIG_BLOCK, &ends, &before);
    try {
        std::thread helper(std::move(work));
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return helper;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

}  // namespace tw
