// The replacement of a file's content on Windows: a temporary file beside the
// old one, moved over it, else the old file rewritten in place.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/win32/handle.h"
#include "files/win32/walk.h"

namespace tw::win32 {

// The new content of the file `found` names, whose information at its open was
// `old_info`; `target` is the old file open for reading and writing, for a
// rewrite in place; `security` its access list, or null (the replacement frees it).
std::unique_ptr<WriteFile> make_replacement(Found found, Handle target, const BY_HANDLE_FILE_INFORMATION& old_info,
                                            PSECURITY_DESCRIPTOR security, std::string dos_name);

// The temporary files of `prefix` among `listing` of `folder` that another run
// may still be writing, as their names and times tell, without opening any.
std::vector<std::string> live_temporary_files(const std::wstring& folder, const std::string& prefix,
                                              const std::vector<std::string>& listing);

}  // namespace tw::win32
