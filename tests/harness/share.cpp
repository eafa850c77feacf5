#include "tests/harness/share.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/harness/exec_list.h"

namespace tw::test {
namespace {

// Runs `arguments` to its end, quietly; true when it ends with exit code 0.
bool run_quietly(const std::vector<std::string>& arguments) {
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        ExecList argv(arguments);
        execvp(argv.data()[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts_connections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

}  // namespace

SshfsShare::SshfsShare() {
    chmod(work_.path().c_str(), 0755);  // the node trees under the mount are read by other users too
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = "no FUSE here (/dev/fuse)";
    } else if (access("/usr/sbin/sshd", X_OK) != 0 || !run_quietly({"sshfs", "--version"})) {
        why_not_ = "sshfs or sshd is not installed (scripts/install-deps installs them)";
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
    const std::string dir = work_.path();
    for (const char* key : {"host_key", "user_key"}) {
        if (!run_quietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key})) {
            why_not_ = "ssh-keygen failed";
            return false;
        }
    }
    work_.write("authorized_keys", work_.read("user_key.pub"));
    port_ = free_port();
    work_.write("sshd_config", "Port " + std::to_string(port_) +
                                   "\n"
                                   "ListenAddress 127.0.0.1\n"
                                   "HostKey " +
                                   dir + "/host_key\n" + "AuthorizedKeysFile " + dir + "/authorized_keys\n" +
                                   "PidFile " + dir + "/sshd.pid\n" +
                                   "PasswordAuthentication no\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "PermitRootLogin prohibit-password\n"
                                   "StrictModes no\n"
                                   "UsePAM no\n"
                                   "Subsystem sftp internal-sftp\n"
                                   "LogLevel ERROR\n");
    // sshd will not start without its privilege separation folder, which only a booted system makes.
    if (geteuid() == 0) mkdir("/run/sshd", 0755);
    server_ = fork();
    if (server_ == 0) {
        freopen("/dev/null", "w", stdout);
        freopen((dir + "/sshd.log").c_str(), "w", stderr);
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir + "/sshd_config").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (accepts_connections(port_)) return true;
        if (waitpid(server_, nullptr, WNOHANG) == server_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_not_ = "sshd did not start: " + work_.read("sshd.log");
    return false;
}

bool SshfsShare::mount_share(const std::string& mount_point, const std::vector<std::string>& options) {
    const std::string dir = work_.path();
    const char* user = std::getenv("USER");
    std::string login = geteuid() == 0 ? "root" : (user ? user : "");
    std::vector<std::string> command = {"sshfs",
                                        "-p",
                                        std::to_string(port_),
                                        "-o",
                                        "IdentityFile=" + dir + "/user_key",
                                        "-o",
                                        "StrictHostKeyChecking=no",
                                        "-o",
                                        "UserKnownHostsFile=/dev/null",
                                        "-o",
                                        "BatchMode=yes"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(login + "@127.0.0.1:" + dir + "/served");
    command.push_back(mount_point);
    bool done = run_quietly(command);
    if (!done) why_not_ = "sshfs could not mount the share: " + work_.read("sshd.log");
    return done;
}

}  // namespace tw::test
