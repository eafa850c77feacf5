// The steps that a program told to end from outside (its console window
// closed, Ctrl-Break) must not be cut off in: a node file being put in place,
// or rewritten in place. The end waits until the step is done, and no such
// step starts after it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace tw {

class WholeSteps {
public:
    // Ends the program for a signal whose end was put off until a step was done.
    using DeferredEnd = void (*)(int signal);

    // Runs `step` whole; where the program is ending, runs nothing and throws
    // DosError "*Break*", as Ctrl-C in an entry does.
    void run(const std::function<void()>& step);
    // Where the end is told, on any thread: no step starts from now on;
    // returns once none runs, so that the program may end.
    void end_between();

    // From a signal handler (it takes no lock): true where a step runs, which
    // then ends the program through `end` once it is done; false where none
    // runs and the program may end at once.
    bool defer_end(int signal, DeferredEnd end) noexcept;

private:
    void end_if_deferred();

    std::mutex running_;
    bool ending_ = false;
    std::atomic<bool> in_step_{false};
    std::atomic<int> deferred_signal_{0};
    std::atomic<DeferredEnd> deferred_end_{nullptr};
};

// The program's own, which the node run and the end of the program share.
WholeSteps& program_steps();

}  // namespace tw
