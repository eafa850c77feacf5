#include "files/posix/replacement.h"

#include <fcntl.h>
#include <signal.h>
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
#include "files/posix/file_system_kind.h"
#include "files/posix/leftovers.h"
#include "files/posix/metadata.h"
#include "files/posix/privileges.h"
#include "files/replacement.h"
#include "files/rewrite_in_place.h"

namespace tw::posix {
namespace {

// The new content of a file that was read. It goes to a temporary file beside
// the old one, made 0600 and given the old one's inode flags before any
// content; once complete, the old one's owner, extended attributes and access
// lists, permissions, and last the set-ID bits and capabilities; flushed to
// disk and, once the old file is found unchanged, exchanged with it.
// Where the old file has a second name, the folder refuses the temporary file
// or the rename, or the temporary file cannot carry everything, the old file is
// rewritten in place from the complete new content.
class PosixReplacement : public ReplacementSteps {
public:
    PosixReplacement(FolderCommits& commits, OpenedFile opened);
    ~PosixReplacement() override { abandon(); }

    void write(std::string_view bytes) override;
    void remove_leftovers(const std::string& prefix) override;
    bool must_rewrite_in_place() override;
    Created create_temporary(const std::string& name) override;
    void discard_temporary() override;
    void create_scratch() override;
    bool carry_before_content() override;
    bool carry_after_content() override;
    void write_to_disk() override;
    void check_unchanged() override;
    // The old file read again from its server, past the client's caches: the
    // same file, of the same size, holding the bytes that were read.
    void check_unchanged_at_server();
    // The old file opened again by its name, for reading and for writing, as the file that was read.
    void reopen_old_file();
    bool move_into_place() override;
    void rewrite_in_place() override;

private:
    // Renames the new file over the old one; false when the folder refuses it.
    bool rename_over_old_file();
    // The plain rename, once more with the new file closed where the file system refused it open.
    bool rename_closed_if_refused();
    // The temporary file as it was written: the same file, of the same size (an
    // SMB server sets its modification time at the close), and where modes are
    // real the same mode (a write by another user takes a set-ID bit away).
    bool is_new_content(const struct stat& st) const {
        return same_file(st, temporary_stat_) && st.st_size == temporary_stat_.st_size &&
               (kind_.invents_owner_and_mode || st.st_mode == temporary_stat_.st_mode);
    }
    // Closed first: SMB refuses to delete an open file.
    void abandon() {
        content_.reset();
        lock_.reset();
        if (!temporary_name_.empty()) remove_closed(folder_.get(), temporary_name_);
        temporary_name_.clear();
    }

