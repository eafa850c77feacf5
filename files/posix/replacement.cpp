#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "files/dos_error.h"
#include "files/posix/metadata.h"
#include "files/posix/replacement_steps.h"

namespace tw::posix {

std::string scratch_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

bool room_for(int fd, std::uint64_t bytes) {
    struct statvfs vfs {};
    if (fstatvfs(fd, &vfs) != 0) return true;  // a file system that cannot tell: the write itself will
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize >= bytes;
}

std::unique_ptr<WriteFile> make_replacement(FolderCommits& commits, OpenedFile opened) {
    std::string name = opened.name, dos_name = opened.dos_name;
    return std::make_unique<Replacement>(std::make_unique<PosixReplacement>(commits, std::move(opened)), name,
                                         std::move(dos_name));
}

PosixReplacement::PosixReplacement(FolderCommits& commits, OpenedFile opened)
    : commits_(commits),
      folder_(std::move(opened.folder)),
      kind_(file_system_kind(folder_.get())),
      name_(std::move(opened.name)),
      old_file_(std::move(opened.old_file)),
      old_stat_(opened.opened_stat),
      leads_here_(std::move(opened.leads_here)),
      dos_name_(std::move(opened.dos_name)),
      read_(std::move(opened.read)) {}

void PosixReplacement::write(std::string_view bytes) {
    const std::string place = "writing " + dos_name_;
    if (room_checked_ && !room_for(content_.get(), bytes.size())) fail(ENOSPC, place, "no room for the new content");
    if (!write_all(content_.get(), bytes)) fail(write_error(errno, bytes.size()), place);
    written_.add(bytes);
}

// SFTP has no code for a full disk: sshfs tells it as an I/O error. Where the
// server then has less room than the write needed, that is what it was.
int PosixReplacement::write_error(int error, std::uint64_t needed) const {
    struct statvfs vfs {};
    if (error != EIO || kind_.local || fstatvfs(folder_.get(), &vfs) != 0) return error;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < needed ? ENOSPC : error;
}

// Listed afresh through a description of its own, as the server has the
// folder now (smbnetfs lists a folder once an open; sshfs forgets what it
// knew of a folder once this client made a file in it).
std::vector<std::string> PosixReplacement::remove_leftovers(const std::string& prefix) {
    return sweep_leftovers(folder_.get(), prefix, list_folder_afresh(folder_.get(), "opening " + dos_name_),
                           !kind_.open_files_block_renames, temporary_name_);
}

// Opened, where a share's client would answer a look by name from what it learned before.
bool PosixReplacement::still_beside(const std::string& name) {
    struct stat st {};
    if (kind_.local) return fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    Fd other(open_entry(folder_.get(), name, O_RDONLY));
    return other || errno != ENOENT;
}

bool PosixReplacement::must_rewrite_in_place() {
    if (fstat(folder_.get(), &folder_stat_) != 0) fail(errno, "opening " + dos_name_);
    const uid_t user = geteuid();
    // A sticky folder lets only a file's owner, the folder's owner or root rename over it.
    bool rename_refused =
        (folder_stat_.st_mode & S_ISVTX) && user != 0 && user != old_stat_.st_uid && user != folder_stat_.st_uid;
    // Another name of the same file would keep the old lines. A set-ID bit is
    // never given to a new file: the rewrite keeps it where the kernel's rule
    // takes it away from a write by anyone but root.
    return old_stat_.st_nlink != 1 || (old_stat_.st_mode & (S_ISUID | S_ISGID)) || rename_refused ||
           may_not_change(folder_.get(), folder_stat_.st_dev);
}

// Made 0600, so that nobody but this program opens it before it has its final
// owner, mode and access list (a folder's default access list is masked by
// that mode too), and locked without waiting: the lock says it is alive.
ReplacementSteps::Created PosixReplacement::create_temporary(const std::string& name) {
    Fd made(temporary_name_.create(folder_.get(), name, O_RDWR | O_CREAT | O_EXCL, 0600));
    if (!made) {
        if (errno == EEXIST) return Created::name_taken;
        if (errno == EACCES || errno == EPERM) return Created::refused;
        fail(errno, "opening " + dos_name_);
    }
    // The lock lasts to the end of the run, the file's content closed long
    // before. Locally it is held on a descriptor that only reads, so that the
    // node file this one becomes does not look held open for writing (what the
    // move looks for); on a share a second open would cost a round trip.
    Fd lock(kind_.local ? open_entry(folder_.get(), name, O_RDONLY) : fcntl(made.get(), F_DUPFD_CLOEXEC, 0));
    struct stat made_stat {
    }, lock_stat{};
    if (!lock || fstat(made.get(), &made_stat) != 0 || fstat(lock.get(), &lock_stat) != 0 ||
        !same_file(made_stat, lock_stat) || (flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
        unlinkat(folder_.get(), name.c_str(), 0);  // held or taken by someone already: this name is not to be used
        temporary_name_.clear();
        return Created::name_taken;
    }
    content_ = std::move(made);
    lock_ = std::move(lock);
    // Root may write into the reserve that keeps the machine going: in the node
    // tree, as in the scratch folder, the run takes no more than a user could.
    // A share's server keeps its own reserve.
    room_checked_ = geteuid() == 0 && kind_.local;
    return Created::made;
}

void PosixReplacement::discard_temporary() { abandon(); }

void PosixReplacement::create_scratch() {
    content_ = Fd(unnamed_scratch_file(scratch_folder()));
    if (!content_) fail(errno, "opening " + dos_name_, "no room for the new content");
    room_checked_ = true;
}

// Inode flags grant nobody anything, and some (no copy on write) take only
// on an empty file.
bool PosixReplacement::carry_before_content() {
    return carry_inode_flags(old_file_.get(), old_stat_.st_dev, content_.get(), folder_stat_.st_dev);
}

// In an order that never grants anyone more than the old file does: until the
// content is complete the file is 0600 and the run's. Then the owner and group
// (0600 gives the group nothing yet; the owner is the old file's); then the
// extended attributes, the access list among them, which brings the
// permissions it stands for; then the permissions, which the access list's
// mask already set where there is one. All of it is the old file as the
// descriptor that read it showed it after the read. No set-ID bit and no
// capability: a file with either is rewritten in place.
// An SMB client invents owner and mode: the mode stands for DOS attributes,
// which are given as far as they take; the owner is the mount's.
bool PosixReplacement::carry_after_content() {
    int fd = content_.get();
    if (fstat(fd, &content_stat_) != 0) return false;
    struct stat st = content_stat_;
    if (kind_.invents_owner_and_mode) {
        if ((st.st_mode & 07777) != (old_stat_.st_mode & 07777) && fchmod(fd, old_stat_.st_mode & 07777) != 0) {
            // a mode that the client cannot map onto DOS attributes
        }
        return !kind_.lists_extended_attributes || carry_extended_attributes(old_file_.get(), fd);
    }
    auto attributes = extended_attributes(old_file_.get());
    if (!attributes || attributes->count(kCapabilityAttribute)) return false;
    if ((st.st_uid != old_stat_.st_uid || st.st_gid != old_stat_.st_gid) &&
        fchown(fd, old_stat_.st_uid, old_stat_.st_gid) != 0)
        return false;
    if (!set_extended_attributes(fd, *attributes)) return false;
    if (fstat(fd, &st) != 0) return false;
    const mode_t permissions = old_stat_.st_mode & 01777;
    if ((st.st_mode & 07777) != permissions && fchmod(fd, permissions) != 0) return false;
    if (fstat(fd, &st) != 0) return false;
    // A set-ID bit the old file has is one the new file lacks: the file is rewritten in place.
    return st.st_uid == old_stat_.st_uid && st.st_gid == old_stat_.st_gid &&
           (st.st_mode & 07777) == (old_stat_.st_mode & 07777);
}

// The descriptor that read the file tells its status after the read: of the
// size and times it had when it was opened, so that what was read is all of
// one version, whose owner, mode and attributes the new file gets.
void PosixReplacement::check_read_unchanged() {
    struct stat now {};
    const std::string place = "replacing " + dos_name_;
    if (fstat(old_file_.get(), &now) != 0) fail(errno, "reading " + dos_name_);
    if (!unchanged(now, old_stat_)) {
        // Deleted, and nothing in its place: the message says it is gone.
        struct stat named {};
        if (now.st_nlink == 0 && fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            fail(ENOENT, place);
        fail(EACCES, place, "it was changed meanwhile");
    }
    old_stat_ = now;
}

// The file under the old name must be the one read, with the size, times and
// mode it had when it was opened: the times change with every write and every
// change of owner, mode or access list.
void PosixReplacement::check_unchanged() {
    const std::string place = "replacing " + dos_name_;
    struct stat now {};
    if (fstatat(folder_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, place);
    if (!unchanged(now, old_stat_)) fail(EACCES, place, "it was changed meanwhile");
    // And the temporary name must still hold the new content, which may be closed by now.
    if (!temporary_written_) return;
    if (fstatat(folder_.get(), temporary_name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, place);
    if (!is_new_content(now)) fail(EACCES, place, "its new content was changed meanwhile");
}

// The lock stays across the close, and the rename, where the file system
// renames open files; elsewhere the name alone tells a live writer. On a share
// the old file is closed too, here rather than on the run's thread: a FUSE
// client (sshfs) moves a file that is open aside before a rename over it, and a
// reader meanwhile would find no file at all. Locally it stays open, so that
// no other file can take its inode's number before the move.
void PosixReplacement::write_to_disk() {
    if (fsync(content_.get()) != 0 || fstat(content_.get(), &temporary_stat_) != 0)
        fail(write_error(errno, written_.size()), "writing " + dos_name_);
    if (kind_.open_files_block_renames) lock_.reset();
    if (!content_.close()) fail(write_error(errno, written_.size()), "closing " + dos_name_);
    temporary_written_ = true;
    if (!kind_.local) old_file_.reset();
    // Here, off the run's thread: a file the check opens is closed long
    // before the rename, which a FUSE share would otherwise make by moving the
    // old file aside first.
    if (!kind_.local) check_bytes_at_server();
}

void PosixReplacement::check_still_reached() {
    if (leads_here_ && !leads_here_(folder_stat_))
        fail(EACCES, "replacing " + dos_name_, "it was changed meanwhile: its folder is no longer on that path");
}

// The old file opened again, so that a share's client asks its server:
// sshfs keeps sizes and times for seconds, and answers a look by name from
// them, but fetches them anew with every open. Fails unless the server has the
// file read, of its size; the file open.
Fd PosixReplacement::open_at_server() const {
    const std::string place = "replacing " + dos_name_;
    struct stat now {};
    Fd again(open_entry(folder_.get(), name_, O_RDONLY));
    if (!again) fail(errno, place);
#ifdef AT_STATX_FORCE_SYNC
    struct statx fresh {};
    if (statx(again.get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_INO | STATX_SIZE, &fresh) != 0)
        fail(errno, place);
    now.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
    now.st_ino = fresh.stx_ino;
    now.st_size = static_cast<off_t>(fresh.stx_size);
#else
    if (fstat(again.get(), &now) != 0) fail(errno, place);
#endif
    if (!same_file(now, old_stat_) || now.st_size != old_stat_.st_size) fail(EACCES, place, "it was changed meanwhile");
    return again;
}

// Off the run's thread, once the new content is on disk: the bytes the
// server holds are compared with those read (SFTP has times only to the
// second, and an edit may keep the size). The pages the kernel keeps of the
// file may be the old ones (sshfs keeps them where its cache says the file is
// unchanged): they go, and are read anew.
void PosixReplacement::check_bytes_at_server() {
    Fd again = open_at_server();
    posix_fadvise(again.get(), 0, 0, POSIX_FADV_DONTNEED);
    auto found = digest_of_start(again.get(), *read_, read_->size());
    if (!found) fail(errno, "replacing " + dos_name_);
    if (found->size() != read_->size() || found->value() != read_->value())
        fail(EACCES, "replacing " + dos_name_, "it was changed meanwhile");
}

// On the run's thread, just before the move: an edit made while the node
// waited in flight. The open has the client fetch the file's status anew,
// which the look by name that follows compares whole; one open and its close.
void PosixReplacement::check_unchanged_at_server() {
    if (!kind_.local) open_at_server();
}

}  // namespace tw::posix
