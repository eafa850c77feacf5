/*
 * Runs steps one at a time under a mutex that end_between also takes, while a signal handler,
 * which must not lock, leaves its request in atomics that run picks up after the step.
 */
#include "console/whole_step.h"

#include "files/dos_error.h"

namespace tw {

void WholeSteps::run(const std::function<void()>& step) {
    std::lock_guard<std::mutex> guard(running_);
    if (ending_) throw DosError{DosCode::break_key, ""};
    in_step_ = true;
    try {
        step();
    } catch (...) {
        in_step_ = false;
        end_if_deferred();
        throw;
    }
    in_step_ = false;
    end_if_deferred();
}

bool WholeSteps::defer_end(int signal, DeferredEnd end) noexcept {
    if (!in_step_) return false;
    // Stored before the signal number, because a nonzero number is what makes end_if_deferred call
    // this pointer.
    deferred_end_ = end;
    deferred_signal_ = signal;
    return true;
}

void WholeSteps::end_if_deferred() {
    if (int signal = deferred_signal_.exchange(0)) deferred_end_.load()(signal);
}

void WholeSteps::end_between() {
    std::lock_guard<std::mutex> guard(running_);
    ending_ = true;
}

WholeSteps& program_steps() {
    static WholeSteps steps;
    return steps;
}

}  // namespace tw
