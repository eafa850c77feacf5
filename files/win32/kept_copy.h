// The copy of a node file's old content that a rewrite in place keeps, and
// what the next run does with one that a run which ended left.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "files/rewrite_in_place.h"
#include "files/win32/handle.h"

namespace tw::win32 {

// Beside the file, where every run that reaches the file finds it; where its
// folder takes no new file, in the run's own folder of kept copies in the
// temporary folder, named after the file's volume and index. Made under a
// temporary name, which the next run clears after a kill, shared with nobody
// but for its deletion, encrypted where the file is and with the file's
// access list before any byte goes in; renamed to a kept copy's name once it
// is whole and on disk, so that a copy under such a name is always a whole one.
class Win32KeptCopy : public KeptCopy {
public:
    Win32KeptCopy() = default;
    ~Win32KeptCopy() override;
    // Makes the copy for the file `name` of `folder`, of information `file`
    // and access list `security` (null: none to carry); false with the error
    // kept where it cannot be made.
    bool make(const std::wstring& folder, const std::string& name, const BY_HANDLE_FILE_INFORMATION& file,
              PSECURITY_DESCRIPTOR security);
    RandomAccess& content() override { return access_; }
    bool keep() override;
    bool remove() override;
    DWORD error() const { return error_ ? error_ : access_.error(); }
    // Where it is, for a message: its DOS name beside the file of DOS name `dos_name`, or its host path.
    std::string shown(const std::string& dos_name) const;
    // Whether it is in the temporary folder, not beside the file.
    bool in_own_folder() const { return !own_folder_.empty(); }

private:
    bool failed(DWORD error) {
        if (error_ == 0) error_ = error;
        return false;
    }
    bool create_in(const std::wstring& folder, const std::string& for_name, DWORD attributes,
                   PSECURITY_DESCRIPTOR security);

    std::wstring folder_;
    std::wstring own_folder_;  // the temporary folder's folder of kept copies where the copy is there
    std::string kept_name_;
    Handle handle_;
    Win32RandomAccess access_{nullptr};
    bool kept_ = false;
    DWORD error_ = 0;
};

// Where a run that ended left a kept copy of the file `name` of `folder`
// (among `listing`, or in the run's own folder), the old content goes back
// into that file, open as `file` for reading and writing with information
// `info` (which then tells the file as it is), and the copy goes. A copy is
// taken only where it is owned by the run's user or the file's owner. Returns
// what was done, for the operator, or "" where nothing was; throws where it
// cannot be put back, or where another run may still be writing one.
std::string put_back_left_copy(const std::wstring& folder, const std::string& name,
                               const std::vector<std::string>& listing, HANDLE file, BY_HANDLE_FILE_INFORMATION& info,
                               const std::string& dos_name);

}  // namespace tw::win32
