// Loaded into a built program with LD_PRELOAD, this makes one chosen step of
// a file replacement fail as a full or failing disk would, so that tests can
// see what the program does at every step. Driven by the environment:
//   TIDEWARDEN_FAULT_PATTERN  part of the name of the files to watch (default ".tidewarden-")
//   TIDEWARDEN_FAULT_STEP     the watched step that fails, from 1; 0 or unset: none
//   TIDEWARDEN_FAULT_ERRNO    the error it fails with (default ENOSPC)
//   TIDEWARDEN_FAULT_LOG      a file that gets one line per watched step: "<step> <call> <name>",
//                             and "0 fsync-folder <name>" for each flush of a folder, which is no step
//   TIDEWARDEN_FAULT_FILE     part of the names whose watched steps count (default: every name);
//                             a node's own steps stay in order when several nodes are in flight
//   TIDEWARDEN_FAULT_OPEN     part of a name whose every open fails with TIDEWARDEN_FAULT_ERRNO
//   TIDEWARDEN_FAULT_READ     part of a name whose every read fails with TIDEWARDEN_FAULT_ERRNO
//   TIDEWARDEN_FAULT_HANG     part of a name whose open first waits TIDEWARDEN_FAULT_HANG_SECONDS,
//                             as on a share that stopped answering
//   TIDEWARDEN_FAULT_FLUSH_MS each flush of a watched file first waits this many milliseconds,
//                             as on a slow file server
//   TIDEWARDEN_FAULT_SWAP_LINK, TIDEWARDEN_FAULT_SWAP_TARGET
//                             once the program has read to the end of the first file it
//                             opened whose name holds "pcboard.dat", the link SWAP_LINK is
//                             made to point to SWAP_TARGET instead, in one rename, as a board
//                             user racing the program would
// The watched steps: creating the temporary file, each write to it, its flush
// to disk, its close, and its rename. Each rename also logs "0 locked <name>" or
// "0 unlocked <name>": whether the file renamed is still locked by its writer.
// Names are logged as full paths, also those given relative to an open folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kMostFds = 4096;
bool g_watched[kMostFds];
bool g_swap_at_end[kMostFds];  // the end of this file's data is the moment to swap the link
bool g_read_fails[kMostFds];
char g_watched_name[kMostFds][4096];
std::atomic<long> g_steps{0};

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const char* setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// `name` as a full path: relative names start in folder `folder`.
const char* full_name(int folder, const char* name, char* out, size_t size) {
    if (!name || name[0] == '/' || folder == AT_FDCWD) {
        std::snprintf(out, size, "%s", name ? name : "");
        return out;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    ssize_t length = readlink(link, out, size - 1);
    if (length < 0) length = 0;
    out[length] = '\0';
    std::snprintf(out + length, size - static_cast<size_t>(length), "/%s", name);
    return out;
}

bool names_watched_file(const char* path) {
    return path && std::strstr(path, setting("TIDEWARDEN_FAULT_PATTERN", ".tidewarden-"));
}

int fault_errno() { return std::atoi(setting("TIDEWARDEN_FAULT_ERRNO", "28")); }

void log_line(long step, const char* call, const char* name) {
    if (const char* log = std::getenv("TIDEWARDEN_FAULT_LOG")) {
        static auto real_open = next<int (*)(const char*, int, ...)>("open");
        static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
        static auto real_close = next<int (*)(int)>("close");
        int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[512];
            int length = std::snprintf(line, sizeof line, "%ld %s %s\n", step, call, name);
            if (real_write(fd, line, static_cast<size_t>(length)) < 0) {
                // the log is only a help; the step goes on
            }
            real_close(fd);
        }
    }
}

