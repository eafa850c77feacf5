// The walk that finds a file: from the base folder down, one name at a time,
// matching DOS names ignoring case and following a link only where the file
// layer's rules allow. Every later step works on what it found.
#pragma once

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "files/posix/descriptor.h"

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
    // The name in its folder that the path's last name matched, before any link it is; "" for none.
    std::string matched_name;
};

enum class Purpose {
    read,    // links are followed; one that its owner could not have followed is noted
    change,  // to be written: every link on the way must be one its owner could have followed
    remove,  // as change, but the entry itself is never followed: a link is deleted, not its target
};

// What walks find on the way to their entries, kept for a run: 99 nodes
// under one BBS folder would otherwise open and list it 99 times, and on a
// share each open and each listing costs round trips (smbnetfs lists a folder
// on every open). Safe across threads.
//
// A base folder (a drive's folder, the current folder) is opened once, at the
// first walk from it, and every later walk starts from what was opened then.
// A listing serves only while the folder's modification time, which every new,
// removed or renamed entry changes, is the one it was made at; a share may keep
// that time only to the second, so a name that a listing lacks is looked for afresh.
class FolderListings {
public:
    // The folder at `path`, as the first walk from it opened it, and its
    // identity; no folder (errno set) when it cannot be opened.
    struct Base {
        Fd folder;
        std::pair<dev_t, ino_t> identity;
    };
    Base base(const std::string& path);
    // Lists `folder`, which may be a base folder that walks on every thread
    // read through one open description: through a description of its own,
    // since the place in a listing is the description's (and smbnetfs lists a
    // folder only once an open).
    static std::vector<std::string> list_shared(int folder, const std::string& place);
    // The names in `folder`, whose status is `st`; read from the folder itself when `afresh`.
    std::vector<std::string> of(int folder, const struct stat& st, const std::string& place, bool afresh = false);

private:
    using Key = std::tuple<dev_t, ino_t, time_t, long>;
    std::mutex mutex_;
    std::map<Key, std::vector<std::string>> listings_;
    std::map<std::string, Base> bases_;
};

// The entry `path` names, which must be a regular file (or for `remove`, a link)
// when it exists; the folders on the way are listed through `listings` where given.
Found find_file(const HostPath& path, const std::string& place, Purpose purpose, FolderListings* listings = nullptr);

// The entry `path` names, walked again as find_file walked it: each folder's
// names come from `listings` where they are known, and the path's last name
// is `matched_name`, what it matched then, which needs no listing.
Found find_again(const HostPath& path, const std::string& matched_name, const std::string& place,
                 FolderListings& listings);

// Fails when a link on the way to `found` is one that its owner could not have followed.
void refuse_untrusted_link(const Found& found, const std::string& place);

// Opens the regular file `found` names with `flags`; the type is checked again on the open file.
Fd open_found(const Found& found, int flags, const std::string& place, struct stat& st);

}  // namespace tw::posix
