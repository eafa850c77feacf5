/*
 * Gives tests real folders to work in and child processes that run as another user or under a
 * resource limit. A TempFolder makes a uniquely named folder, resolves the relative paths its
 * methods take beneath it, and deletes it in its destructor, where inode flags are lifted first
 * because they would block the delete. The child runners share one pattern: fork, restrict the
 * child, run the body there and hand back its exit code, so the restriction does not reach the
 * test process.
 */
#include "console/tests/temp_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tw::test {

bool change_inode_flags(const std::string& path, int add, int remove) {
#ifdef __linux__
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOFOLLOW makes it
    // fail on a symbolic link instead of reaching the link's target.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        int wanted = (flags | add) & ~remove;
        done = wanted == flags || ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
        // Reading the flags back catches a filesystem that accepts the call but does not keep
        // every bit.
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
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Exit code 99 tells that the switch failed, so a body should not return 99
        // itself.
        if (setgroups(1, groups) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(99);
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool refuse_new_files(const std::string& folder) {
    // Root passes the permission checks on write bits, so only the immutable flag stops it.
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
        // Growing past the file size limit raises SIGXFSZ, which kills by default; ignored, the
        // write fails with EFBIG and the body can see the error.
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

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path().string()) {}

TempFolder::TempFolder(const std::string& parent) {
    // mkdtemp replaces the six X characters in this buffer, so the pattern holds the real path
    // afterwards.
    std::string pattern = (fs::path(parent) / "tidewarden-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Give back what a test took away from a folder, so everything can go.
    change_inode_flags(path_, 0, kImmutableFlag | kAppendOnlyFlag);
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator(); ++it) {
        // The permission change below follows links and would alter a target outside this folder.
        if (it->is_symlink(ignored)) continue;
        change_inode_flags(it->path().string(), 0, kImmutableFlag | kAppendOnlyFlag);
        if (!it->is_directory(ignored)) continue;
        // Comes after the flags are lifted, since an immutable inode refuses new permissions, and
        // before the iterator's next step, which opens this folder to descend into it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string& relative, const std::string& content) const {
    fs::path full = fs::path(path_) / relative;
    fs::create_directories(full.parent_path());
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
}

std::string TempFolder::read(const std::string& relative) const {
    std::ifstream in(fs::path(path_) / relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempFolder::exists(const std::string& relative) const { return fs::exists(fs::path(path_) / relative); }

std::string TempFolder::make_folder(const std::string& relative) const {
    fs::path full = fs::path(path_) / relative;
    fs::create_directories(full);
    return full.string();
}

int TempFolder::entry_count(const std::string& relative) const {
    return static_cast<int>(
        std::distance(fs::directory_iterator(fs::path(path_) / relative), fs::directory_iterator()));
}

std::string host_in_temporary_names() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string kept;
    for (const char* c = host; *c && kept.size() < 40; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') kept += *c;
    return kept.empty() ? "host" : kept;
}

std::string numbered_lines(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
}

std::vector<std::string> crlf_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        // "a\r\nb" gives "a" and "b"; "a\r\n" gives just "a", with no empty line after it; empty
        // content gives no lines.
        auto end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace tw::test
