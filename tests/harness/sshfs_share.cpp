#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/harness/exec_list.h"
#include "tests/harness/share.h"
#include "tests/harness/slow_link.h"

namespace tw::test {
namespace {

constexpr char kSftpServer[] = "/usr/lib/openssh/sftp-server";

// Serves each connection to `listener` with an SFTP server of its own, until killed.
[[noreturn]] void serve_sftp(int listener, const std::string& log, bool log_requests) {
    setpgid(0, 0);             // with the servers of its connections, one group to stop and continue
    signal(SIGCHLD, SIG_IGN);  // the servers of closed connections go without a wait
    for (;;) {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        // Each request and answer goes at once, as ssh sends them: no waiting to fill a packet.
        int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (fork() == 0) {
            dup2(connection, STDIN_FILENO);
            dup2(connection, STDOUT_FILENO);
            freopen(log.c_str(), "a", stderr);
            if (log_requests)
                execl(kSftpServer, kSftpServer, "-e", "-l", "DEBUG3", static_cast<char*>(nullptr));
            else
                execl(kSftpServer, kSftpServer, "-e", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(connection);
    }
}

}  // namespace

SshfsShare::SshfsShare(const SlowLink* link, bool log_requests)
    : link_(link), address_(link ? link->far_address() : "127.0.0.1"), log_requests_(log_requests) {
    chmod(work_.path().c_str(), 0755);  // the node trees under the mount are read by other users too
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = "no FUSE here (/dev/fuse)";
    } else if (access(kSftpServer, X_OK) != 0 || !run_quietly({"sshfs", "--version"})) {
        why_not_ = "sshfs or the SFTP server is not installed (scripts/install-deps installs them)";
    } else if (start_server()) {
        work_.make_folder("served");
        mount_ = work_.make_folder("mount");
        other_mount_ = work_.make_folder("other-client");
        mounted_ = mount_share(mount_, {}) && mount_share(other_mount_, {"-o", "dir_cache=no", "-o", "attr_timeout=0",
                                                                         "-o", "entry_timeout=0", "-o", "direct_io"});
    }
}

SshfsShare::~SshfsShare() {
    for (const std::string& mount : {other_mount_, mount_}) {
        if (mount.empty()) continue;
        if (!run_quietly({"fusermount3", "-u", mount})) run_quietly({"fusermount", "-uz", mount});
    }
    if (server_ > 0) {
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
}

bool SshfsShare::start_server() {
    int listener = -1;
    if (link_) {
        // A socket made in the far end's namespace stays there: a thread of its own goes there to make it.
        std::thread([&] {
            if (link_->enter_far_end()) listener = listen_on(address_, port_);
        }).join();
    } else {
        listener = listen_on(address_, port_);
    }
    if (listener < 0) {
        why_not_ = "no port on " + address_ + " to serve the share on";
        return false;
    }
    const std::string log = work_.path() + "/sftp.log";
    server_ = fork();
    if (server_ == 0) serve_sftp(listener, log, log_requests_);
    close(listener);
    return server_ > 0;
}

std::map<std::string, int> SshfsShare::take_requests() {
    std::map<std::string, int> requests;
    std::ifstream log(work_.path() + "/sftp.log");
    for (std::string line; std::getline(log, line);) {
        // "request 12: open flags 1", "request 12: sent status 0": only the first is a request.
        const std::size_t at = line.find("request ");
        const std::size_t colon = at == std::string::npos ? at : line.find(": ", at);
        if (colon == std::string::npos) continue;
        const std::string what = line.substr(colon + 2, line.find(' ', colon + 2) - colon - 2);
        if (what != "sent") ++requests[what];
    }
    std::ofstream(work_.path() + "/sftp.log", std::ios::trunc);
    return requests;
}

// sshfs talks to the SFTP server straight over TCP, with no ssh in between.
bool SshfsShare::mount_share(const std::string& mount_point, const std::vector<std::string>& options) {
    std::vector<std::string> command = {"sshfs", "-o", "directport=" + std::to_string(port_)};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(address_ + ":" + work_.path() + "/served");
    command.push_back(mount_point);
    bool done = run_quietly(command);
    if (!done) why_not_ = "sshfs could not mount the share: " + work_.read("sftp.log");
    return done;
}

}  // namespace tw::test
