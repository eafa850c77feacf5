// Loaded into a built program with LD_PRELOAD, this makes one chosen step of
// a file replacement fail as a full or failing disk would, so that tests can
// see what the program does at every step. Driven by the environment:
//   TIDEWARDEN_FAULT_PATTERN  part of the name of the files to watch (default ".tidewarden-")
//   TIDEWARDEN_FAULT_STEP     the watched step that fails, from 1; 0 or unset: none
//   TIDEWARDEN_FAULT_ERRNO    the error it fails with (default ENOSPC)
//   TIDEWARDEN_FAULT_LOG      a file that gets one line per watched step: "<step> <call> <name>",
//                             and "0 exchange <name>" for each exchange of names tried,
//                             and "0 fsync-folder <name>" for each flush of a folder, which is no step
//   TIDEWARDEN_FAULT_FILE     part of the names whose watched steps count (default: every name);
//                             a node's own steps stay in order when several nodes are in flight
//   TIDEWARDEN_FAULT_OPEN     part of a name whose every open fails with TIDEWARDEN_FAULT_ERRNO
//   TIDEWARDEN_FAULT_READ     part of a name whose every read fails with TIDEWARDEN_FAULT_ERRNO
//   TIDEWARDEN_FAULT_HANG     part of a name whose open first waits TIDEWARDEN_FAULT_HANG_SECONDS,
//                             as on a share that stopped answering
//   TIDEWARDEN_FAULT_FLUSH_MS each flush of a watched file first waits this many milliseconds,
//                             as on a slow file server
//   TIDEWARDEN_FAULT_RENAME_MS each rename of a watched file first waits this many milliseconds,
//                             as on a slow file server, and logs "0 rename-waits <name>" as it begins
//   TIDEWARDEN_FAULT_INTRUDER  a user number: right after a watched file is created, a process of
//                             that user tries to open it, for writing, else for reading, and logs
//                             "0 intruder-opened-rw", "-ro" or "0 intruder-refused"; with the file
//                             open for reading it holds a shared lock on it for a second, for
//                             writing it writes INTRUDER at its start a second later; then it
//                             logs "0 intruder-done" once it has let go of the file
//   TIDEWARDEN_FAULT_RACER     a user number: right after each write, flush, change of owner or mode,
//                             and setting or removal of an extended attribute of a file whose name
//                             holds "pcboard.dat" (the node file, or its temporary file), a process
//                             of that user tries to open that file for writing and writes RACER at
//                             offset 65536; logs "0 racer-wrote <name> <call>" or "0 racer-refused
//                             <name> <call>". TIDEWARDEN_FAULT_RACER_AT: only at the moment of
//                             this number, from 1 (default: at every one)
//   TIDEWARDEN_FAULT_EDIT      a user number: once the program has read to the end of the first file
//                             whose name holds "pcboard.dat", a process of that user
//                             appends "edited meanwhile" to that file, as the BBS or the sysop would
//   TIDEWARDEN_FAULT_PLANT     once set, just before the first rename of a watched file another
//                             file is put in place of the name it goes to, as a program racing
//                             the run would, and the rename after that (the swap back) fails with EIO
//   TIDEWARDEN_FAULT_EDIT_BEFORE_MOVE once set, just before the first rename of a watched file the
//                             first byte of the file it goes to is changed where it is (to E,
//                             or to e where it is E): the same size, other bytes
//   TIDEWARDEN_FAULT_PLANT_NEW once set, right after the first watched file is closed, another
//                             file is renamed over its name, as a board user who may write the
//                             node folder could, before the run moves it into place
//   TIDEWARDEN_FAULT_FOLDER_FLUSH_ERRNO  each flush of a folder fails with this error
//   TIDEWARDEN_FAULT_FREE_BLOCKS the free blocks that fstatvfs reports to ordinary users
//   TIDEWARDEN_FAULT_PWRITE, TIDEWARDEN_FAULT_PWRITE_FROM, TIDEWARDEN_FAULT_PWRITE_COUNT
//                             part of a name (its end, where the part ends in $) whose writes at an offset fail with
//                             TIDEWARDEN_FAULT_ERRNO: PWRITE_COUNT of them (default all),
//                             from the PWRITE_FROM-th on (from 1); with TIDEWARDEN_FAULT_PWRITE_KILL
//                             set, the first of them writes half its bytes and the process is
//                             killed, as a kill in the middle of a write would leave it
//   TIDEWARDEN_FAULT_FSYNC, TIDEWARDEN_FAULT_FSYNC_COUNT
//                             part of a name (its end, where the part ends in $) whose first FSYNC_COUNT flushes to
//                             disk (default 1) fail with TIDEWARDEN_FAULT_ERRNO, as on a server that went away
//   TIDEWARDEN_FAULT_UNLINK_BUSY the first this many deletions of watched files fail with EBUSY,
//                             as an SMB client's do while a close that returned has not yet
//                             reached the server (smbnetfs closes a file there only afterwards)
//   TIDEWARDEN_FAULT_SWAP_LINK, TIDEWARDEN_FAULT_SWAP_TARGET
//                             once the program has read to the end of the first file
//                             whose name holds "pcboard.dat", the link SWAP_LINK is
//                             made to point to SWAP_TARGET instead, in one rename, as a board
//                             user racing the program would
//   TIDEWARDEN_FAULT_MOVE_FOLDER, TIDEWARDEN_FAULT_MOVE_TO
//                             at the same moment, the folder MOVE_FOLDER is renamed to MOVE_TO
//                             (off the drive) and a new folder of its name made, holding a copy
//                             of its pcboard.dat, as a board user who owns the node folder could
// Each fchmod with a set-ID bit and each fsetxattr of a capability, of any file, is logged as
// "0 privilege-given <name> set-id" or "... capability".
// After each rename of a watched file, a ".fuse_hidden" entry beside it is logged as
// "0 moved-aside <name>": a FUSE share moved the old file aside because it was still open.
// The watched steps: creating the temporary file, each write to it, its flush
// to disk, its close, and its rename. Each rename also logs "0 locked <name>" or
// "0 unlocked <name>": whether the file renamed is still locked by its writer.
// Names are logged as full paths, also those given relative to an open folder.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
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

