#include "files/replacement-posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "files/metadata-posix.h"
#include "files/replacement.h"

namespace tw::posix {
namespace {

constexpr std::size_t kFolderFlushThreads = 8;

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

// The new content of a file that was read. It goes to a temporary file beside
// the old one, which is flushed to disk and renamed over it, when the new file
// can carry everything the old one had: owner, group, permissions, extended
// attributes and access lists, inode flags, its only link. Otherwise, or when
// the folder refuses the temporary file or the rename, the old file is
// rewritten in place from the complete new content, its growth written first,
// so that a full disk fails before any byte of the old content changes.
class PosixReplacement : public Replacement {
public:
    PosixReplacement(FolderCommits& commits, Fd folder, std::string name,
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

    FolderCommits& commits_;
    Fd folder_;
    std::string name_;
    Fd old_file_;  // open for reading: what the new file must carry over
    Fd target_;    // the old file, open for writing, for a rewrite in place
    struct stat old_stat_;
    std::string dos_name_;
    Fd content_;  // where the new content is written
    Fd lock_;     // the temporary file's lock, once its content is closed
};

}  // namespace

void FolderCommits::add(Fd folder, Fd lock) {
    std::lock_guard<std::mutex> guard(mutex_);
    held_locks_.push_back(std::move(lock));
    uncommitted_.push_back(std::move(folder));
}

void FolderCommits::commit() {
    // Each flush mostly waits on the disk, and the disk takes flushes that come
    // together at once: a few threads flush the folders side by side, each folder once.
    std::vector<Fd> folders;
    std::vector<Fd> locks;
    {
        std::lock_guard<std::mutex> guard(mutex_);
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
        while (helpers.size() + 1 < std::min(kFolderFlushThreads, folders.size())) helpers.emplace_back(flush_folders);
    } catch (const std::system_error&) {
        // no more threads to be had: fewer of them flush it all
    }
    flush_folders();
    for (std::thread& helper : helpers) helper.join();
}

std::unique_ptr<WriteFile> make_replacement(FolderCommits& commits, Fd folder, std::string name,
                                            const std::optional<std::vector<std::string>>& listing, Fd old_file,
                                            Fd target, const struct stat& old_stat, std::string dos_name) {
    return std::make_unique<PosixReplacement>(commits, std::move(folder), std::move(name), listing, std::move(old_file),
                                              std::move(target), old_stat, std::move(dos_name));
}

PosixReplacement::PosixReplacement(FolderCommits& commits, Fd folder, std::string name,
                                   const std::optional<std::vector<std::string>>& listing, Fd old_file, Fd target,
                                   const struct stat& old_stat, std::string dos_name)
    : commits_(commits),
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
        commits_.add(std::move(folder_), std::move(lock_));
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
    if (!rewrite_from(source, target, static_cast<std::uint64_t>(now.st_size),
                      static_cast<std::uint64_t>(content.st_size)))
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

}  // namespace tw::posix
