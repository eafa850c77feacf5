/*
 * Builds a delayed network path out of external tools and takes it down again. The constructor
 * works in a fixed order: the namespace, a hub on each side, the delaying process between them,
 * then addresses on both taps; a failing step ends the set-up with a reason in why_not_. The
 * destructor undoes whatever was reached, going by wire_, the hubs' pid files and namespace_.
 */
#include "tests/harness/slow_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/harness/share.h"

namespace tw::test {
namespace {

bool can_run(const std::string& program) { return run_quietly({"sh", "-c", "command -v " + program}); }

// A file that cannot be opened leaves -1, and one without a number gives 0. The caller must test
// for a value above 0, since kill() takes 0 and -1 as whole groups of processes.
pid_t pid_in(const std::string& file) {
    std::ifstream in(file);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

}  // namespace

SlowLink::SlowLink(int delay_ms) {
    // The process id keeps links of test processes apart, and five digits keep the tap names
    // within Linux's 15 characters. Process 1234567 gets the taps twn34567 and twf34567 and the
    // subnet 10.213.67., with the far end at 10.213.67.2.
    const std::string id = std::to_string(getpid() % 100000);
    namespace_ = "tidewarden" + id;
    near_tap_ = "twn" + id;
    const std::string far_tap = "twf" + id;
    const std::string subnet = "10.213." + std::to_string(getpid() % 250) + ".";
    far_address_ = subnet + "2";
    if (!can_run("ip") || !can_run("vde_switch") || !can_run("wirefilter")) {
        why_not_ = "ip or VDE (vde_switch, wirefilter) is not installed";
        return;
    }
    if (!run_quietly({"ip", "netns", "add", namespace_})) {
        why_not_ = "no network namespace can be made here (root is needed)";
        // An empty name tells the destructor that there is no namespace to delete.
        namespace_.clear();
        return;
    }
    const std::string near = work_.path() + "/near", far = work_.path() + "/far";
    // The wire reads its console from standard input and ends with it: it gets one that never ends.
    bool made = run_quietly({"ip", "netns", "exec", namespace_, "ip", "link", "set", "lo", "up"}) &&
                run_quietly({"vde_switch", "--hub", "--tap", near_tap_, "-s", near, "-d", "-p", near + ".pid"}) &&
                run_quietly({"ip", "netns", "exec", namespace_, "vde_switch", "--hub", "--tap", far_tap, "-s", far,
                             "-d", "-p", far + ".pid"});
    if (made) {
        std::fflush(nullptr);
        wire_ = fork();
        if (wire_ == 0) {
            // The shell's pipeline gets a process group of its own, so that the destructor's
            // kill(-wire_) ends sleep as well as wirefilter, and not the test.
            setpgid(0, 0);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            const std::string command =
                "sleep infinity | exec wirefilter -v " + near + ":" + far + " -d " + std::to_string(delay_ms);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    made =
        made && wire_ > 0 && run_quietly({"ip", "addr", "add", subnet + "1/24", "dev", near_tap_}) &&
        run_quietly({"ip", "link", "set", near_tap_, "up"}) &&
        run_quietly({"ip", "netns", "exec", namespace_, "ip", "addr", "add", far_address_ + "/24", "dev", far_tap}) &&
        run_quietly({"ip", "netns", "exec", namespace_, "ip", "link", "set", far_tap, "up"});
    if (!made) {
        why_not_ = "the delaying wire could not be set up";
        return;
    }
    up_ = true;
}

SlowLink::~SlowLink() {
    if (wire_ > 0) {
        kill(-wire_, SIGTERM);
        waitpid(wire_, nullptr, 0);
    }
    for (const char* hub : {"/near.pid", "/far.pid"})
        if (pid_t pid = pid_in(work_.path() + hub); pid > 0) kill(pid, SIGTERM);
    if (!namespace_.empty()) run_quietly({"ip", "netns", "del", namespace_});
}

bool SlowLink::enter_far_end() const {
    int fd = open(("/var/run/netns/" + namespace_).c_str(), O_RDONLY | O_CLOEXEC);
    // setns moves the calling thread alone, and sockets it made before stay in their old
    // namespace. The descriptor is not needed once the thread is inside.
    bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    return entered;
}

double SlowLink::round_trip_seconds(int port) const {
    std::vector<double> trips;
    for (int i = 0; i < 5; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, far_address_.c_str(), &address.sin_addr);
        const auto start = std::chrono::steady_clock::now();
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const auto end = std::chrono::steady_clock::now();
        close(fd);
        if (connected) trips.push_back(std::chrono::duration<double>(end - start).count());
    }
    if (trips.empty()) return 0;
    std::sort(trips.begin(), trips.end());
    return trips[trips.size() / 2];
}

}  // namespace tw::test