// Whether `name` holds `pattern`; a pattern that ends in $ must end it.
bool holds(const char* name, const char* pattern) {
    const std::size_t length = std::strlen(pattern);
    if (length == 0 || pattern[length - 1] != '$') return std::strstr(name, pattern) != nullptr;
    const std::size_t name_length = std::strlen(name);
    return name_length >= length - 1 && std::strncmp(name + name_length - (length - 1), pattern, length - 1) == 0;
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

// Moves folder MOVE_FOLDER to MOVE_TO, off the drive, and makes a new folder of
// its name holding a copy of its pcboard.dat, once.
void move_folder() {
    static bool moved = false;
    const char* folder = std::getenv("TIDEWARDEN_FAULT_MOVE_FOLDER");
    const char* to = std::getenv("TIDEWARDEN_FAULT_MOVE_TO");
    if (moved || !folder || !to) return;
    moved = true;
    static auto real_rename = next<int (*)(const char*, const char*)>("rename");
    static auto real_open = next<int (*)(const char*, int, ...)>("open");
    static auto real_read = next<ssize_t (*)(int, void*, size_t)>("read");
    static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
    static auto real_close = next<int (*)(int)>("close");
    char from_file[4200], to_file[4200];
    std::snprintf(from_file, sizeof from_file, "%s/pcboard.dat", to);
    std::snprintf(to_file, sizeof to_file, "%s/pcboard.dat", folder);
    if (real_rename(folder, to) != 0 || mkdir(folder, 0755) != 0) {
        log_line(0, "move-failed", folder);
        return;
    }
    int in = real_open(from_file, O_RDONLY | O_CLOEXEC);
    int out = real_open(to_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    char block[65536];
    for (ssize_t n; in >= 0 && out >= 0 && (n = real_read(in, block, sizeof block)) > 0;)
        if (real_write(out, block, static_cast<size_t>(n)) != n) break;
    real_close(in);
    real_close(out);
    log_line(0, "moved-folder", folder);
}

// Runs `body` in a child process as user `user` and waits for it; what it returns
// (one byte) is its answer. The child lives on after answering when `linger` is set.
char as_user(long user, bool linger, const auto& body, const auto& after) {
    int answer[2];
    if (pipe(answer) != 0) return '?';
    pid_t child = fork();
    if (child == 0) {
        char result = '?';
        if (setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(user)) == 0 &&
            setuid(static_cast<uid_t>(user)) == 0)
            result = body();
        static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
        if (real_write(answer[1], &result, 1) < 0) _exit(1);
        if (linger) after(result);
        _exit(0);
    }
    static auto real_close = next<int (*)(int)>("close");
    real_close(answer[1]);
    char result = '?';
    static auto real_read = next<ssize_t (*)(int, void*, size_t)>("read");
    if (real_read(answer[0], &result, 1) != 1) result = '?';
    real_close(answer[0]);
    if (!linger) waitpid(child, nullptr, 0);
    return result;
}

// A board user tries the file `name` that the program has just made.
void intrude(const char* name) {
    const char* user = std::getenv("TIDEWARDEN_FAULT_INTRUDER");
    if (!user || !*user) return;
    static int fd = -1;
    char result = as_user(
        std::atol(user), true,
        [&] {
            static auto real_open = next<int (*)(const char*, int, ...)>("open");
            fd = real_open(name, O_RDWR | O_CLOEXEC);
            if (fd >= 0) return 'w';
            fd = real_open(name, O_RDONLY | O_CLOEXEC);
            return fd >= 0 ? 'r' : 'n';
        },
        [&](char opened) {
            if (opened == 'n') return;
            if (opened == 'r') flock(fd, LOCK_SH);  // a reader can only hold the run up; a writer waits its turn
            pause_for(1);
            static auto real_pwrite = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
            if (opened == 'w' && real_pwrite(fd, "INTRUDER", 8, 0) < 0) _exit(1);
            static auto real_close = next<int (*)(int)>("close");
            real_close(fd);
            log_line(0, "intruder-done", name);
        });
    log_line(0, result == 'w' ? "intruder-opened-rw" : result == 'r' ? "intruder-opened-ro" : "intruder-refused", name);
}

// The path of open descriptor `fd`.
const char* name_of(int fd, char* name, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, name, size - 1);
    name[length < 0 ? 0 : length] = '\0';
    return name;
}

