// The folders whose names a run changed, written to disk together at its end.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/posix/descriptor.h"

namespace tw::posix {

// The folders that replacements renamed files in, each flushed once at the end
// of a run.
class FolderCommits {
public:
    // Notes that `folder`, whose status is `folder_stat`, holds a new entry
    // whose name is not yet on disk; `dos_name` names the file for a message.
    // A folder already noted is kept once: on a share each look at it is a round trip.
    void add(Fd folder, const struct stat& folder_stat, std::string dos_name);
    // Writes the folders to disk, side by side; throws the first failure, once all were tried.
    void commit();

private:
    struct Folder {
        Fd fd;
        std::string dos_name;
    };
    std::mutex mutex_;
    std::vector<Folder> uncommitted_;
    std::set<std::pair<dev_t, ino_t>> noted_;
};

}  // namespace tw::posix
