#include "files/posix/holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "files/replacement.h"

namespace tw::posix {
namespace {

// Whether descriptor `fd` of process `pid` was opened for writing, as its fdinfo tells.
bool opened_for_writing(const std::string& pid, const char* fd) {
    FILE* info = std::fopen(("/proc/" + pid + "/fdinfo/" + fd).c_str(), "re");
    if (!info) return false;
    char line[128];
    unsigned long flags = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, info)) found = std::sscanf(line, "flags: %lo", &flags) == 1;
    std::fclose(info);
    return found && (flags & O_ACCMODE) != O_RDONLY;
}

// The inodes of `device` that processes other than this one hold open for writing.
std::set<ino_t> written_on(dev_t device) {
    std::set<ino_t> written;
    DIR* processes = opendir("/proc");
    if (!processes) return written;
    const std::string own = std::to_string(getpid());
    while (dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == own) continue;
        const int fds = ::open(("/proc/" + pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0) continue;  // gone, or another user's
        DIR* descriptors = fdopendir(fds);
        if (!descriptors) {
            ::close(fds);
            continue;
        }
        while (dirent* fd = readdir(descriptors)) {
            struct stat st {};
            // Followed to the file: only one of that device is asked more.
            if (fd->d_name[0] == '.' || fstatat(fds, fd->d_name, &st, 0) != 0 || st.st_dev != device ||
                !S_ISREG(st.st_mode))
                continue;
            if (opened_for_writing(pid, fd->d_name)) written.insert(st.st_ino);
        }
        closedir(descriptors);
    }
    closedir(processes);
    return written;
}

}  // namespace

bool held_open_for_writing(int file) {
#ifdef F_SETLEASE
    // Should a writer open it meanwhile, the lease's break is told by a signal
    // that is ignored unless handled.
    fcntl(file, F_SETSIG, SIGURG);
    if (fcntl(file, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(file, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno != EACCES && errno != EPERM && errno != EINVAL && errno != ENOSYS;
#else
    (void)file;
    return false;
#endif
}

bool held_open_for_writing_through_a_wait(int file) {
    auto writer_there = [file]() -> HostError { return held_open_for_writing(file) ? EBUSY : 0; };
    return wait_out_holder(writer_there(), writer_there, [](HostError) { return true; }) != 0;
}

bool held_for_writing_here(const struct stat& file) {
    static std::mutex mutex;
    static std::map<dev_t, std::set<ino_t>> known;
    std::lock_guard<std::mutex> guard(mutex);
    auto devices = known.find(file.st_dev);
    if (devices == known.end()) devices = known.emplace(file.st_dev, written_on(file.st_dev)).first;
    return devices->second.count(file.st_ino) > 0;
}

}  // namespace tw::posix
