// A Host for in-process tests: scripted keys that arrive at chosen times on a
// fake clock, captured terminal output and recorded program starts.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/host.h"

namespace tw::test {

class FakeHost : public Host {
public:
    explicit FakeHost(std::string current_folder);

    // Keys that arrive `after` seconds from now on the fake clock.
    void type(std::string_view bytes, double after = 0);
    void set_environment(const std::string& name, const std::string& value) { environment_[name] = value; }
    // Called with each byte as the console takes it.
    std::function<void(int byte)> on_read;
    // Called whenever the program gives the processor away: before each sleep and each wait for input.
    std::function<void()> on_sleep;
    // Called when a program is started, in place of running it, with the name it was started by.
    std::function<StartOutcome(const std::string& name)> on_start;
    // The programs there are, by name, and where find_program finds them.
    std::map<std::string, std::string> programs = {{"tidewrdn", "/opt/tidewarden/bin/tidewrdn"}};

    int bells() const;
    double now() const { return now_; }
    // Moves the fake clock on, as work that takes its time does.
    void advance(double seconds);
    void set_time_of_day(double seconds) { time_of_day_ = seconds; }
    const std::vector<double>& sleeps() const { return sleeps_; }
    // How long each wait_for_input lasted.
    const std::vector<double>& input_waits() const { return input_waits_; }
    // The names of the programs run, as find_program was asked for them.
    const std::vector<std::string>& started() const { return started_; }
    // What each run was given to run: the program's full path, after the interpreter.
    const std::vector<std::vector<std::string>>& runs() const { return runs_; }
    const std::string& output() const { return output_; }
    // How many typed bytes the console has not taken.
    int unread() const { return static_cast<int>(keys_.size()); }

    int read_byte(double timeout) override;
    bool wait_for_input(double timeout) override;
    int pending_bytes() override;
    void discard_pending_input() override;
    void write_output(std::string_view bytes) override { output_.append(bytes); }
    double monotonic_seconds() override { return now_; }
    double seconds_since_midnight() override { return time_of_day_; }
    void sleep(double seconds) override;
    std::optional<std::string> environment(const std::string& name) override;
    std::string current_folder() override { return current_folder_; }
    std::string find_program(const std::string& name) override;
    // POSIX's rule: COMSPEC, where it is set.
    std::optional<std::string> command_interpreter() override;
    StartOutcome run_program(const std::vector<std::string>& arguments, const std::string& screen) override;
    void report_failure(std::string_view line) override { reported_.emplace_back(line); }
    // The failures told to a script.
    const std::vector<std::string>& reported() const { return reported_; }
    // The screen each started program was handed.
    const std::vector<std::string>& screens_handed_over() const { return screens_; }

private:
    struct Key {
        double arrives;
        unsigned char byte;
    };

    std::string current_folder_;
    std::deque<Key> keys_;
    std::map<std::string, std::string> environment_;
    std::string output_;
    double now_ = 1000;
    double time_of_day_ = 12 * 3600;
    std::vector<double> sleeps_;
    std::vector<double> input_waits_;
    std::vector<std::string> started_;
    std::vector<std::vector<std::string>> runs_;
    std::vector<std::string> screens_;
    std::vector<std::string> reported_;
};

}  // namespace tw::test