// A board user who may write the node file, and so may open any file that
// grants them as much, races the program at the moment just after `call` on `fd`.
void race(int fd, const char* call) {
    const char* user = std::getenv("TIDEWARDEN_FAULT_RACER");
    if (!user || !*user) return;
    char name[4096];
    if (!std::strstr(name_of(fd, name, sizeof name), "pcboard.dat") || std::strstr(name, " (deleted)")) return;
    static std::atomic<long> moments{0};
    long moment = ++moments;
    long chosen = std::atol(setting("TIDEWARDEN_FAULT_RACER_AT", "0"));
    if (chosen != 0 && moment != chosen) return;
    auto write_in = [&] {
        static auto real_open = next<int (*)(const char*, int, ...)>("open");
        static auto real_pwrite = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
        int file = real_open(name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        return file >= 0 && real_pwrite(file, "RACER", 5, 65536) == 5 ? 'w' : 'n';
    };
    char result = as_user(std::atol(user), false, write_in, [](char) {});
    char line[4200];
    std::snprintf(line, sizeof line, "%s %s", name, call);
    log_line(0, result == 'w' ? "racer-wrote" : "racer-refused", line);
}

// The program asks that `fd` be given a privilege of its own.
void log_privilege(int fd, const char* what) {
    char name[4096];
    char line[4200];
    std::snprintf(line, sizeof line, "%s %s", name_of(fd, name, sizeof name), what);
    log_line(0, "privilege-given", line);
}

// Another program appends to the node file `fd` that the program has just read to its end.
void edit_meanwhile(int fd) {
    const char* user = std::getenv("TIDEWARDEN_FAULT_EDIT");
    if (!user || !*user) return;
    char name[4096];
    name_of(fd, name, sizeof name);
    auto edit = [&] {
        static auto real_open = next<int (*)(const char*, int, ...)>("open");
        static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
        int file = real_open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
        const char line[] = "edited meanwhile\r\n";
        return file >= 0 && real_write(file, line, sizeof line - 1) > 0 ? 'y' : 'n';
    };
    char result = as_user(std::atol(user), false, edit, [](char) {});
    log_line(0, result == 'y' ? "edited" : "edit-failed", name);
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
    if (creates_watched && fd >= 0) intrude(name);
    const char* unreadable = std::getenv("TIDEWARDEN_FAULT_READ");
    if (fd >= 0 && fd < kMostFds) g_read_fails[fd] = unreadable && *unreadable && std::strstr(name, unreadable);
    // The first node file read to its end is the moment; a look that reads nothing is none.
    if (fd >= 0 && fd < kMostFds && std::strstr(name, "pcboard.dat") && !(flags & O_CREAT))
        g_swap_at_end[fd] = (flags & O_ACCMODE) == O_RDONLY;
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

// Puts another file in place of `to` before the first rename; true for the rename after it.
// Puts a file holding `content` in place of `target` in one rename, as a program racing the run would.
void plant(const char* target, const char* content) {
    char planted[4200];
    std::snprintf(planted, sizeof planted, "%s.planted", target);
    static auto real_open = next<int (*)(const char*, int, ...)>("open");
    static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
    static auto real_close = next<int (*)(int)>("close");
    static auto real_rename = next<int (*)(const char*, const char*)>("rename");
    int fd = real_open(planted, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || real_write(fd, content, std::strlen(content)) < 0 || real_close(fd) != 0 ||
        real_rename(planted, target) != 0)
        log_line(0, "plant-failed", target);
}

bool plant_before_rename(int to_folder, const char* to) {
    if (!std::getenv("TIDEWARDEN_FAULT_PLANT")) return false;
    static int renames = 0;
    if (++renames == 2) return true;
    if (renames != 1) return false;
    char target[4096];
    full_name(to_folder, to, target, sizeof target);
    plant(target, "the other program's file\r\n");
    return false;
}

// Logs the rename of `from` and whether it is still locked; true when this rename is the step that fails.
// Changes the first byte of the file `to` names where it is, once, as the sysop's editor
// might just before the move: its size stays, its bytes and modification time do not.
void edit_before_move(int to_folder, const char* to) {
    static bool edited = false;
    if (edited || !std::getenv("TIDEWARDEN_FAULT_EDIT_BEFORE_MOVE")) return;
    edited = true;
    char target[4096];
    full_name(to_folder, to, target, sizeof target);
    static auto real_open = next<int (*)(const char*, int, ...)>("open");
    static auto real_close = next<int (*)(int)>("close");
    static auto real_pread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    static auto real_pwrite = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    int file = real_open(target, O_RDWR | O_CLOEXEC);
    char first = 0;
    bool done = file >= 0 && real_pread(file, &first, 1, 0) == 1;
    first = first == 'E' ? 'e' : 'E';
    done = done && real_pwrite(file, &first, 1, 0) == 1;
    if (file >= 0) real_close(file);
    log_line(0, done ? "edited-before-move" : "edit-failed", target);
}

bool rename_fails(int from_folder, const char* from, int to_folder, const char* to) {
    if (!names_watched_file(from)) return false;
    char name[4096];
    full_name(from_folder, from, name, sizeof name);
    if (const double pause = std::atof(setting("TIDEWARDEN_FAULT_RENAME_MS", "0")); pause > 0) {
        log_line(0, "rename-waits", name);
        pause_for(pause / 1000);
    }
    edit_before_move(to_folder, to);
    if (plant_before_rename(to_folder, to)) {
        log_line(0, "swap-back-fails", name);
        errno = EIO;
        return true;
    }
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
    static std::atomic<bool> node_file_read{false};
    if (n == 0 && fd >= 0 && fd < kMostFds && g_swap_at_end[fd] && !node_file_read.exchange(true)) {
        g_swap_at_end[fd] = false;
        swap_link();
        move_folder();
        edit_meanwhile(fd);
    }
    return n;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd_watched(fd) && step_fails("write", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    ssize_t written = next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
    if (written > 0) race(fd, "write");
    return written;
}

int fsync(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char name[4096];
        log_line(0, "fsync-folder", name_of(fd, name, sizeof name));
        if (const char* error = std::getenv("TIDEWARDEN_FAULT_FOLDER_FLUSH_ERRNO")) {
            errno = std::atoi(error);
            return -1;
        }
    }
    if (const char* pattern = std::getenv("TIDEWARDEN_FAULT_FSYNC"); pattern && *pattern) {
        char name[4096];
        static std::atomic<long> flushes{0};
        if (holds(name_of(fd, name, sizeof name), pattern) &&
            ++flushes <= std::atol(setting("TIDEWARDEN_FAULT_FSYNC_COUNT", "1"))) {
            log_line(0, "fsync-fails", name);
            errno = fault_errno();
            return -1;
        }
    }
    if (fd_watched(fd)) pause_for(std::atof(setting("TIDEWARDEN_FAULT_FLUSH_MS", "0")) / 1000);
    if (fd_watched(fd) && step_fails("fsync", g_watched_name[fd])) {
        errno = fault_errno();
        return -1;
    }
    int result = next<int (*)(int)>("fsync")(fd);
    if (result == 0) race(fd, "fsync");
    return result;
}

// Renames another file over the watched file `name`, just closed, once.
void plant_over_new(const char* name) {
    static bool planted = false;
    if (planted || !std::getenv("TIDEWARDEN_FAULT_PLANT_NEW")) return;
    planted = true;
    plant(name, "a board user's file\r\n");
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
    if (watched) plant_over_new(g_watched_name[fd]);
    return result;
}

// Logs a file that a FUSE share moved aside in the folder of `to`, just renamed to.
void log_moved_aside(int to_folder, const char* to) {
    char target[4096];
    full_name(to_folder, to, target, sizeof target);
    char* slash = std::strrchr(target, '/');
    if (!slash) return;
    *slash = '\0';
    DIR* dir = opendir(target);
    if (!dir) return;
    while (dirent* entry = readdir(dir))
        if (std::strncmp(entry->d_name, ".fuse_hidden", 12) == 0) log_line(0, "moved-aside", entry->d_name);
    closedir(dir);
}

int fstatvfs(int fd, struct statvfs* vfs) {
    int result = next<int (*)(int, struct statvfs*)>("fstatvfs")(fd, vfs);
    if (const char* blocks = std::getenv("TIDEWARDEN_FAULT_FREE_BLOCKS"); result == 0 && blocks)
        vfs->f_bavail = std::strtoul(blocks, nullptr, 10);
    return result;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    const char* pattern = std::getenv("TIDEWARDEN_FAULT_PWRITE");
    if (pattern && *pattern) {
        char name[4096];
        static std::atomic<long> writes{0};
        long from = std::atol(setting("TIDEWARDEN_FAULT_PWRITE_FROM", "1"));
        long failing = std::atol(setting("TIDEWARDEN_FAULT_PWRITE_COUNT", "1000000"));
        long write = holds(name_of(fd, name, sizeof name), pattern) ? ++writes : 0;
        if (write >= from && write < from + failing && std::getenv("TIDEWARDEN_FAULT_PWRITE_KILL")) {
            next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, count / 2, offset);
            raise(SIGKILL);
        }
        if (write >= from && write < from + failing) {
            log_line(0, "pwrite-fails", name);
            errno = fault_errno();
            return -1;
        }
    }
    ssize_t written = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, count, offset);
    if (written > 0) race(fd, "pwrite");
    return written;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) { return pwrite(fd, buffer, count, offset); }

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    if (rename_fails(from_folder, from, to_folder, to)) return -1;
    int result = next<int (*)(int, const char*, int, const char*)>("renameat")(from_folder, from, to_folder, to);
    if (result == 0 && names_watched_file(from)) log_moved_aside(to_folder, to);
    return result;
}

