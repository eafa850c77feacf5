/*
 * Runs helper commands and opens listening sockets for test servers. A command is forked and
 * executed with its standard streams on /dev/null, and the caller learns just whether it exited
 * with 0. A listener binds to port 0, so the system picks a free port, which is then read back.
 */
#include "tests/harness/share.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/harness/exec_list.h"

namespace tw::test {

bool run_quietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::fflush(nullptr);  // what the test printed goes once, not again from the child
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        // putenv keeps the pointer itself, so the strings must outlive the exec that follows.
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        ExecList argv(arguments);
        execvp(argv.data()[0], argv.data());
        // Ends a child whose exec failed, without running the parent's exit handlers; 127 makes
        // run_quietly false.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A listening socket on 127.0.0.1 and a port the system chose; -1 when none is to be had.
int listen_on(const std::string& address, int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socklen_t length = sizeof socket_address;
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&socket_address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(socket_address.sin_port);
    return fd;
}

}  // namespace tw::test
