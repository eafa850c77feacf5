// The walk that finds a file: from the base folder down, one name at a time,
// matching DOS names ignoring case and following a link only where the file
// layer's rules allow. Every later step works on what it found.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "files/descriptor-posix.h"
#include "files/file_system.h"

namespace tw::posix {

// What the walk found: the open folder holding the entry, and the entry itself.
struct Found {
    Fd folder;
    std::string name;  // as the folder holds it; "." for the folder itself
    bool exists = false;
    struct stat st {};  // the entry, never what a link points to
    // The folder's names, when the walk listed it to match the entry: on a share each listing costs round trips.
    std::optional<std::vector<std::string>> listing;
};

// The entry `path` names, which must be a regular file when it exists.
Found find_file(const HostPath& path, const std::string& place);

// Opens the regular file `found` names with `flags`; the type is checked again on the open file.
Fd open_found(const Found& found, int flags, const std::string& place, struct stat& st);

}  // namespace tw::posix
