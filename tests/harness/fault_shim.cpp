// Loaded into a built program with LD_PRELOAD, this makes one chosen step of
// a file replacement fail as a full or failing disk would, so that tests can
// see what the program does at every step. Driven by the environment:
//   TIDEWARDEN_FAULT_PATTERN  part of the name of the files to watch (default ".tidewarden-")
//   TIDEWARDEN_FAULT_STEP     the watched step that fails, from 1; 0 or unset: none
//   TIDEWARDEN_FAULT_ERRNO    the error it fails with (default ENOSPC)
//   TIDEWARDEN_FAULT_LOG      a file that gets one line per watched step: "<step> <call> <name>",
//                             and "0 fsync-folder <name>" for each flush of a folder, which is no step
//   TIDEWARDEN_FAULT_OPEN     part of a name whose every open fails with TIDEWARDEN_FAULT_ERRNO
// The watched steps: creating the temporary file, each write to it, its flush
// to disk, its close, and its rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMostFds = 4096;
bool g_watched[kMostFds];
bool g_folder[kMostFds];  // opened as a folder, to be flushed
char g_watched_name[kMostFds][256];
long g_steps = 0;

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const char* setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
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

// Counts a watched step and logs it; true when this is the step that fails.
bool step_fails(const char* call, const char* name) {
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

int open_with(const char* symbol, const char* path, int flags, va_list args) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    const char* refused = std::getenv("TIDEWARDEN_FAULT_OPEN");
    if (refused && *refused && path && std::strstr(path, refused)) {
        errno = fault_errno();
        return -1;
    }
    int fd = next<int (*)(const char*, int, ...)>(symbol)(path, flags, mode);
    if (fd >= 0 && fd < kMostFds) {
        g_folder[fd] = (flags & O_DIRECTORY) != 0;
        if (g_folder[fd]) std::snprintf(g_watched_name[fd], sizeof g_watched_name[fd], "%s", path);
    }
    return fd;
}

int make_temp(const char* symbol, char* name_template, int flags) {
    if (names_watched_file(name_template) && step_fails("create", name_template)) {
        errno = fault_errno();
        return -1;
    }
    int fd = next<int (*)(char*, int)>(symbol)(name_template, flags);
    if (names_watched_file(name_template)) watch(fd, name_template);
    return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_with("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_with("open64", path, flags, args);
    va_end(args);
    return fd;
}

int mkostemp(char* name_template, int flags) { return make_temp("mkostemp", name_template, flags); }

int mkostemp64(char* name_template, int flags) { return make_temp("mkostemp64", name_template, flags); }

ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd_watched(fd) && step_fails("write", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
}

int fsync(int fd) {
    if (fd >= 0 && fd < kMostFds && g_folder[fd]) log_line(0, "fsync-folder", g_watched_name[fd]);
    if (fd_watched(fd) && step_fails("fsync", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
    bool watched = fd_watched(fd);
    if (watched) g_watched[fd] = false;
    if (fd >= 0 && fd < kMostFds) g_folder[fd] = false;
    int result = next<int (*)(int)>("close")(fd);
    // As on Linux, a close that reports an error has still released the descriptor.
    if (watched && step_fails("close", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    return result;
}

int rename(const char* from, const char* to) {
    if (names_watched_file(from) && step_fails("rename", from)) {
        errno = fault_errno();
        return -1;
    }
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

}  // extern "C"
