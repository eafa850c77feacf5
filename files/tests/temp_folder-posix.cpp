/*
 * Changes inode flags and permissions for tests, and runs test bodies in forked children under
 * another user or a resource limit. The flag helpers open the path themselves, and allow_removal
 * uses them to clear what would stop a folder's deletion. Identity, groups and limits are changed
 * in the child alone, so the calling test process keeps its own; what comes back is an exit code.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/tests/temp_folder.h"
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tw::test {

bool change_inode_flags(const std::string& path, int add, int remove) {
#ifdef __linux__
    // O_NOFOLLOW makes a symbolic link fail here instead of changing its target, and O_NONBLOCK
    // keeps a pipe without a writer from hanging the open.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        int wanted = (flags | add) & ~remove;
        // Nothing is set when the flags already fit, and after a change they are read back, so a
        // file system that drops a flag counts as a failure. With flags 0x80 and `add` 0x10, 0x90
        // must be read back.
        done = wanted == flags || ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
        done = done && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && flags == wanted;
    }
    close(fd);
    return done;
#else
    (void)path;
    (void)add;
    (void)remove;
    return false;
#endif
}

int inode_flags_of(const std::string& path) {
    int flags = 0;
#ifdef __linux__
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    close(fd);
#else
    (void)path;
#endif
    return flags;
}

int run_as_user(uid_t user, gid_t group, const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        gid_t groups[] = {group};
        // The user goes last: once setuid has given up root, the groups could no longer be
        // changed.
        if (setgroups(1, groups) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool refuse_new_files(const std::string& folder) {
    // Root is not held back by permission bits, so for root only the flag has an effect.
    if (geteuid() == 0) return change_inode_flags(folder, kImmutableFlag, 0);
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    return true;
}

namespace {

// Runs `body` in a child process whose limit `resource` is `bytes`; returns its exit code.
int run_with_limit(int resource, long bytes, const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        setrlimit(resource, &limit);
        // Left at its default, this signal would kill the child at the limit; ignored, the write
        // fails with an error that `body` can see.
        signal(SIGXFSZ, SIG_IGN);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_with_file_size_limit(long bytes, const std::function<int()>& body) {
    return run_with_limit(RLIMIT_FSIZE, bytes, body);
}

int run_with_memory_limit(long bytes, const std::function<int()>& body) {
    return run_with_limit(RLIMIT_AS, bytes, body);
}

void allow_removal(const std::string& folder) {
    std::error_code ignored;
    // Give back what a test took away from a folder, so everything can go.
    change_inode_flags(folder, 0, kImmutableFlag | kAppendOnlyFlag);
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it) {
        // Changing permissions follows links, so a link could otherwise alter something outside
        // the folder.
        if (it->is_symlink(ignored)) continue;
        change_inode_flags(it->path().string(), 0, kImmutableFlag | kAppendOnlyFlag);
        if (!it->is_directory(ignored)) continue;
        // Done before the iterator moves on, because only then does it open this folder to list
        // it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

std::string file_identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace tw::test
