// The replacement of a file's content on POSIX: a temporary file beside the old
// one, renamed over it, else the old file rewritten in place.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/content_digest.h"
#include "files/file_system.h"
#include "files/posix/descriptor.h"
#include "files/posix/folder_commits.h"

namespace tw::posix {

// What a replacement of a file is made from: the file as the walk found and
// opened it.
struct OpenedFile {
    Fd folder;                   // the folder that holds it
    std::string name;            // its name there
    Fd old_file;                 // open for reading: the descriptor whose bytes are read
    struct stat opened_stat {};  // of old_file, as it was opened
    std::string dos_name;
    // What was read of it, complete once the reading is done: a share's client
    // may tell old sizes and times, but the bytes are the server's.
    std::shared_ptr<const ContentDigest> read;
    // Whether the file's path from its drive's folder still leads to the folder of this status.
    std::function<bool(const struct stat&)> leads_here;
};

// The new content of `opened`.
std::unique_ptr<WriteFile> make_replacement(FolderCommits& commits, OpenedFile opened);

}  // namespace tw::posix
