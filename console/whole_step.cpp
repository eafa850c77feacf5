/*
 * Runs steps one at a time under a mutex; a signal that arrives during one is left in atomics, and
 * the step's own thread acts on it afterwards.
 */
#include "console/whole_step.h"

#include <algorithm>

#include "files/dos_error.h"

namespace tw {

void WholeSteps::run(const std::function<void()>& step, std::string_view said_after) {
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
    if (!said_after.empty()) say_at_end(said_after);
    // Cleared before the check: a signal landing between a check and a later clear would be stored
    // with nobody left to act on it.
    in_step_ = false;
    end_if_deferred();
}

void WholeSteps::say_at_end(std::string_view text) {
    // With said_now_ at 0 the text goes into slot 1, and readers move there only once its length
    // is set.
    const int next = 1 - said_now_.load();
    const std::size_t length = std::min(text.size(), kLongestSaid);
    for (std::size_t i = 0; i < length; ++i) {
        const char ch = text[i];
        said_[next][i] = ch >= ' ' && ch <= '~' ? ch : '?';
    }
    said_length_[next] = length;
    said_now_ = next;
}

std::string_view WholeSteps::said_at_end() const noexcept {
    const int now = said_now_.load();
    return {said_[now], said_length_[now]};
}

bool WholeSteps::defer_end(int signal, DeferredEnd end) noexcept {
    if (!in_step_) return false;
    // Stored before the signal, whose nonzero value tells end_if_deferred that an end is ready.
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
