// Putting the new file in the old one's place, or rewriting the old one with
// the new content where the folder refuses the move.
#include "files/posix/replacement_steps.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/dos_error.h"
#include "files/posix/metadata.h"
#include "files/posix/privileges.h"
#include "files/rewrite_in_place.h"

namespace tw::posix {
namespace {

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

}  // namespace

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