void pause_for(double seconds) {
    timespec pause{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Counts a watched step and logs it; true when this is the step that fails.
bool step_fails(const char* call, const char* name) {
    const char* counted = std::getenv("TIDEWARDEN_FAULT_FILE");
    if (counted && *counted && !std::strstr(name, counted)) {
        log_line(0, call, name);
        return false;
    }
    long step = ++g_steps;
    log_line(step, call, name);
    return step == std::atol(setting("TIDEWARDEN_FAULT_STEP", "0"));
}

bool fd_watched(int fd) { return fd >= 0 && fd < kMostFds && g_watched[fd]; }

void watch(int fd, const char* name) {
    if (fd < 0 || fd >= kMostFds) return;
    g_watched[fd] = true;
    std::snprintf(g_watched_name[fd], sizeof g_watched_name[fd], "%s", name);
}

// Points link SWAP_LINK at SWAP_TARGET, once.
void swap_link() {
    static bool swapped = false;
    const char* link = std::getenv("TIDEWARDEN_FAULT_SWAP_LINK");
    const char* target = std::getenv("TIDEWARDEN_FAULT_SWAP_TARGET");
    if (swapped || !link || !target) return;
    swapped = true;
    char fresh[4096];
    std::snprintf(fresh, sizeof fresh, "%s.swap", link);
    static auto real_rename = next<int (*)(const char*, const char*)>("rename");
    if (symlink(target, fresh) != 0 || real_rename(fresh, link) != 0) log_line(0, "swap-failed", link);
}

int open_with(const char* symbol, int folder, const char* path, int flags, va_list args) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    char name[4096];
    full_name(folder, path, name, sizeof name);
    const char* hang = std::getenv("TIDEWARDEN_FAULT_HANG");
    if (hang && *hang && std::strstr(name, hang)) pause_for(std::atof(setting("TIDEWARDEN_FAULT_HANG_SECONDS", "3")));
    const char* refused = std::getenv("TIDEWARDEN_FAULT_OPEN");
    if (refused && *refused && (std::strstr(name, refused) || (path && std::strstr(path, refused)))) {
        errno = fault_errno();
        return -1;
    }
    bool creates_watched = (flags & O_CREAT) && (flags & O_EXCL) && names_watched_file(path);
    if (creates_watched && step_fails("create", name)) {
        errno = fault_errno();
        return -1;
    }
    int fd = next<int (*)(int, const char*, int, ...)>(symbol)(folder, path, flags, mode);
    if (creates_watched) watch(fd, name);
    const char* unreadable = std::getenv("TIDEWARDEN_FAULT_READ");
    if (fd >= 0 && fd < kMostFds) g_read_fails[fd] = unreadable && *unreadable && std::strstr(name, unreadable);
    static bool node_file_seen = false;
    if (fd >= 0 && fd < kMostFds && !node_file_seen && std::strstr(name, "pcboard.dat") && !(flags & O_CREAT)) {
        node_file_seen = true;
        g_swap_at_end[fd] = true;
    }
    return fd;
}

// Logs whether another writer could take the lock on the file `name`, as a run's leftover sweep would.
void log_lock(const char* name) {
    static auto real_open = next<int (*)(const char*, int, ...)>("open");
    static auto real_close = next<int (*)(int)>("close");
    int fd = real_open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    real_close(fd);
    log_line(0, free ? "unlocked" : "locked", name);
}

// Logs the rename of `from` and whether it is still locked; true when this rename is the step that fails.
bool rename_fails(int from_folder, const char* from) {
    if (!names_watched_file(from)) return false;
    char name[4096];
    full_name(from_folder, from, name, sizeof name);
    log_lock(name);
    if (!step_fails("rename", name)) return false;
    errno = fault_errno();
    return true;
}

}  // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_with("openat", folder, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_with("openat64", folder, path, flags, args);
    va_end(args);
    return fd;
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (fd >= 0 && fd < kMostFds && g_read_fails[fd]) {
        errno = fault_errno();
        return -1;
    }
    ssize_t n = next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, count);
    if (n == 0 && fd >= 0 && fd < kMostFds && g_swap_at_end[fd]) {
        g_swap_at_end[fd] = false;
        swap_link();
    }
    return n;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd_watched(fd) && step_fails("write", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
}

int fsync(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char name[4096];
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, name, sizeof name - 1);
        name[length < 0 ? 0 : length] = '\0';
        log_line(0, "fsync-folder", name);
    }
    if (fd_watched(fd)) pause_for(std::atof(setting("TIDEWARDEN_FAULT_FLUSH_MS", "0")) / 1000);
    if (fd_watched(fd) && step_fails("fsync", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
    bool watched = fd_watched(fd);
    if (watched) g_watched[fd] = false;
    if (fd >= 0 && fd < kMostFds) g_swap_at_end[fd] = false;
    if (fd >= 0 && fd < kMostFds) g_read_fails[fd] = false;
    int result = next<int (*)(int)>("close")(fd);
    // As on Linux, a close that reports an error has still released the descriptor.
    if (watched && step_fails("close", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    return result;
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    if (rename_fails(from_folder, from)) return -1;
    return next<int (*)(int, const char*, int, const char*)>("renameat")(from_folder, from, to_folder, to);
}

// The rename of a temporary file, as an exchange of names where the file system has one.
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    if (rename_fails(from_folder, from)) return -1;
    return next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_folder, from, to_folder,
                                                                                        to, flags);
}

}  // extern "C"
