// The steps of a file's replacement on POSIX, the platform's half of the
// protocol in files/replacement.h: making the new file (replacement.cpp), and
// putting it in the old one's place or rewriting the old one (put_in_place.cpp).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/content_digest.h"
#include "files/posix/descriptor.h"
#include "files/posix/file_system_kind.h"
#include "files/posix/folder_commits.h"
#include "files/posix/leftovers.h"
#include "files/posix/replacement.h"
#include "files/replacement.h"

namespace tw::posix {

// The new content of a file that was read. It goes to a temporary file beside
// the old one, made 0600 and given the old one's inode flags before any
// content; once complete, the old one's owner, extended attributes and access
// lists, and permissions, as the descriptor that read it tells them after the
// read; flushed to disk and, once the old file is found unchanged, exchanged
// with it. No set-ID bit or file capability is ever given: a file that has one,
// or a second name, or whose folder refuses the temporary file or the rename,
// or that the temporary file cannot carry, is rewritten in place from the
// complete new content, where a write by anyone but root takes them away.
class PosixReplacement : public ReplacementSteps {
public:
    PosixReplacement(FolderCommits& commits, OpenedFile opened);
    ~PosixReplacement() override { abandon(); }

    void write(std::string_view bytes) override;
    std::vector<std::string> remove_leftovers(const std::string& prefix) override;
    bool still_beside(const std::string& name) override;
    bool must_rewrite_in_place() override;
    Created create_temporary(const std::string& name) override;
    void discard_temporary() override;
    void create_scratch() override;
    bool carry_before_content() override;
    bool carry_after_content() override;
    void check_read_unchanged() override;
    void write_to_disk() override;
    void check_unchanged() override;
    void check_still_reached() override;
    // On a share the old file opened again, so that the client asks its
    // server: the same file, of the same size; the look by name that follows
    // then compares its times as the server has them.
    void check_unchanged_at_server() override;
    // The old file opened for writing by its name, as the file that was read, and for reading where
    // it was closed for a share's rename.
    void reopen_old_file();
    bool move_into_place() override;
    void rewrite_in_place() override;

private:
    // Renames the new file over the old one; false when the folder refuses it.
    bool rename_over_old_file();
    // The plain rename, once more with the new file closed where the file system refused it open.
    bool rename_closed_if_refused();
    // The temporary file as the run made it: the same file, of the size its
    // content had while nobody else could open it, and where modes and times
    // are real (an SMB server sets the modification time at the close) of that
    // modification time, and of the mode it was given.
    bool is_new_content(const struct stat& st) const {
        return same_file(st, temporary_stat_) && st.st_size == content_stat_.st_size &&
               (kind_.invents_owner_and_mode ||
                (st.st_mode == temporary_stat_.st_mode && st.st_mtim.tv_sec == content_stat_.st_mtim.tv_sec &&
                 st.st_mtim.tv_nsec == content_stat_.st_mtim.tv_nsec));
    }
    // The old file opened again and its status asked of the server; fails unless it is the same file and size.
    Fd open_at_server() const;
    // The old file read again from its server: it holds the bytes that were read.
    void check_bytes_at_server();
    // The error a failed write of `needed` bytes to the temporary file gives,
    // the room asked of the file system of its folder.
    int write_error(int error, std::uint64_t needed) const;
    // Closed first: SMB refuses to delete an open file.
    void abandon() {
        content_.reset();
        lock_.reset();
        if (!temporary_name_.empty()) remove_closed(folder_.get(), temporary_name_);
        temporary_name_.clear();
    }

    FolderCommits& commits_;
    OwnTemporaryName temporary_name_;  // the temporary file beside the old one, while there is one
    Fd folder_;
    struct stat folder_stat_ {};
    FileSystemKind kind_;
    std::string name_;
    Fd old_file_;           // the descriptor that read the old file; locally open until the node is done
    Fd target_;             // the old file, open for writing, for a rewrite in place
    struct stat old_stat_;  // of old_file_: as it was opened, then as it was once read
    std::function<bool(const struct stat&)> leads_here_;
    std::string dos_name_;
    std::shared_ptr<const ContentDigest> read_;
    Fd content_;                  // where the new content is written
    ContentDigest written_;       // what was written there
    bool room_checked_ = false;   // content_ takes no more room than an ordinary user could
    Fd lock_;                     // the temporary file's lock, from its making until it is in place
    struct stat content_stat_;    // the temporary file with its content, still the run's alone
    struct stat temporary_stat_;  // the temporary file as it was written to disk
    bool temporary_written_ = false;
    bool rename_refused_ = false;  // the rewrite in place is for a rename that was refused
};

// The folder for scratch files: TMPDIR, else /tmp.
std::string scratch_folder();

// A scratch file takes no more than an ordinary user could: the reserve of root stays free.
bool room_for(int fd, std::uint64_t bytes);

}  // namespace tw::posix
