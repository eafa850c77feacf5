/*
 * Clears temporary files out of a folder. The sweep narrows a listing by name, file type, writer
 * and age, then by lock if asked, and skips an entry at the first doubt; the other function
 * deletes one known name, trying again while it is busy.
 */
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

void sweep_leftovers(int folder, const std::string& prefix, const std::vector<std::string>& listing, bool test_locks) {
    const time_t now = time(nullptr);
    for (const std::string& entry : listing) {
        auto writer = temporary_writer(entry, prefix);
        if (!writer) continue;
        struct stat named {
        }, opened{};
        if (fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
        if (!may_sweep(*writer, static_cast<double>(now - named.st_mtime))) continue;
        // Without the lock test, this first look is what the last comparison goes by.
        opened = named;
        if (test_locks) {
            Fd fd(open_entry(folder, entry, O_RDONLY));
            if (!fd || fstat(fd.get(), &opened) != 0 || !same_file(named, opened)) continue;
            if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        }
        // The name is looked up again, since another file may have taken it since the first look.
        if (fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened))
            unlinkat(folder, entry.c_str(), 0);
    }
}

void remove_closed(int folder, const std::string& name) {
    auto remove = [&]() -> HostError { return unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno; };
    wait_out_holder(remove(), remove, [](HostError error) { return error == EBUSY; });
}

}  // namespace tw::posix
