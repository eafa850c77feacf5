// The steps that a program told to end from outside (its console window
// closed, Ctrl-Break) must not be cut off in: a node file being put in place,
// or rewritten in place. The end waits until the step is done, and no such
// step starts after it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>

namespace tw {

class WholeSteps {
public:
    // Ends the program for a signal whose end was put off until a step was done.
    using DeferredEnd = void (*)(int signal);

    // Runs `step` whole; where the program is ending, runs nothing and throws
    // DosError "*Break*", as Ctrl-C in an entry does. Once it is done,
    // `said_after`, where not empty, is what an end told from then on says.
    void run(const std::function<void()>& step, std::string_view said_after = {});
    // Where the end is told, on any thread: no step starts from now on;
    // returns once none runs, so that the program may end.
    void end_between();

    // From a signal handler (it takes no lock): true where a step runs, which
    // then ends the program through `end` once it is done; false where none
    // runs and the program may end at once.
    bool defer_end(int signal, DeferredEnd end) noexcept;

    // What an end told from outside says: which nodes the run set. Set on the
    // run's thread, before its first step or as a step ends, so that it is
    // always what the steps done so far did; kept as printable ASCII, as the
    // end writes it to the terminal as it is.
    void say_at_end(std::string_view text);
    // From a signal handler too: the text last set, whole.
    std::string_view said_at_end() const noexcept;

private:
    void end_if_deferred();

    // Two texts, so that the one an end reads is never the one being written.
    static constexpr std::size_t kLongestSaid = 600;  // 99 chosen nodes, none following on
    char said_[2][kLongestSaid] = {};
    std::size_t said_length_[2] = {};
    std::atomic<int> said_now_{0};

    std::mutex running_;
    bool ending_ = false;
    std::atomic<bool> in_step_{false};
    std::atomic<int> deferred_signal_{0};
    std::atomic<DeferredEnd> deferred_end_{nullptr};
};

// The program's own, which the node run and the end of the program share.
WholeSteps& program_steps();

}  // namespace tw
