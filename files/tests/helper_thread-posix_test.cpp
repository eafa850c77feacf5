#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include "files/helper_thread.h"

namespace tw {
namespace {

bool blocked_here(int signal_number) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal_number) == 1;
}

// A signal that ends the run is handled on the run's own thread, never on a
// helper in the middle of its work; the run's thread keeps the mask it had.
TEST(HelperThread, HoldsBackTheSignalsThatEndARunAndOnlyThose) {
    ASSERT_FALSE(blocked_here(SIGTERM));
    bool term = false, hup = false, interrupt = false, segv = true, quit = true;
    start_helper_thread([&] {
        term = blocked_here(SIGTERM);
        hup = blocked_here(SIGHUP);
        interrupt = blocked_here(SIGINT);
        segv = blocked_here(SIGSEGV);  // a fault on the helper must still end the program
        quit = blocked_here(SIGQUIT);
    }).join();
    EXPECT_TRUE(term && hup && interrupt);
    EXPECT_FALSE(segv);
    EXPECT_FALSE(quit);
    EXPECT_FALSE(blocked_here(SIGTERM) || blocked_here(SIGHUP) || blocked_here(SIGINT));
}

}  // namespace
}  // namespace tw
