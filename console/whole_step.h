// The steps that a program told to end from outside (its console window
// closed, Ctrl-Break) must not be cut off in: a node file being put in place,
// or rewritten in place. The end waits until the step is done, and no such
// step starts after it.
#pragma once

#include <functional>
#include <mutex>

namespace tw {

class WholeSteps {
public:
    // Runs `step` whole; where the program is ending, runs nothing and throws
    // DosError "*Break*", as Ctrl-C in an entry does.
    void run(const std::function<void()>& step);
    // Where the end is told, on any thread: no step starts from now on;
    // returns once none runs, so that the program may end.
    void end_between();

private:
    std::mutex running_;
    bool ending_ = false;
};

// The program's own, which the node run and the end of the program share.
WholeSteps& program_steps();

}  // namespace tw
