// The file system on a POSIX machine. A path is walked once, folder by folder,
// without following any link the walk has not checked; the node tree belongs to
// the board's users while the operator may run as root, so each name, link and
// file type found there is treated as untrusted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "console/dos_error.h"
#include "console/file_system.h"
#include "console/file_system_common.h"

namespace tw {
namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path
constexpr std::size_t kFolderFlushThreads = 8;

// An open descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes and tells whether that went well.
    bool close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_ = -1;
};

// The DOS message for host error `errno_value`.
std::string dos_message(int errno_value) {
    switch (errno_value) {
        case ENOENT: return "File not found";
        case ENOTDIR: return "Path not found";
        case ENAMETOOLONG: return "Bad file name";
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
        case EISDIR: return "Path/File access error";
        case EBUSY:
        case ETXTBSY:
        case EAGAIN: return "Permission denied";
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "Disk full";
        case EMFILE:
        case ENFILE: return "Too many files";
        case ENOMEM: return "Out of memory";
        default: return "Device I/O error";
    }
}

[[noreturn]] void fail(int error, const std::string& place, const std::string& detail = "") {
    throw DosError{dos_message(error), detail.empty() ? place : place + " (" + detail + ")"};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What a folder entry that is no regular file is, for the message that refuses it.
std::string kind_of(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a regular file";
}

// Opens `name` in `folder` without following a link and without waiting on a FIFO or device.
int open_entry(int folder, const std::string& name, int flags, mode_t mode = 0) {
    return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

// The names in `folder`, read from a descriptor of its own.
std::vector<std::string> list_folder(int folder, const std::string& place) {
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) fail(errno, place);
    DIR* dir = fdopendir(listing);
    if (!dir) {
        int error = errno;
        ::close(listing);
        fail(error, place);
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

// What the walk found: the open folder holding the entry, and the entry itself.
struct Found {
    Fd folder;
    std::string name;  // as the folder holds it; "." for the folder itself
    bool exists = false;
    struct stat st {};  // the entry, never what a link points to
    // The folder's names, when the walk listed it to match the entry: on a share each listing costs round trips.
    std::optional<std::vector<std::string>> listing;
};

// Walks `path` from its base. Links are followed only while they stay beneath
// the base; a folder entry that matches a DOS name only ignoring case is used
// when it is the only one.
class Walk {
public:
    Walk(const HostPath& path, std::string place) : path_(path), place_(std::move(place)) {}

    Found run() {
        base_ = Fd(::open(path_.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!base_) fail(errno == ENOENT ? ENOTDIR : errno, place_, path_.base_name + " is " + path_.base);
        back_to_base();
        for (const std::string& name : path_.names) pending_.push_back({name, true});
        while (!pending_.empty()) {
            Step step = pending_.front();
            pending_.pop_front();
            bool last = pending_.empty();
            if (step.name == "..") {
                up();
            } else if (step.name != ".") {
                if (auto found = visit(step, last)) return std::move(*found);
                continue;
            }
            if (last) return folder_itself();
        }
        return folder_itself();
    }

private:
    struct Step {
        std::string name;
        bool dos;  // a DOS name, matched ignoring case; a link's target is matched exactly
    };

    // Takes one step down; the entry when it is the last.
    std::optional<Found> visit(const Step& step, bool last) {
        int folder = current_.get();
        listing_.reset();
        std::optional<std::string> name = step.dos ? match(folder, step.name) : step.name;
        struct stat st {};
        if (name && fstatat(folder, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(errno, place_);
            name.reset();
        }
        if (!name) {
            if (!last) fail(ENOTDIR, place_);
            return Found{std::move(current_), step.name, false, {}, std::move(listing_)};
        }
        if (S_ISLNK(st.st_mode)) {
            follow(folder, *name);
            return std::nullopt;
        }
        if (last) return Found{std::move(current_), *name, true, st, std::move(listing_)};
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, place_);
        Fd next(::openat(folder, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Changed since it was looked at: look again, as often as a link may be followed.
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) fail(errno, place_);
            count_link(*name);
            pending_.push_front(step);
            return std::nullopt;
        }
        current_ = std::move(next);
        chain_.push_back(identity(current_.get()));
        return std::nullopt;
    }

    // One folder up, which must be the folder the walk came down from.
    void up() {
        if (chain_.size() == 1) fail(EACCES, place_, "a link leads outside " + path_.base_name);
        chain_.pop_back();
        Fd parent(::openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent) fail(errno, place_);
        if (identity(parent.get()) != chain_.back()) fail(EACCES, place_, "a folder was moved meanwhile");
        current_ = std::move(parent);
    }

    void back_to_base() {
        current_ = Fd(fcntl(base_.get(), F_DUPFD_CLOEXEC, 0));
        if (!current_) fail(errno, place_);
        chain_ = {identity(base_.get())};
    }

    std::pair<dev_t, ino_t> identity(int folder) {
        struct stat st {};
        if (fstat(folder, &st) != 0) fail(errno, place_);
        return {st.st_dev, st.st_ino};
    }

    // The one entry of `folder` that `dos_name` names.
    std::optional<std::string> match(int folder, const std::string& dos_name) {
        listing_ = list_folder(folder, place_);
        return match_dos_name(*listing_, dos_name, place_);
    }

    // Puts the components of link `name`'s target in its place.
    void follow(int folder, const std::string& name) {
        count_link(name);
        std::string target(4096, '\0');
        for (;;) {
            ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
            if (length < 0) {
                if (errno == EINVAL) {  // no longer a link: look at it again
                    pending_.push_front({name, false});
                    return;
                }
                fail(errno, place_);
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (target.empty()) fail(ENOENT, place_);
        std::vector<std::string> parts = split_path(target, '/');
        if (target.front() == '/') {
            parts = beneath_base(parts, name);
            back_to_base();
        }
        if (parts.empty()) parts.push_back(".");
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending_.push_front({*part, false});
    }

    void count_link(const std::string& name) {
        if (++links_ > kMostLinks) fail(ELOOP, place_, name + " is a link in a loop");
    }

    // The rest of absolute link target `parts` below the base, which it must name first.
    std::vector<std::string> beneath_base(const std::vector<std::string>& parts, const std::string& link) {
        std::vector<std::vector<std::string>> bases = {
            split_path(std::filesystem::path(path_.base).lexically_normal().string(), '/')};
        std::error_code error;
        auto canonical = std::filesystem::canonical(path_.base, error);
        if (!error) bases.push_back(split_path(canonical.string(), '/'));
        for (const auto& base : bases) {
            if (parts.size() >= base.size() && std::equal(base.begin(), base.end(), parts.begin()))
                return {parts.begin() + static_cast<std::ptrdiff_t>(base.size()), parts.end()};
        }
        fail(EACCES, place_, link + " is a link that leads outside " + path_.base_name);
    }

    Found folder_itself() {
        Found found{std::move(current_), ".", true, {}, std::nullopt};
        if (fstat(found.folder.get(), &found.st) != 0) fail(errno, place_);
        return found;
    }

    const HostPath& path_;
    std::string place_;
    Fd base_;
    Fd current_;                                  // the folder being searched
    std::vector<std::pair<dev_t, ino_t>> chain_;  // the folders from the base down to it
    std::deque<Step> pending_;
    std::optional<std::vector<std::string>> listing_;  // of the folder last searched by a DOS name
    int links_ = 0;
};

// Only a regular file is a node file or a settings file.
void refuse_unless_regular(const struct stat& st, const std::string& place) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR, place);
    if (!S_ISREG(st.st_mode)) fail(EACCES, place, "it is " + kind_of(st));
}

// The entry `path` names, which must be a regular file when it exists.
Found find_file(const HostPath& path, const std::string& place) {
    Found found = Walk(path, place).run();
    if (found.exists) refuse_unless_regular(found.st, place);
    return found;
}

// Opens the regular file `found` names with `flags`; the type is checked again on the open file.
Fd open_found(const Found& found, int flags, const std::string& place, struct stat& st) {
    Fd fd(open_entry(found.folder.get(), found.name, flags));
    if (!fd) fail(errno, place);
    if (fstat(fd.get(), &st) != 0) fail(errno, place);
    refuse_unless_regular(st, place);
    return fd;
}

// The DOS read-only attribute: a file without its owner's write permission, honoured even for root.
void refuse_read_only(const struct stat& st, const std::string& place) {
    if (!(st.st_mode & S_IWUSR)) fail(EACCES, place);
}

#ifdef __linux__
// Flags the file system sets on its own; every other inode flag a replacement must carry over.
constexpr int kManagedInodeFlags = FS_EXTENT_FL | FS_INDEX_FL | FS_HUGE_FILE_FL | FS_INLINE_DATA_FL | FS_TOPDIR_FL;

int inode_flags(int fd) {
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

// Gives `to` the inode flags of `from`; false when they cannot be the same.
bool carry_inode_flags(int from, int to) {
    int wanted = inode_flags(from) & ~kManagedInodeFlags;
    int have = inode_flags(to);
    if ((have & ~kManagedInodeFlags) == wanted) return true;
    int set = wanted | (have & kManagedInodeFlags);
    ioctl(to, FS_IOC_SETFLAGS, &set);
    return (inode_flags(to) & ~kManagedInodeFlags) == wanted;
}

// Every extended attribute of `fd` (the access lists among them) that this user may read.
std::optional<std::map<std::string, std::string>> extended_attributes(int fd) {
    std::map<std::string, std::string> attributes;
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
        if (errno == ENOTSUP) return attributes;
        return std::nullopt;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    size = flistxattr(fd, names.data(), names.size());
    if (size < 0) return std::nullopt;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        std::string name = names.c_str() + at;
        at += name.size() + 1;
        ssize_t length = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (length < 0) return std::nullopt;
        std::string value(static_cast<std::size_t>(length), '\0');
        length = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (length < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(length));
        attributes[name] = value;
    }
    return attributes;
}

// Makes the extended attributes of `to` those of `from`; false when they cannot be.
bool carry_extended_attributes(int from, int to) {
    auto wanted = extended_attributes(from);
    auto have = extended_attributes(to);
    if (!wanted || !have) return false;
    for (const auto& [name, value] : *have)
        if (!wanted->count(name) && fremovexattr(to, name.c_str()) != 0) return false;
    for (const auto& [name, value] : *wanted) {
        auto existing = have->find(name);
        if (existing != have->end() && existing->second == value) continue;
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return extended_attributes(to) == wanted;
}

// Append-only or immutable: a file that takes no rewrite, a folder that takes no rename.
bool may_not_change(int fd) { return inode_flags(fd) & (FS_APPEND_FL | FS_IMMUTABLE_FL); }
#else
bool carry_inode_flags(int, int) { return true; }
bool carry_extended_attributes(int, int) { return true; }
bool may_not_change(int) { return false; }
#endif

// A file of no name in the folder for temporary files, which vanishes when closed.
int unnamed_scratch_file(const std::string& folder) {
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string name = folder + "/.tidewarden-XXXXXX";
    int scratch = mkostemp(name.data(), O_CLOEXEC);
    if (scratch >= 0) unlink(name.c_str());
    return scratch;
}

// A replacement being written holds a lock on its temporary file until after its
// rename. A regular file of exactly such a name that holds none was left by a
// program that died (killed, or the power failed) and is removed, so that
// leftovers never pile up beside a node's file. Nothing else is touched.
void remove_leftovers(int folder, const std::string& prefix, const std::vector<std::string>& listing) {
    const time_t now = time(nullptr);
    for (const std::string& entry : listing) {
        auto writer = temporary_writer(entry, prefix);
        if (!writer) continue;
        struct stat named {
        }, opened{};
        if (fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
        if (!may_sweep(*writer, static_cast<double>(now - named.st_mtime))) continue;
        Fd fd(open_entry(folder, entry, O_RDONLY));
        if (!fd || fstat(fd.get(), &opened) != 0 || !same_file(named, opened)) continue;
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened))
            unlinkat(folder, entry.c_str(), 0);
    }
}

// Writes all of `bytes` at `offset`, or at the end for a negative one.
bool write_all(int fd, std::string_view bytes, off_t offset = -1) {
    while (!bytes.empty()) {
        ssize_t n =
            offset < 0 ? ::write(fd, bytes.data(), bytes.size()) : pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (offset >= 0) offset += n;
    }
    return true;
}

// A descriptor read and written at offsets; keeps the first errno of a failing call.
class PosixRandomAccess : public RandomAccess {
public:
    explicit PosixRandomAccess(int fd) : fd_(fd) {}
    bool read_at(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) override {
        for (;;) {
            ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return keep(errno);
            got = static_cast<std::size_t>(n);
            return n > 0 || keep(EIO);  // the content ended early
        }
    }
    bool write_at(std::string_view bytes, std::uint64_t offset) override {
        return write_all(fd_, bytes, static_cast<off_t>(offset)) || keep(errno);
    }
    bool truncate(std::uint64_t size) override { return ftruncate(fd_, static_cast<off_t>(size)) == 0 || keep(errno); }
    int error() const { return error_; }

private:
    bool keep(int error) {
        if (error_ == 0) error_ = error;
        return false;
    }
    int fd_;
    int error_ = 0;
};

class PosixFileSystem;

// A plain file being written: a settings file.
class PosixWriteFile : public WriteFile {
public:
    PosixWriteFile(Fd fd, std::string dos_name) : fd_(std::move(fd)), dos_name_(std::move(dos_name)) {}
    void write(std::string_view bytes) override {
        if (!write_all(fd_.get(), bytes)) fail(errno, "writing " + dos_name_);
    }
    void flush_to_disk() override {
        if (fsync(fd_.get()) != 0) fail(errno, "writing " + dos_name_);
    }
    void finish() override {
        if (fd_ && !fd_.close()) fail(errno, "closing " + dos_name_);
    }

private:
    Fd fd_;
    std::string dos_name_;
};

// The new content of a file that was read. It goes to a temporary file beside
// the old one, which is flushed to disk and renamed over it, when the new file
// can carry everything the old one had: owner, group, permissions, extended
// attributes and access lists, inode flags, its only link. Otherwise, or when
// the folder refuses the temporary file or the rename, the old file is
// rewritten in place from the complete new content, its growth written first,
// so that a full disk fails before any byte of the old content changes.
class PosixReplacement : public Replacement {
public:
    PosixReplacement(PosixFileSystem& file_system, Fd folder, std::string name,
                     const std::optional<std::vector<std::string>>& listing, Fd old_file, Fd target,
                     const struct stat& old_stat, std::string dos_name);
    ~PosixReplacement() override { abandon(); }

    void write(std::string_view bytes) override {
        if (!write_all(content_.get(), bytes)) fail(errno, "writing " + dos_name_);
    }

private:
    bool carry_metadata() override;
    void write_to_disk() override;
    void check_still_in_place() override;
    bool move_into_place() override;
    void rewrite_in_place() override;
    // Renames the new file over the old one; false when the folder refuses it.
    bool rename_over_old_file();
    void abandon() {
        if (!temporary_name_.empty()) unlinkat(folder_.get(), temporary_name_.c_str(), 0);
        temporary_name_.clear();
    }

    PosixFileSystem& file_system_;
    Fd folder_;
    std::string name_;
    Fd old_file_;  // open for reading: what the new file must carry over
    Fd target_;    // the old file, open for writing, for a rewrite in place
    struct stat old_stat_;
    std::string dos_name_;
    Fd content_;                  // where the new content is written
    Fd lock_;                     // the temporary file's lock, once its content is closed
};

class PosixReadFile : public ReadFile {
public:
    PosixReadFile(PosixFileSystem& file_system, Found found, Fd fd, const struct stat& st, std::string dos_name)
        : file_system_(file_system),
          folder_(std::move(found.folder)),
          name_(std::move(found.name)),
          listing_(std::move(found.listing)),
          fd_(std::move(fd)),
          st_(st),
          dos_name_(std::move(dos_name)) {}

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) fail(errno, "reading " + dos_name_);
        }
    }

    std::unique_ptr<WriteFile> replacement() override;

private:
    PosixFileSystem& file_system_;
    Fd folder_;
    std::string name_;
    std::optional<std::vector<std::string>> listing_;  // the folder's names, as the walk found them
    Fd fd_;
    struct stat st_;
    std::string dos_name_;
};

class PosixFileSystem : public FileSystem {
public:
    // POSIX has no share modes: `shared` changes nothing.
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool /*shared*/) override {
        std::string place = "opening " + path.dos_name;
        Found found = find_file(path, place);
        if (!found.exists) fail(ENOENT, place);
        struct stat st {};
        Fd fd = open_found(found, O_RDONLY, place, st);
        return std::make_unique<PosixReadFile>(*this, std::move(found), std::move(fd), st, path.dos_name);
    }

    std::unique_ptr<WriteFile> open_write(const HostPath& path, bool append) override {
        std::string place = "opening " + path.dos_name;
        Found found = find_file(path, place);
        struct stat st {};
        Fd fd;
        if (found.exists) {
            refuse_read_only(found.st, place);
            fd = open_found(found, append ? O_RDWR : O_WRONLY | O_TRUNC, place, st);
        } else {
            fd = Fd(open_entry(found.folder.get(), found.name, O_RDWR | O_CREAT | O_EXCL, 0666));
            if (!fd) fail(errno, place);
        }
        if (append) go_to_end(fd.get(), place);
        return std::make_unique<PosixWriteFile>(std::move(fd), path.dos_name);
    }

    void remove(const HostPath& path) override {
        std::string place = "deleting " + path.dos_name;
        Found found = find_file(path, place);
        if (!found.exists) fail(ENOENT, place);
        refuse_read_only(found.st, place);
        if (unlinkat(found.folder.get(), found.name.c_str(), 0) != 0) fail(errno, place);
    }

    void commit() override {
        // Each flush mostly waits on the disk, and the disk takes flushes that come
        // together at once: a few threads flush the folders side by side, each folder once.
        std::vector<Fd> folders;
        std::vector<Fd> locks;
        {
            std::lock_guard<std::mutex> guard(uncommitted_mutex_);
            folders = std::move(uncommitted_);
            locks = std::move(held_locks_);
            uncommitted_.clear();
            held_locks_.clear();
        }
        std::mutex flushed_mutex;
        std::set<std::pair<dev_t, ino_t>> flushed;
        std::atomic<std::size_t> next{0};
        auto flush_folders = [&] {
            for (std::size_t i; (i = next++) < folders.size();) {
                struct stat st {};
                if (fstat(folders[i].get(), &st) != 0) continue;
                {
                    std::lock_guard<std::mutex> guard(flushed_mutex);
                    if (!flushed.insert({st.st_dev, st.st_ino}).second) continue;
                }
                fsync(folders[i].get());
            }
        };
        std::vector<std::thread> helpers;
        try {
            while (helpers.size() + 1 < std::min(kFolderFlushThreads, folders.size()))
                helpers.emplace_back(flush_folders);
        } catch (const std::system_error&) {
            // no more threads to be had: fewer of them flush it all
        }
        flush_folders();
        for (std::thread& helper : helpers) helper.join();
    }

    // Notes that `folder` holds a new entry whose name is not yet on disk, and
    // keeps `lock`, the lock of the file renamed there, until the commit.
    void changed(Fd folder, Fd lock) {
        std::lock_guard<std::mutex> guard(uncommitted_mutex_);
        held_locks_.push_back(std::move(lock));
        uncommitted_.push_back(std::move(folder));
    }

private:
    // Append goes on at the end, or at a Ctrl-Z among the last 128 bytes,
    // whatever stood behind it never readable.
    static void go_to_end(int fd, const std::string& place) {
        PosixRandomAccess file(fd);
        std::uint64_t end = 0;
        if (!end_for_append(file, static_cast<std::uint64_t>(lseek(fd, 0, SEEK_END)), end)) fail(file.error(), place);
        lseek(fd, static_cast<off_t>(end), SEEK_SET);
    }

    std::mutex uncommitted_mutex_;
    std::vector<Fd> uncommitted_;
    std::vector<Fd> held_locks_;  // closed once the folders are on disk
};

