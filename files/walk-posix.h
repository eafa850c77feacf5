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
    // The first link on the way whose owner is neither root, nor the operator,
    // nor the owner of what it leads to; "" when there is none.
    std::string untrusted_link;
};

enum class Purpose {
    read,    // links are followed; one that its owner could not have followed is noted
    change,  // to be written: every link on the way must be one its owner could have followed
    remove,  // as change, but the entry itself is never followed: a link is deleted, not its target
};

// The entry `path` names, which must be a regular file (or for `remove`, a link) when it exists.
Found find_file(const HostPath& path, const std::string& place, Purpose purpose);

// Fails when a link on the way to `found` is one that its owner could not have followed.
void refuse_untrusted_link(const Found& found, const std::string& place);

// Opens the regular file `found` names with `flags`; the type is checked again on the open file.
Fd open_found(const Found& found, int flags, const std::string& place, struct stat& st);

}  // namespace tw::posix
