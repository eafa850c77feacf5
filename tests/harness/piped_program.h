// Runs a built program with its keyboard and screen on pipes instead of a
// terminal: for tests that start it many times, or kill it, and need speed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tw::test {

struct PipedOptions {
    std::vector<std::string> arguments;
    bool keys_on_pipe = false;    // the keyboard is a pipe that ends after the keys, not a file
    bool capture_errors = false;  // standard error goes to errors(), not to the test's own
};

class PipedProgram {
public:
    // Starts `program` in `folder` with `environment` added to PATH and HOME;
    // `keys` is all it will ever read from its keyboard, which then ends.
    PipedProgram(const std::string& program, const std::string& folder,
                 const std::map<std::string, std::string>& environment, const std::string& keys,
                 const PipedOptions& options = {});
    ~PipedProgram();
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    // Reads its output until `text` appears in it; false when it ended or `timeout` passed first.
    bool wait_for_output(const std::string& text, double timeout = 10);
    void kill_now();
    // The exit code, 128 + signal for a killed program, -1 when it has not ended within `timeout`.
    int wait_exit(double timeout = 10);
    const std::string& output() const { return output_; }
    // What it wrote to standard error, once it ended (with capture_errors).
    const std::string& errors() const { return errors_; }
    pid_t pid() const { return pid_; }

private:
    bool read_output(double timeout);

    pid_t pid_ = -1;
    int output_fd_ = -1;
    int errors_fd_ = -1;
    int exit_code_ = -1;
    std::string output_;
    std::string errors_;
};

}  // namespace tw::test
