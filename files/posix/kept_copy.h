// The copy of a node file's old content that a rewrite in place keeps, and
// what the next run does with one that a run which ended left.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "files/posix/descriptor.h"
#include "files/posix/file_system_kind.h"
#include "files/posix/leftovers.h"
#include "files/rewrite_in_place.h"

namespace tw::posix {

// Beside the file, where every run that reaches the file finds it; where its
// folder takes no new file or lets none be renamed or deleted, in the run's
// own folder of kept copies, named after the file's device and inode. Made
// under a temporary name, which the next run clears after a kill, and open to
// its maker alone (0600); renamed to a kept copy's name once it is whole and
// on disk, that folder flushed, so that a copy under such a name is always a
// whole one.
class PosixKeptCopy : public KeptCopy {
public:
    explicit PosixKeptCopy(const FileSystemKind& kind) : kind_(kind) {}
    ~PosixKeptCopy() override;
    // Makes the copy for the file `name` of `folder` (of status `folder_stat`),
    // whose status is `file`; false with errno where it cannot be made.
    bool make(int folder, const struct stat& folder_stat, const std::string& name, const struct stat& file);
    RandomAccess& content() override { return access_; }
    bool keep() override;
    bool remove() override;
    // The first errno of a failing step.
    int error() const { return error_ ? error_ : access_.error(); }
    // Where it is, for a message: its DOS name beside the file of DOS name `dos_name`, or its host path.
    std::string shown(const std::string& dos_name) const;

private:
    bool failed(int error) {
        if (error_ == 0) error_ = error;
        return false;
    }

    FileSystemKind kind_;
    Fd folder_;
    std::string own_folder_;  // the run's own folder where the copy is there, else ""
    OwnTemporaryName temporary_name_;
    std::string kept_name_;
    Fd fd_;
    PosixRandomAccess access_{-1};
    int error_ = 0;
};

// Where a run that ended left a kept copy of the file `name` (among `listing`
// of `folder`, or in the run's own folder), the old content goes back into
// that file, open as `file` with status `st` (which then tells the file as it
// is), and the copy goes. A copy is taken only where its maker could have been
// the run's user or the file's owner, and nobody else may write it. Returns
// what was done, for the operator, or "" where nothing was; throws where it
// cannot be put back, or where another run may still be writing one.
std::string put_back_left_copy(int folder, const std::string& name, const std::vector<std::string>& listing, int file,
                               struct stat& st, const std::string& dos_name);

}  // namespace tw::posix
