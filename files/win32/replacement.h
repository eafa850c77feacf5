// The replacement of a file's content on Windows: a temporary file beside the
// old one, moved over it, else the old file rewritten in place.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/replacement.h"
#include "files/win32/handle.h"
#include "files/win32/walk.h"

namespace tw::win32 {

// The new content of the file `found` names, whose information at its open was
// `old_info`; `target` is the old file open for reading and writing, for a
// rewrite in place; `security` its access list, or null (the replacement frees it).
std::unique_ptr<WriteFile> make_replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                                            PSECURITY_DESCRIPTOR security, std::string dos_name);

// Renames a file over another with `rename`, which tries the rename with
// POSIX semantics (NTFS on Windows 10) where `posix_semantics` is set and the
// plain rename that replaces otherwise, and returns its error, 0 for none.
// Where Windows has no POSIX semantics the plain rename is taken instead;
// either one that another program's handle refuses is waited out up to the
// holder's 2 s. The last error, 0 once the rename went through.
HostError rename_waiting_out_holders(const std::function<HostError(bool posix_semantics)>& rename);

// A replacement being written holds its temporary file open sharing nothing but
// its deletion, until after the rename. A regular file of exactly such a name
// (of `prefix`, among `listing` of `folder`) that nobody holds was left by a
// program that died and is removed. The names of those another run may still
// be writing (besides `own`) are returned.
std::vector<std::string> sweep_leftovers(const std::wstring& folder, const std::string& prefix,
                                         const std::vector<std::string>& listing, const std::string& own);

// The temporary files of `prefix` among `listing` of `folder` that another run
// may still be writing, as their names and times tell, without opening any.
std::vector<std::string> live_temporary_files(const std::wstring& folder, const std::string& prefix,
                                              const std::vector<std::string>& listing);

}  // namespace tw::win32