// The rename of a temporary file, as an exchange of names where the file system has one.
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) && names_watched_file(from)) log_line(0, "exchange", from);
    if (rename_fails(from_folder, from, to_folder, to)) return -1;
    int result = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_folder, from,
                                                                                              to_folder, to, flags);
    if (result == 0 && names_watched_file(from)) log_moved_aside(to_folder, to);
    return result;
}

int fchown(int fd, uid_t owner, gid_t group) {
    int result = next<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
    if (result == 0) race(fd, "fchown");
    return result;
}

int fchmod(int fd, mode_t mode) {
    if (mode & (S_ISUID | S_ISGID)) log_privilege(fd, "set-id");
    int result = next<int (*)(int, mode_t)>("fchmod")(fd, mode);
    if (result == 0) race(fd, "fchmod");
    return result;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (std::strcmp(name, "security.capability") == 0) log_privilege(fd, "capability");
    int result = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value, size, flags);
    if (result == 0) race(fd, name);
    return result;
}

int fremovexattr(int fd, const char* name) {
    int result = next<int (*)(int, const char*)>("fremovexattr")(fd, name);
    if (result == 0) race(fd, name);
    return result;
}

int unlinkat(int folder, const char* path, int flags) {
    static std::atomic<long> refused{0};
    if (names_watched_file(path) && refused.fetch_add(1) < std::atol(setting("TIDEWARDEN_FAULT_UNLINK_BUSY", "0"))) {
        char name[4096];
        log_line(0, "unlink-busy", full_name(folder, path, name, sizeof name));
        errno = EBUSY;
        return -1;
    }
    return next<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags);
}

}  // extern "C"
