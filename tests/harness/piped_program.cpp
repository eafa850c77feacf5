/*
 * Starts a program with its keyboard input prepared in full, then gathers its output in a growing
 * string that callers search. The constructor forks and sets up the pipes; wait_for_output and
 * wait_exit both pull bytes through read_output, so the output grows only while one of them runs.
 * An exit code of -1 means that the process has not been reaped yet, and kill_now, wait_exit and
 * the destructor check it before they touch the pid.
 */
#include "tests/harness/piped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tests/harness/exec_list.h"

namespace tw::test {
namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PipedProgram::PipedProgram(const std::string& program, const std::string& folder,
                           const std::map<std::string, std::string>& environment, const std::string& keys,
                           const PipedOptions& options) {
    // The lists are built before the fork, so that the child makes only system calls until execve.
    ExecList environment_list = program_environment(environment);
    std::vector<std::string> args{program};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    ExecList arguments(args);
    char** envp = environment_list.data();
    char** argv = arguments.data();

    // The keys are all there before the program starts, so that it never waits on the test to feed them.
    int key_fd;
    if (options.keys_on_pipe) {
        int keyboard[2];
        if (pipe2(keyboard, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // No reader exists yet when the keys are written, so the pipe has to hold them all at
        // once.
        fcntl(keyboard[1], F_SETPIPE_SZ, static_cast<int>(std::max<std::size_t>(keys.size(), 4096)));
        if (write(keyboard[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("the keys do not fit into the pipe");
        close(keyboard[1]);
        key_fd = keyboard[0];
    } else {
        char key_path[] = "/tmp/tidewarden-keys-XXXXXX";
        key_fd = mkstemp(key_path);
        if (key_fd < 0) throw std::runtime_error("cannot create the key file");
        // Without its name the file lives only as long as its descriptors, so nothing stays in
        // /tmp.
        unlink(key_path);
        if (write(key_fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot write the key file");
        // The child shares this file offset: without the rewind its first read would find the end.
        lseek(key_fd, 0, SEEK_SET);
    }

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int errors[2] = {-1, -1};
    if (options.capture_errors && pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (chdir(folder.c_str()) != 0) _exit(126);
        dup2(key_fd, STDIN_FILENO);
        // The copies that dup2 makes lack the close-on-exec flag, so they outlive execve while the
        // pipe's own descriptors do not.
        dup2(output[1], STDOUT_FILENO);
        if (errors[1] >= 0) dup2(errors[1], STDERR_FILENO);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    close(key_fd);
    // While the test held a write end itself, read_output would never see the pipe end.
    close(output[1]);
    output_fd_ = output[0];
    fcntl(output_fd_, F_SETFL, fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
    if (errors[1] >= 0) {
        close(errors[1]);
        errors_fd_ = errors[0];
    }
}

PipedProgram::~PipedProgram() {
    // A reaped pid may belong to another process by now, so it gets no signal.
    if (exit_code_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) close(output_fd_);
    if (errors_fd_ >= 0) close(errors_fd_);
}

// False once the program's end of the pipe is closed.
bool PipedProgram::read_output(double timeout) {
    pollfd fd{output_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout * 1000)) <= 0) return true;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(output_fd_, buffer, sizeof buffer);
        if (n == 0) return false;
        // Usually EAGAIN: the pipe is drained but still open.
        if (n < 0) return true;
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PipedProgram::wait_for_output(const std::string& text, double timeout) {
    double deadline = now_seconds() + timeout;
    while (output_.find(text) == std::string::npos) {
        // Looks once more, since the read that met the end may have brought the text first.
        if (now_seconds() > deadline || !read_output(0.02)) return output_.find(text) != std::string::npos;
    }
    return true;
}

void PipedProgram::kill_now() {
    if (exit_code_ < 0) kill(pid_, SIGKILL);
}

// Reads between its checks for the exit, because a program blocked on a full output pipe could not
// end.
int PipedProgram::wait_exit(double timeout) {
    if (exit_code_ >= 0) return exit_code_;
    double deadline = now_seconds() + timeout;
    for (;;) {
        int status;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // SIGKILL, which is 9, gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // What it wrote last: read until the pipe ends or stays quiet.
            for (std::size_t before = std::string::npos; before != output_.size();) {
                before = output_.size();
                if (!read_output(0.01)) break;
            }
            if (errors_fd_ >= 0) {
                char buffer[4096];
                for (ssize_t n; (n = read(errors_fd_, buffer, sizeof buffer)) > 0;)
                    errors_.append(buffer, static_cast<std::size_t>(n));
            }
            return exit_code_;
        }
        if (now_seconds() > deadline) return -1;
        read_output(0.01);
    }
}

}  // namespace tw::test
