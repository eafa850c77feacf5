// Putting the new file in the old one's place, or rewriting the old one with
// the new content where the folder refuses the move.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/dos_error.h"
#include "files/posix/holders.h"
#include "files/posix/kept_copy.h"
#include "files/posix/metadata.h"
#include "files/posix/replacement_steps.h"
#include "files/rewrite_in_place.h"

namespace tw::posix {

// The new file takes the old one's place, which must still hold the file that
// was read: it is never created anew, and another program's file is not overwritten.
// An exchange of the two names does both at once and is checked after; a file
// system without one (a share, say) was checked just before.
bool PosixReplacement::rename_over_old_file() {
    const std::string place = "replacing " + dos_name_;
#ifdef RENAME_EXCHANGE
    // Asked now, not at the making of this replacement: the first node of the run to be refused an exchange
    // tells every other, those in flight too.
    if (!file_system_kind(folder_.get(), folder_stat_.st_dev).exchanges_names) return rename_closed_if_refused();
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
    if (kind_.local && held_open_for_writing_through_a_wait(old_file_.get()))
        fail(EBUSY, "replacing " + dos_name_, kHeldForWriting);
    if (rename_over_old_file()) {
        temporary_name_.clear();
        // Only the folder waits for the commit: the lock goes with this replacement, so a node may lock its file at
        // once.
        commits_.add(std::move(folder_), folder_stat_, dos_name_);
        return true;
    }
    // The folder refuses the rename: the content goes in place instead, into the file that was read.
    rename_refused_ = true;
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

// Locally the descriptor that read the file is still open, so the name opened
// again for writing holds that very file or another one, never one that took
// its inode's number; on a share it was closed for the rename, and the file
// opened again must be as it was read.
void PosixReplacement::reopen_old_file() {
    const std::string place = "replacing " + dos_name_;
    if (!old_file_) old_file_ = Fd(open_entry(folder_.get(), name_, O_RDONLY));
    target_ = Fd(open_entry(folder_.get(), name_, O_WRONLY));
    if (!old_file_ || !target_) fail(errno, place);
    for (int opened : {old_file_.get(), target_.get()}) {
        struct stat now {};
        if (fstat(opened, &now) != 0) fail(errno, place);
        if (!unchanged(now, old_stat_)) fail(EACCES, place, "it was changed meanwhile");
    }
}

// The old content is kept in a copy beside the file until the new content is
// complete and on disk, and put back when the rewrite fails; a run killed
// meanwhile leaves the copy, which the next one puts back. Nothing else of the
// file is touched: a write by anyone but root takes a set-ID bit away, and any
// write a capability, as the kernel decides; the run gives neither back.
void PosixReplacement::rewrite_in_place() {
    const std::string place = "writing " + dos_name_;
    if (!target_) reopen_old_file();
    struct stat now {
    }, content{};
    if (fstat(target_.get(), &now) != 0 || fstat(content_.get(), &content) != 0) fail(errno, place);
    if (now.st_nlink == 0) fail(ENOENT, "replacing " + dos_name_);
    const std::uint64_t old_size = static_cast<std::uint64_t>(now.st_size);
    const auto new_size = static_cast<std::uint64_t>(content.st_size);
    // Where every cut to a shorter length fails (smbnetfs), it would fail only once the rest is written: such a
    // rewrite is not begun.
    if (new_size < old_size && !kind_.cuts_files)
        fail(EBUSY, "replacing " + dos_name_,
             rename_refused_ ? "another program holds it open, and this share cannot shorten it: close that "
                               "program or stop its node, then run again"
                             : "this share cannot shorten it in place");
    PosixKeptCopy kept(kind_);
    if (!kept.make(folder_.get(), folder_stat_, name_, now)) fail(kept.error(), place, "no room for its old content");
    // The old file is open for reading too, as the one read: the same file, checked unchanged.
    PosixRandomAccess source(content_.get()), target(target_.get()), old(old_file_.get());
    const Rewrite result = rewrite_keeping_old(source, target, old, kept, old_size, new_size);
    const int error = target.error()   ? target.error()
                      : source.error() ? source.error()
                      : old.error()    ? old.error()
                                       : kept.error();
    if (result != Rewrite::done) {
        const RewriteFailure failure = rewrite_failure(result, place, kept.shown(dos_name_));
        fail(error, failure.place, failure.detail);
    }
    // The copy's deletion reaches the disk with the run's folders, before it says it is finished.
    Fd folder(fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) fail(errno, place);
    commits_.add(std::move(folder), folder_stat_, dos_name_);
    if (!target_.close()) fail(errno, place, "the new content may not have reached the disk: the file may be damaged");
    abandon();
}

}  // namespace tw::posix
