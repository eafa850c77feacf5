// The replacement of a file's content on POSIX: a temporary file beside the old
// one, renamed over it, else the old file rewritten in place.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/descriptor-posix.h"
#include "files/file_system.h"
#include "files/folder_commits-posix.h"

namespace tw::posix {

// The new content of `old_file`, which the walk found as `name` in `folder`
// (with the folder's `listing` when it made one); `target` is the old file open
// for writing, for a rewrite in place.
std::unique_ptr<WriteFile> make_replacement(FolderCommits& commits, Fd folder, std::string name,
                                            const std::optional<std::vector<std::string>>& listing, Fd old_file,
                                            Fd target, const struct stat& old_stat, std::string dos_name);

}  // namespace tw::posix
