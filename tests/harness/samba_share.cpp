#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/harness/exec_list.h"
#include "tests/harness/share.h"

namespace tw::test {
namespace {

constexpr char kSmbd[] = "/usr/sbin/smbd";
// Each wait has this limit to itself; it does not bound the whole setup.
constexpr auto kStartTimeout = std::chrono::seconds(15);

// command is a shell builtin, hence sh; the name goes in unquoted and must be a plain word.
bool can_run(const std::string& program) { return run_quietly({"sh", "-c", "command -v " + program}); }

// Starts `arguments` with `input` on its standard input and `environment` added,
// its output into `log`, in a process group of its own; -1 when it cannot start.
pid_t start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& log, int input = -1) {
    std::fflush(nullptr);  // what the test printed goes once, not again from the child
    pid_t child = fork();
    if (child == 0) {
        // The group takes the child's pid as its number, so the pid that start returns also names
        // the group for stop_group.
        setpgid(0, 0);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(input >= 0 ? input : open("/dev/null", O_RDONLY), STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // putenv keeps the pointer, which is enough here: the strings live until exec replaces the
        // process.
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        ExecList argv(arguments);
        execvp(argv.data()[0], argv.data());
        _exit(127);
    }
    return child;
}

// True once something accepts connections on 127.0.0.1:`port`.
bool accepts_connections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// True once `mount_point` is a mount, as the kernel's table says: the mount itself is never touched.
bool is_mounted(const std::string& mount_point) {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The mount point is the fifth field: in "41 28 0:52 / /tmp/w/mount rw" it is
        // /tmp/w/mount.
        fields >> id >> parent >> device >> root >> point;
        if (point == mount_point) return true;
    }
    return false;
}

template <typename Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void stop_group(pid_t& group, int signal = SIGTERM) {
    // Keeps a group never started or already stopped out of kill: with -1 the negation would mean
    // process 1, with 0 the test's own group.
    if (group <= 0) return;
    // A stopped group would leave SIGTERM pending until it is continued, and waitpid would not
    // return.
    kill(-group, SIGCONT);
    kill(-group, signal);
    waitpid(group, nullptr, 0);
    group = -1;
}

// Two 64-bit numbers in hex give at most 32 characters, with none that needs quoting in the files
// it is written to.
std::string random_password() {
    std::mt19937_64 random{std::random_device{}()};
    std::ostringstream text;
    text << std::hex << random() << random();
    return text.str();
}

}  // namespace

SambaShare::SambaShare() {
    chmod(work_.path().c_str(), 0755);
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = "no FUSE here (/dev/fuse)";
    } else if (access(kSmbd, X_OK) != 0 || !can_run("smbnetfs") || !can_run("smbclient") || !can_run("smbpasswd")) {
        why_not_ = "Samba, smbclient or smbnetfs is not installed (scripts/install-deps installs them)";
    } else if (start_server()) {
        mount_ = work_.make_folder("mount");
        other_mount_ = work_.make_folder("other-client");
        pid_t first = -1, second = -1;
        // The second client caches no attributes, so that each read sees the size that the server has.
        mounted_ = mount_share(mount_, first, {}) &&
                   mount_share(other_mount_, second, {"-o", "attr_timeout=0,entry_timeout=0,negative_timeout=0"});
        // The client reaches a port other than 445 only when the port is in the path.
        if (mounted_) {
            // Goes from the mount point to the share's folder inside it; the mount points
            // themselves are rebuilt from the work folder where they are needed again.
            mount_ = share_root(mount_, "share");
            other_mount_ = share_root(other_mount_, "share");
        }
    }
}

SambaShare::~SambaShare() {
    release_held();
    disconnect_clients();
    stop_group(server_);
}