    FolderCommits& commits_;
    std::string temporary_name_;  // the temporary file beside the old one, while there is one
    Fd folder_;
    struct stat folder_stat_ {};
    FileSystemKind kind_;
    std::string name_;
    std::optional<std::vector<std::string>> listing_;  // the folder's names as the walk saw them, until the sweep
    Fd old_file_;                                      // open for reading: what the new file must carry over
    Fd target_;                                        // the old file, open for writing, for a rewrite in place
    struct stat old_stat_;
    std::string dos_name_;
    std::shared_ptr<const ContentDigest> read_;
    Fd content_;                // where the new content is written
    ContentDigest written_;     // what was written there
    bool room_checked_ = false;  // content_ takes no more room than an ordinary user could
    Fd lock_;                     // the temporary file's lock, from its making to the end of the run
    struct stat temporary_stat_;  // the temporary file as it was written
    bool temporary_written_ = false;
};

// The folder for scratch files: TMPDIR, else /tmp.
std::string scratch_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// Whether another program holds the file `name` in `folder` open for writing:
// nobody may take a read lease then. Unknown, and so false, where this user or
// the file system takes no leases (a share; a file of another owner without
// CAP_LEASE).
bool held_open_for_writing(int folder, const std::string& name) {
#ifdef F_SETLEASE
    Fd probe(open_entry(folder, name, O_RDONLY));
    if (!probe) return false;
    // Should a writer open it meanwhile, the lease's break is told by a signal
    // that is ignored unless handled.
    fcntl(probe.get(), F_SETSIG, SIGURG);
    if (fcntl(probe.get(), F_SETLEASE, F_RDLCK) == 0) {
        fcntl(probe.get(), F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
#else
    (void)folder;
    (void)name;
    return false;
#endif
}

// A scratch file takes no more than an ordinary user could: the reserve of root stays free.
bool room_for(int fd, std::uint64_t bytes) {
    struct statvfs vfs {};
    if (fstatvfs(fd, &vfs) != 0) return true;  // a file system that cannot tell: the write itself will
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize >= bytes;
}

}  // namespace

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
      listing_(std::move(opened.listing)),
      old_file_(std::move(opened.old_file)),
      target_(std::move(opened.target)),
      old_stat_(opened.old_stat),
      dos_name_(std::move(opened.dos_name)),
      read_(std::move(opened.read)) {}

void PosixReplacement::write(std::string_view bytes) {
    const std::string place = "writing " + dos_name_;
    if (room_checked_ && !room_for(content_.get(), bytes.size())) fail(ENOSPC, place, "no room for the new content");
    if (!write_all(content_.get(), bytes)) fail(errno, place);
    written_.add(bytes);
}

void PosixReplacement::remove_leftovers(const std::string& prefix) {
    sweep_leftovers(folder_.get(), prefix, listing_ ? *listing_ : list_folder(folder_.get(), "opening " + dos_name_),
                    !kind_.open_files_block_renames);
    listing_.reset();
}

bool PosixReplacement::must_rewrite_in_place() {
    if (fstat(folder_.get(), &folder_stat_) != 0) fail(errno, "opening " + dos_name_);
    const uid_t user = geteuid();
    // A sticky folder lets only a file's owner, the folder's owner or root rename over it.
    bool rename_refused =
        (folder_stat_.st_mode & S_ISVTX) && user != 0 && user != old_stat_.st_uid && user != folder_stat_.st_uid;
    // Another name of the same file would keep the old lines.
    return old_stat_.st_nlink != 1 || rename_refused || may_not_change(folder_.get(), folder_stat_.st_dev);
}

// Made 0600, so that nobody but this program opens it before it has its final
// owner, mode and access list (a folder's default access list is masked by
// that mode too), and locked without waiting: the lock says it is alive.
ReplacementSteps::Created PosixReplacement::create_temporary(const std::string& name) {
    Fd made(open_entry(folder_.get(), name, O_RDWR | O_CREAT | O_EXCL, 0600));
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
    struct stat made_stat {}, lock_stat{};
    if (!lock || fstat(made.get(), &made_stat) != 0 || fstat(lock.get(), &lock_stat) != 0 ||
        !same_file(made_stat, lock_stat) ||
        (flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
        unlinkat(folder_.get(), name.c_str(), 0);  // held or taken by someone already: this name is not to be used
        return Created::name_taken;
    }
    content_ = std::move(made);
    lock_ = std::move(lock);
    temporary_name_ = name;
    // Not held open for writing while it waits: a program that holds the file
    // so is what the move looks for, and the run is no such program.
    target_.reset();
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
// mask already set where there is one; last the set-ID bits and capabilities,
// over content read back as the run's own (a change of owner clears them, and
// whoever may write the old file may by then have opened this one).
// An SMB client invents owner and mode: the mode stands for DOS attributes,
// which are given as far as they take; the owner is the mount's.
bool PosixReplacement::carry_after_content() {
    int fd = content_.get();
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (kind_.invents_owner_and_mode) {
        if ((st.st_mode & 07777) != (old_stat_.st_mode & 07777) && fchmod(fd, old_stat_.st_mode & 07777) != 0) {
            // a mode that the client cannot map onto DOS attributes
        }
        return !kind_.lists_extended_attributes || carry_extended_attributes(old_file_.get(), fd);
    }
    if ((st.st_uid != old_stat_.st_uid || st.st_gid != old_stat_.st_gid) &&
        fchown(fd, old_stat_.st_uid, old_stat_.st_gid) != 0)
        return false;
    auto attributes = extended_attributes(old_file_.get());
    if (!attributes) return false;
    const Privileges privileges = take_privileges(old_stat_.st_mode, *attributes);
    if (!set_extended_attributes(fd, *attributes)) return false;
    if (fstat(fd, &st) != 0) return false;
    const mode_t permissions = old_stat_.st_mode & 01777;
    if ((st.st_mode & 07777) != permissions && fchmod(fd, permissions) != 0) return false;
    if (give_privileges(fd, old_stat_.st_mode, privileges, written_) == Given::not_own_content)
        fail(EACCES, "replacing " + dos_name_, "its new content was changed meanwhile");
    if (fstat(fd, &st) != 0) return false;
    return st.st_uid == old_stat_.st_uid && st.st_gid == old_stat_.st_gid &&
           (st.st_mode & 07777) == (old_stat_.st_mode & 07777);
}

// The file under the old name must be the one read, with the size, times and
// mode it had when it was opened: the times change with every write and every
// change of owner, mode or access list.
void PosixReplacement::check_unchanged() {
    const std::string place = "replacing " + dos_name_;
    struct stat now {};
    if (fstatat(folder_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, place);
    if (!same_file(now, old_stat_)) fail(EACCES, place, "it was changed meanwhile");
    if (!same_content(now, old_stat_) || now.st_ctim.tv_sec != old_stat_.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != old_stat_.st_ctim.tv_nsec)
        fail(EACCES, place, "it was changed meanwhile");
    // And the temporary name must still hold the new content, which may be closed by now.
    if (!temporary_written_) return;
    if (fstatat(folder_.get(), temporary_name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, place);
    if (!is_new_content(now)) fail(EACCES, place, "its new content was changed meanwhile");
}

// The lock stays across the close, and the rename, where the file system
// renames open files; elsewhere the name alone tells a live writer. The old
// file is closed too, here rather than on the run's thread: a FUSE share
// (sshfs) moves a file that is open aside before a rename over it, and a
// reader meanwhile would find no file at all.
void PosixReplacement::write_to_disk() {
    if (fsync(content_.get()) != 0 || fstat(content_.get(), &temporary_stat_) != 0) fail(errno, "writing " + dos_name_);
    if (kind_.open_files_block_renames) lock_.reset();
    if (!content_.close()) fail(errno, "closing " + dos_name_);
    temporary_written_ = true;
    old_file_.reset();
    target_.reset();
    // Here, off the run's thread and long before the move: a file the check
    // opens is closed by the time of the rename, which a FUSE share would
    // otherwise make by moving the old file aside first.
    if (!kind_.local) check_unchanged_at_server();
}

// A share's client may answer with the size and times it learned before (sshfs
// keeps them for seconds), and SFTP has times only to the second: the server
// is asked for the size, and the bytes themselves are compared.
void PosixReplacement::check_unchanged_at_server() {
    const std::string place = "replacing " + dos_name_;
    Fd again(open_entry(folder_.get(), name_, O_RDONLY));
    if (!again) fail(errno, place);
    // The pages the kernel keeps of it may be the old ones too (sshfs keeps them
    // where its cache says the file is unchanged): they go, and are read anew.
    posix_fadvise(again.get(), 0, 0, POSIX_FADV_DONTNEED);
    struct stat now {};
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
    auto found = digest_of_start(again.get(), *read_, read_->size());
    if (!found) fail(errno, place);
    if (found->size() != read_->size() || found->value() != read_->value())
        fail(EACCES, place, "it was changed meanwhile");
}

// The new file takes the old one's place, which must still hold the file that
// was read: it is never created anew, and another program's file is not overwritten.
// An exchange of the two names does both at once and is checked after; a file
// system without one (a share, say) was checked just before.
bool PosixReplacement::rename_over_old_file() {
    const std::string place = "replacing " + dos_name_;
#ifdef RENAME_EXCHANGE
    if (!kind_.exchanges_names) return rename_closed_if_refused();
    if (renameat2(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str(), RENAME_EXCHANGE) == 0) {
        // The exchange itself sets the change time; size and modification time still tell a write.
        struct stat swapped {};
        if (fstatat(folder_.get(), temporary_name_.c_str(), &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(swapped, old_stat_) && same_content(swapped, old_stat_)) {
            remove_closed(folder_.get(), temporary_name_);  // the old file, under the temporary name now
            return true;
        }
        if (renameat2(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str(), RENAME_EXCHANGE) == 0)
            fail(EACCES, place, "it was changed meanwhile");
        // Neither name may be deleted now: each holds a file that someone wants.
        std::string other = temporary_name_;
        temporary_name_.clear();
        fail(EACCES, place,
             "it was changed meanwhile, and could not be put back: the other program's file is now " + other +
                 ", the new content is " + name_);
    }
    if (errno == ENOENT) fail(ENOENT, place);
    if (errno == EACCES || errno == EPERM) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBUSY) fail(errno, place);
    if (errno != EBUSY) learn(folder_.get(), folder_stat_.st_dev, &FileSystemKind::exchanges_names, false);
#endif
    return rename_closed_if_refused();
}

// SMB refuses to rename a file that is open (EBUSY), and one over a file that
// another client holds open (EBUSY, EACCES; EEXIST where this client deletes
// the old file first and that is refused): the first is closed and tried once
// more; for the second, a BBS node that opens its file briefly is waited out
// a little, and one that holds it open leaves the old file to be rewritten in
// place. Where the client deleted the old file and then failed, the name is
// free and is taken.
bool PosixReplacement::rename_closed_if_refused() {
    const std::string place = "replacing " + dos_name_;
    auto rename_new_file = [&]() -> HostError {
        return renameat(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str()) == 0 ? 0 : errno;
    };
    HostError refused = rename_new_file();
    if (!refused) return true;
    if (refused == EBUSY && lock_) {
        learn(folder_.get(), folder_stat_.st_dev, &FileSystemKind::open_files_block_renames, true);
        kind_.open_files_block_renames = true;
        lock_.reset();
        if (!(refused = rename_new_file())) return true;
    }
    auto held_elsewhere = [](HostError error) { return error == EBUSY || error == EACCES || error == EEXIST; };
    if (kind_.open_files_block_renames && !(refused = wait_out_holder(refused, rename_new_file, held_elsewhere)))
        return true;
    struct stat now {};
    if (fstatat(folder_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        const HostError taken = rename_new_file();
        if (!taken) return true;
        std::string kept = temporary_name_;
        temporary_name_.clear();
        fail(static_cast<int>(taken), place, "the old file is gone and the new content is " + kept);
    }
    if (refused == EACCES || refused == EPERM || refused == EBUSY || refused == EEXIST) return false;
    fail(static_cast<int>(refused), place);
}

bool PosixReplacement::move_into_place() {
    // A program that holds the old file open for writing would write into a
    // deleted file after the move: a BBS node that opens it briefly is waited
    // out a little; one that keeps it open ends the node, its file untouched.
    auto writer_there = [&]() -> HostError { return held_open_for_writing(folder_.get(), name_) ? EBUSY : 0; };
    if (kind_.local && wait_out_holder(writer_there(), writer_there, [](HostError) { return true; }) != 0)
        fail(EBUSY, "replacing " + dos_name_, "another program holds it open for writing");
    if (rename_over_old_file()) {
        temporary_name_.clear();
        commits_.add(std::move(folder_), folder_stat_, std::move(lock_), dos_name_);
        return true;
    }
    // The folder refuses the rename: the content goes in place instead, into the file that was read.
    const std::string place = "replacing " + dos_name_;
    reopen_old_file();
    if (lock_) {
        content_ = std::move(lock_);
    } else {
        // Closed for the rename: opened again, and only as the file that was written.
        struct stat reopened {};
        content_ = Fd(open_entry(folder_.get(), temporary_name_, O_RDONLY));
        if (!content_ || fstat(content_.get(), &reopened) != 0) fail(errno, place);
        if (!is_new_content(reopened)) fail(EACCES, place, "its new content was changed meanwhile");
    }
    return false;
}

// The attributes are read before the first write, which takes the capabilities
// away, and set again after it; the old content is kept in a scratch file until
// the new content is complete, and put back when the rewrite fails.
void PosixReplacement::reopen_old_file() {
    const std::string place = "replacing " + dos_name_;
    struct stat now {};
    old_file_ = Fd(open_entry(folder_.get(), name_, O_RDONLY));
    target_ = Fd(open_entry(folder_.get(), name_, O_WRONLY));
    if (!old_file_ || !target_) fail(errno, place);
    for (int opened : {old_file_.get(), target_.get()}) {
        if (fstat(opened, &now) != 0) fail(errno, place);
        if (!same_file(now, old_stat_) || !same_content(now, old_stat_))
            fail(EACCES, place, "it was changed meanwhile");
    }
}

void PosixReplacement::rewrite_in_place() {
    const std::string place = "writing " + dos_name_;
    if (!target_) reopen_old_file();
    struct stat now {
    }, content{};
    if (fstat(target_.get(), &now) != 0 || fstat(content_.get(), &content) != 0) fail(errno, place);
    if (now.st_nlink == 0) fail(ENOENT, "replacing " + dos_name_);
    auto attributes = kind_.lists_extended_attributes ? extended_attributes(target_.get()) : std::nullopt;
    ExtendedAttributes none;
    const Privileges privileges = take_privileges(old_stat_.st_mode, attributes ? *attributes : none);
    const std::uint64_t old_size = static_cast<std::uint64_t>(now.st_size);
    Fd kept(unnamed_scratch_file(scratch_folder()));
    if (!kept) fail(errno, place, "no room for the old content");
    if (!room_for(kept.get(), old_size)) fail(ENOSPC, place, "no room for the old content");
    // The old file is open for reading too, as the one read: the same file, checked unchanged.
    PosixRandomAccess source(content_.get()), target(target_.get()), old(old_file_.get()), backup(kept.get());
    Rewrite result =
        rewrite_keeping_old(source, target, old, backup, old_size, static_cast<std::uint64_t>(content.st_size));
    int error = target.error()   ? target.error()
                : source.error() ? source.error()
                : old.error()    ? old.error()
                                 : backup.error();
    if (result == Rewrite::failed) fail(error, place);
    if (result == Rewrite::failed_damaged)
        fail(error, place, "the old content could not be put back: the file may be damaged");
    // A write clears file capabilities, and for other users set-ID bits: give
    // back what may be given back, the privileges only over the run's own bytes.
    if ((now.st_mode & 01777) != (old_stat_.st_mode & 01777) && fchmod(target_.get(), old_stat_.st_mode & 01777) != 0) {
        // only the owner or root may; the content is what matters
    }
    if (attributes) set_extended_attributes(target_.get(), *attributes);
    // Given through the descriptor that reads: the one that writes cannot read them back.
    if (give_privileges(old_file_.get(), old_stat_.st_mode, privileges, written_) == Given::not_own_content)
        fail(EACCES, "replacing " + dos_name_, "it was changed meanwhile");
    // Where the new content does not reach the disk (the server is gone, say),
    // the old goes back, and only where that fails too is the file damaged.
    if (fsync(target_.get()) != 0 || !target_.close()) {
        error = errno;
        if (target_ &&
            rewrite_from(backup, target, std::max(old_size, static_cast<std::uint64_t>(content.st_size)), old_size) &&
            fsync(target_.get()) == 0)
            fail(error, place);
        fail(error, place, "the new content may not have reached the disk: the file may be damaged");
    }
    abandon();
}

}  // namespace tw::posix