std::unique_ptr<WriteFile> PosixReadFile::replacement() {
    std::string place = "opening " + dos_name_;
    refuse_read_only(st_, place);
    if (may_not_change(fd_.get())) fail(EPERM, place);
    // The old file open for writing: any refusal of it shows before anything is written.
    struct stat target_stat {};
    Fd target(open_entry(folder_.get(), name_, O_WRONLY));
    if (!target) fail(errno, place);
    if (fstat(target.get(), &target_stat) != 0) fail(errno, place);
    if (!same_file(target_stat, st_)) fail(EACCES, place, "it was changed meanwhile");
    Fd folder(fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
    Fd old_file(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder || !old_file) fail(errno, place);
    return std::make_unique<PosixReplacement>(file_system_, std::move(folder), name_, listing_, std::move(old_file),
                                              std::move(target), st_, dos_name_);
}

PosixReplacement::PosixReplacement(PosixFileSystem& file_system, Fd folder, std::string name,
                                   const std::optional<std::vector<std::string>>& listing, Fd old_file, Fd target,
                                   const struct stat& old_stat, std::string dos_name)
    : file_system_(file_system),
      folder_(std::move(folder)),
      name_(std::move(name)),
      old_file_(std::move(old_file)),
      target_(std::move(target)),
      old_stat_(old_stat),
      dos_name_(std::move(dos_name)) {
    std::string place = "opening " + dos_name_;
    const std::string prefix = temporary_prefix(name_);
    remove_leftovers(folder_.get(), prefix, listing ? *listing : list_folder(folder_.get(), place));

    struct stat folder_stat {};
    if (fstat(folder_.get(), &folder_stat) != 0) fail(errno, place);
    const uid_t user = geteuid();
    // A sticky folder lets only a file's owner, the folder's owner or root rename over it.
    bool rename_refused =
        (folder_stat.st_mode & S_ISVTX) && user != 0 && user != old_stat_.st_uid && user != folder_stat.st_uid;
    // Another name of the same file would keep the old lines.
    bool in_place = old_stat_.st_nlink != 1 || rename_refused || may_not_change(folder_.get());
    for (int tries = 0; !in_place && !content_ && tries < kTemporaryNameTries; ++tries) {
        std::string candidate = new_temporary_name(prefix);
        // Made with the old file's permissions (less what the umask takes), which it gets in full before its rename.
        content_ = Fd(open_entry(folder_.get(), candidate, O_RDWR | O_CREAT | O_EXCL, old_stat_.st_mode & 0777));
        if (content_) {
            temporary_name_ = candidate;
            flock(content_.get(), LOCK_EX);  // held until after the rename: this replacement is alive
        } else if (errno == EACCES || errno == EPERM) {
            in_place = true;  // the folder takes no new file, but the file itself can be rewritten
        } else if (errno != EEXIST) {
            fail(errno, place);
        }
    }
    if (!content_ && !in_place) fail(EEXIST, place);
    if (in_place) {
        const char* folder_for_scratch = std::getenv("TMPDIR");
        content_ = Fd(unnamed_scratch_file(folder_for_scratch && *folder_for_scratch ? folder_for_scratch : "/tmp"));
        if (!content_) fail(errno, place, "no room for the new content");
    }
}

// Owner and group first (a change of owner clears the set-ID bits), then
// permissions, then access lists and attributes (which a write would clear).
bool PosixReplacement::carry_metadata() {
    int fd = content_.get();
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    bool owner_given = st.st_uid != old_stat_.st_uid || st.st_gid != old_stat_.st_gid;
    if (owner_given && fchown(fd, old_stat_.st_uid, old_stat_.st_gid) != 0) return false;
    // A change of owner clears the set-ID bits; otherwise the mode may already be right.
    if ((owner_given || (st.st_mode & 07777) != (old_stat_.st_mode & 07777)) &&
        fchmod(fd, old_stat_.st_mode & 07777) != 0)
        return false;
    if (!carry_inode_flags(old_file_.get(), fd) || !carry_extended_attributes(old_file_.get(), fd)) return false;
    if (fstat(fd, &st) != 0) return false;
    return st.st_uid == old_stat_.st_uid && st.st_gid == old_stat_.st_gid &&
           (st.st_mode & 07777) == (old_stat_.st_mode & 07777);
}

void PosixReplacement::check_still_in_place() {
    const std::string place = "replacing " + dos_name_;
    struct stat now {};
    if (fstatat(folder_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, place);
    if (!same_file(now, old_stat_)) fail(EACCES, place, "it was changed meanwhile");
}

// The lock stays across the close, and the rename.
void PosixReplacement::write_to_disk() {
    if (fsync(content_.get()) != 0) fail(errno, "writing " + dos_name_);
    lock_ = Fd(fcntl(content_.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock_) fail(errno, "closing " + dos_name_);
    if (!content_.close()) fail(errno, "closing " + dos_name_);
}

// The new file takes the old one's place, which must still hold the file that
// was read: it is never created anew, and another program's file is not overwritten.
// An exchange of the two names does both at once; a file system without one
// (a share, say) was looked at when the content went to disk.
bool PosixReplacement::rename_over_old_file() {
    const std::string place = "replacing " + dos_name_;
#ifdef RENAME_EXCHANGE
    if (renameat2(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat swapped {};
        if (fstatat(folder_.get(), temporary_name_.c_str(), &swapped, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(swapped, old_stat_)) {
            renameat2(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str(), RENAME_EXCHANGE);
            fail(EACCES, place, "it was changed meanwhile");
        }
        unlinkat(folder_.get(), temporary_name_.c_str(), 0);  // the old file, under the temporary name now
        return true;
    }
    if (errno == ENOENT) fail(ENOENT, place);
    if (errno == EACCES || errno == EPERM) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(errno, place);
#endif
    if (renameat(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str()) == 0) return true;
    if (errno == EACCES || errno == EPERM) return false;
    fail(errno, place);
}

bool PosixReplacement::move_into_place() {
    if (rename_over_old_file()) {
        temporary_name_.clear();
        file_system_.changed(std::move(folder_), std::move(lock_));
        return true;
    }
    content_ = std::move(lock_);  // the folder refuses the rename: the content goes in place instead
    return false;
}

void PosixReplacement::rewrite_in_place() {
    const std::string place = "writing " + dos_name_;
    struct stat now {
    }, content{};
    if (fstat(target_.get(), &now) != 0 || fstat(content_.get(), &content) != 0) fail(errno, place);
    if (now.st_nlink == 0) fail(ENOENT, "replacing " + dos_name_);
    PosixRandomAccess source(content_.get()), target(target_.get());
    if (!rewrite_from(source, target, static_cast<std::uint64_t>(now.st_size), static_cast<std::uint64_t>(content.st_size)))
        fail(target.error() ? target.error() : source.error(), place);
    // A write clears file capabilities, and for other users set-ID bits: give back what may be given back.
    if ((now.st_mode & 07777) != (old_stat_.st_mode & 07777) && fchmod(target_.get(), old_stat_.st_mode & 07777) != 0) {
        // only the owner or root may; the content is what matters
    }
    carry_extended_attributes(old_file_.get(), target_.get());
    if (fsync(target_.get()) != 0) fail(errno, place);
    if (!target_.close()) fail(errno, "closing " + dos_name_);
    abandon();
}

}  // namespace

std::string machine_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

std::unique_ptr<FileSystem> make_host_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace tw