void SambaShare::disconnect_clients() {
    // Lazily, and never a look at a mount whose client may hang on a stopped server.
    for (const std::string& mount : {work_.path() + "/other-client", work_.path() + "/mount"})
        run_quietly({"fusermount", "-uz", mount});
    // Killed: a client that handles its end may first wait on the server; once
    // it is gone the kernel fails whatever still waits on its mounts.
    for (pid_t& client : clients_) stop_group(client, SIGKILL);
    clients_.clear();
}

std::string SambaShare::share_root(const std::string& mount_point, const std::string& share) const {
    return mount_point + "/127.0.0.1:" + std::to_string(port_) + "/" + share;
}

// Starts from the work folder, because mount_ already points into the other share once the mounts
// stand.
std::string SambaShare::read_only_path() const { return share_root(work_.path() + "/mount", "readonly"); }

// Served as the user that runs the tests, who is also the share's one SMB user.
bool SambaShare::start_server() {
    const passwd* user = getpwuid(geteuid());
    int listener = listen_on("127.0.0.1", port_);
    if (!user || listener < 0) {
        why_not_ = "no user name, or no port on 127.0.0.1 to serve the share on";
        return false;
    }
    close(listener);  // smbd binds the port itself
    const std::string samba = work_.make_folder("samba");
    const std::string served = work_.make_folder("served");
    chmod(served.c_str(), 0777);
    for (const char* folder : {"private", "state", "cache", "lock", "pid", "log"})
        work_.make_folder(std::string("samba/") + folder);
    // Both shares serve the same folder, so a file written through share can be read through
    // readonly, where writing is refused. Guests are never admitted, so each client has to log in
    // with the password made below.
    const std::string configuration = work_.write("samba/smb.conf",
                                                  "[global]\n"
                                                  "  smb ports = " +
                                                      std::to_string(port_) +
                                                      "\n"
                                                      "  interfaces = 127.0.0.1\n"
                                                      "  bind interfaces only = yes\n"
                                                      "  pid directory = " +
                                                      samba +
                                                      "/pid\n"
                                                      "  lock directory = " +
                                                      samba +
                                                      "/lock\n"
                                                      "  state directory = " +
                                                      samba +
                                                      "/state\n"
                                                      "  cache directory = " +
                                                      samba +
                                                      "/cache\n"
                                                      "  private dir = " +
                                                      samba +
                                                      "/private\n"
                                                      "  ncalrpc dir = " +
                                                      samba +
                                                      "/lock/ncalrpc\n"
                                                      "  log file = " +
                                                      samba +
                                                      "/log/smbd.log\n"
                                                      "  passdb backend = tdbsam:" +
                                                      samba +
                                                      "/private/passdb.tdb\n"
                                                      "  rpc start on demand helpers = no\n"
                                                      "  disable spoolss = yes\n"
                                                      "  load printers = no\n"
                                                      "  printcap name = /dev/null\n"
                                                      "  server role = standalone server\n"
                                                      "  map to guest = never\n"
                                                      "[share]\n"
                                                      "  path = " +
                                                      served +
                                                      "\n"
                                                      "  read only = no\n"
                                                      "  force user = " +
                                                      user->pw_name +
                                                      "\n"
                                                      "[readonly]\n"
                                                      "  path = " +
                                                      served +
                                                      "\n"
                                                      "  read only = yes\n");
    password_ = random_password();
    // With -s smbpasswd takes the password from its standard input, which keeps it off the command
    // line.
    int input[2];
    if (pipe(input) != 0) return false;
    pid_t adding = start({"smbpasswd", "-c", configuration, "-s", "-a", user->pw_name}, {},
                         samba + "/log/smbpasswd.log", input[0]);
    close(input[0]);
    // Once as the new password and once to confirm it; at most 66 bytes, which a pipe holds before
    // anyone reads.
    const std::string twice = password_ + "\n" + password_ + "\n";
    bool written = write(input[1], twice.data(), twice.size()) == static_cast<ssize_t>(twice.size());
    close(input[1]);
    int status = 0;
    // The account has to exist before the first client logs in, so this waits for the end of
    // smbpasswd.
    waitpid(adding, &status, 0);
    if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why_not_ = "smbpasswd could not add the share's user";
        return false;
    }
    // -F keeps smbd in the foreground, so server_ stays its pid; --no-process-group leaves it in
    // the group that start made, which stop_group signals.
    server_ = start({kSmbd, "-s", configuration, "-F", "--no-process-group"}, {}, samba + "/log/smbd.out");
    if (server_ < 0 || !wait_until([&] { return accepts_connections(port_); })) {
        why_not_ = "smbd did not start: see " + samba + "/log";
        return false;
    }
    // libsmbclient reads ~/.smb: the clients get a home of their own.
    work_.write("home/.smb/smb.conf", "[global]\n  client min protocol = SMB2\n");
    std::string credentials = work_.write(
        "home/.smb/smbnetfs.conf", "auth \"127.0.0.1\" \"" + std::string(user->pw_name) + "\" \"" + password_ + "\"\n");
    chmod(credentials.c_str(), 0600);
    // The same login in the form that smbclient reads with -A, for hold_open.
    credentials = work_.write("home/credentials",
                              "username = " + std::string(user->pw_name) + "\npassword = " + password_ + "\n");
    chmod(credentials.c_str(), 0600);
    return true;
}

