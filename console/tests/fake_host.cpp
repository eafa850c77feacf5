/*
 * Plays scripted keys against a fake clock, so that tests of waits and timeouts take no real time.
 * Typed bytes queue up with their arrival times; reads and waits look at the front of the queue
 * and move the clock to the next arrival or by the timeout. Program starts are recorded instead of
 * carried out, and a callback can choose their outcome.
 */
#include "console/tests/fake_host.h"

#include <algorithm>

namespace tw::test {

FakeHost::FakeHost(std::string current_folder) : current_folder_(std::move(current_folder)) {}

void FakeHost::type(std::string_view bytes, double after) {
    double arrives = now_ + after;
    // Keeps the queue in order of arrival, which looking only at its front relies on: a key due at
    // 1002 holds back one typed after it for 1000.
    if (!keys_.empty()) arrives = std::max(arrives, keys_.back().arrives);
    for (char ch : bytes) keys_.push_back({arrives, static_cast<unsigned char>(ch)});
}

int FakeHost::bells() const { return static_cast<int>(std::count(output_.begin(), output_.end(), '\a')); }

int FakeHost::read_byte(double timeout) {
    if (keys_.empty()) return kEndOfInput;
    Key next = keys_.front();
    if (next.arrives > now_) {
        // A negative timeout waits for the next key, however late it comes.
        if (timeout >= 0 && next.arrives > now_ + timeout) {
            advance(timeout);
            return kNoByte;
        }
        advance(next.arrives - now_);
    }
    keys_.pop_front();
    if (on_read) on_read(next.byte);
    return next.byte;
}

bool FakeHost::wait_for_input(double timeout) {
    if (on_sleep) on_sleep();
    bool comes = !keys_.empty() && keys_.front().arrives <= now_ + timeout;
    // A key that arrived earlier makes the wait 0, so the clock never runs back.
    double waited = comes ? std::max(0.0, keys_.front().arrives - now_) : timeout;
    input_waits_.push_back(waited);
    advance(waited);
    return comes;
}

int FakeHost::pending_bytes() {
    return static_cast<int>(
        std::count_if(keys_.begin(), keys_.end(), [this](const Key& key) { return key.arrives <= now_; }));
}

void FakeHost::discard_pending_input() {
    while (!keys_.empty() && keys_.front().arrives <= now_) keys_.pop_front();
}

void FakeHost::advance(double seconds) {
    now_ += seconds;
    time_of_day_ += seconds;
    if (time_of_day_ >= 86400) time_of_day_ -= 86400;
}

void FakeHost::sleep(double seconds) {
    if (on_sleep) on_sleep();
    sleeps_.push_back(seconds);
    advance(seconds);
}

std::optional<std::string> FakeHost::environment(const std::string& name) {
    auto found = environment_.find(name);
    if (found == environment_.end()) return std::nullopt;
    return found->second;
}

std::string FakeHost::find_program(const std::string& name) {
    auto found = programs.find(name);
    return found == programs.end() ? "" : found->second;
}

std::optional<std::string> FakeHost::command_interpreter() {
    auto comspec = environment("COMSPEC");
    if (!comspec || comspec->empty()) return std::nullopt;
    return comspec;
}

StartOutcome FakeHost::run_program(const std::vector<std::string>& arguments, const std::string& screen) {
    std::string name;
    // The path comes last with or without an interpreter before it, so the name is found from
    // there.
    for (const auto& [known, path] : programs)
        if (path == arguments.back()) name = known;
    started_.push_back(name);
    runs_.push_back(arguments);
    screens_.push_back(screen);
    return on_start ? on_start(name) : StartOutcome(StartResult::finished);
}

}  // namespace tw::test
