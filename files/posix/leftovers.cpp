#include "files/posix/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "files/posix/descriptor.h"
#include "files/replacement.h"
#include "files/temporary_names.h"

namespace tw::posix {
namespace {

enum class Temporary { none, abandoned, live };

// What `entry` of `folder` is, as its name and status tell: no temporary file
// of `prefix` (or not a regular file), one whose writer is gone, or one that
// another run may still be writing.
Temporary temporary_file(int folder, const std::string& entry, const std::string& prefix, time_t now,
                         struct stat& named) {
    auto writer = temporary_writer(entry, prefix);
    if (!writer) return Temporary::none;
    if (fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return Temporary::none;
    return may_sweep(*writer, static_cast<double>(now - named.st_mtime)) ? Temporary::abandoned : Temporary::live;
}

}  // namespace

std::vector<std::string> sweep_leftovers(int folder, const std::string& prefix, const std::vector<std::string>& listing,
                                         bool test_locks, const std::string& own) {
    const time_t now = time(nullptr);
    std::vector<std::string> live;
    for (const std::string& entry : listing) {
        if (entry == own) continue;
        struct stat named {};
        Temporary found = temporary_file(folder, entry, prefix, now, named);
        if (found == Temporary::none) continue;
        if (found == Temporary::live) {
            live.push_back(entry);
            continue;
        }
        struct stat opened = named;
        if (test_locks) {
            Fd fd(open_entry(folder, entry, O_RDONLY));
            if (!fd || fstat(fd.get(), &opened) != 0 || !same_file(named, opened)) continue;
            if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                live.push_back(entry);  // a live writer whose number this machine does not know
                continue;
            }
        }
        if (fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened))
            unlinkat(folder, entry.c_str(), 0);
    }
    return live;
}

std::vector<std::string> live_temporary_files(int folder, const std::string& prefix,
                                              const std::vector<std::string>& listing) {
    const time_t now = time(nullptr);
    std::vector<std::string> live;
    for (const std::string& entry : listing) {
        struct stat named {};
        if (temporary_file(folder, entry, prefix, now, named) == Temporary::live) live.push_back(entry);
    }
    return live;
}

void remove_closed(int folder, const std::string& name) {
    auto remove = [&]() -> HostError { return unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno; };
    wait_out_holder(remove(), remove, [](HostError error) { return error == EBUSY; });
}

}  // namespace tw::posix