bool SambaShare::mount_share(const std::string& mount_point, pid_t& client, const std::vector<std::string>& options) {
    // -f keeps the client in the foreground, so that the pid from start remains the one to kill.
    std::vector<std::string> command = {"smbnetfs", mount_point, "-f"};
    command.insert(command.end(), options.begin(), options.end());
    client = start(command, {"HOME=" + work_.path() + "/home"}, work_.path() + "/samba/log/smbnetfs.log");
    if (client < 0) return false;
    // Noted before the mount is known to work, so that a client that fails to mount is still
    // ended.
    clients_.push_back(client);
    // A mount in the table does not prove that the server answers, so the stat goes through it to
    // the share. It runs in another process under timeout, since a stat made here could hang
    // without limit.
    if (!wait_until([&] { return is_mounted(mount_point); }) ||
        !run_quietly({"timeout", "15", "stat", share_root(mount_point, "share")})) {
        why_not_ = "smbnetfs could not mount the share: see " + work_.path() + "/samba/log";
        return false;
    }
    return true;
}

// Keeps a file open on the server through a separate smbclient, which waits for more commands as
// long as holder_input_ is open. One file is held at a time: a new call lets go of the last.
bool SambaShare::hold_open(const std::string& name) {
    release_held();
    int input[2];
    if (pipe(input) != 0) return false;
    const std::string log = work_.path() + "/samba/log/holder.log";
    // start appends to the log, so an fnum left from an earlier call would end the wait below at
    // once.
    std::remove(log.c_str());
    // smbclient answers on a pipe only at its end, unless told to write each line at once.
    holder_ = start({"stdbuf", "-oL", "smbclient", "-s", work_.path() + "/home/.smb/smb.conf", "-p",
                     std::to_string(port_), "-A", work_.path() + "/home/credentials", "//127.0.0.1/share"},
                    {"HOME=" + work_.path() + "/home"}, log, input[0]);
    close(input[0]);
    holder_input_ = input[1];
    const std::string command = "open \"" + name + "\"\n";
    if (write(holder_input_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return false;
    // smbclient names the file's fnum once the open succeeded; an open that fails runs into the
    // timeout and gives false.
    return wait_until([&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("fnum") != std::string::npos;
    });
}

void SambaShare::release_held() {
    // The end of its input lets smbclient leave by itself; stop_group then signals and reaps it.
    // Both fields go back to -1, so a second call does nothing.
    if (holder_input_ >= 0) close(holder_input_);
    holder_input_ = -1;
    stop_group(holder_);
}

}  // namespace tw::test
