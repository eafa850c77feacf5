// The replacement of a file's content on POSIX: a temporary file beside the old
// one, renamed over it, else the old file rewritten in place.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/content_digest.h"
#include "files/posix/descriptor.h"
#include "files/file_system.h"
#include "files/posix/folder_commits.h"

namespace tw::posix {

// What a replacement of a file is made from: the file as the walk found and
// opened it.
struct OpenedFile {
    Fd folder;         // the folder that holds it
    std::string name;  // its name there
    std::optional<std::vector<std::string>> listing;  // the folder's names, where the walk listed them
    Fd old_file;       // open for reading: what the new file must carry over
    Fd target;         // open for writing, for a rewrite in place
    struct stat old_stat {};
    std::string dos_name;
    // What was read of it, complete once the reading is done: a share's client
    // may tell old sizes and times, but the bytes are the server's.
    std::shared_ptr<const ContentDigest> read;
};

// The new content of `opened`.
std::unique_ptr<WriteFile> make_replacement(FolderCommits& commits, OpenedFile opened);

}  // namespace tw::posix
