#include "files/posix/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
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

// The noted names: a handler reads them without a lock, so each slot is
// filled before it is marked noted, and marked busy before it is emptied.
constexpr int kMostOwnTemporaries = 256;
enum SlotState : int { free_slot, busy_slot, noted_slot };
struct OwnTemporarySlot {
    std::atomic<int> state{free_slot};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
OwnTemporarySlot g_own_temporaries[kMostOwnTemporaries];

// A stop was told: no temporary file is made from then on.
std::atomic<bool> g_stopping{false};

// The descriptors a program may have open that a handler looks through.
constexpr int kMostDescriptors = 4096;

// Deletes `name` from a signal handler. SMB refuses to delete a file that is
// open, so where it is this program's own descriptors of it are made to stand
// for /dev/null instead (their numbers stay taken: no thread writes into
// another file), and smbnetfs's moment before the server closes it is waited out.
void remove_from_handler(int folder, const char* name) noexcept {
    if (unlinkat(folder, name, 0) == 0 || errno != EBUSY) return;
    struct stat file {};
    if (fstatat(folder, name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)) return;
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) return;
    for (int fd = 0; fd < kMostDescriptors; ++fd) {
        struct stat open_file {};
        if (fd != nothing && fstat(fd, &open_file) == 0 && same_file(open_file, file)) dup2(nothing, fd);
    }
    for (int waits = 0; unlinkat(folder, name, 0) != 0 && errno == EBUSY && waits < 100; ++waits) {
        timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

// Noted before it is made, so that a stop told once it is made finds it.
int OwnTemporaryName::create(int folder, const std::string& name, int flags, mode_t mode) {
    clear();
    if (g_stopping.load()) {
        errno = EINTR;
        return -1;
    }
    name_ = name;
    for (int slot = 0; slot < kMostOwnTemporaries && name.size() <= NAME_MAX; ++slot) {
        int expected = free_slot;
        if (!g_own_temporaries[slot].state.compare_exchange_strong(expected, busy_slot)) continue;
        g_own_temporaries[slot].folder = folder;
        std::memcpy(g_own_temporaries[slot].name, name.c_str(), name.size() + 1);
        g_own_temporaries[slot].state.store(noted_slot);
        slot_ = slot;
        break;
    }
    const int made = open_entry(folder, name, flags, mode);
    if (made < 0) {
        const int error = errno;
        clear();
        errno = error;
    }
    return made;
}

void OwnTemporaryName::clear() {
    if (slot_ >= 0) {
        g_own_temporaries[slot_].state.store(busy_slot);
        g_own_temporaries[slot_].folder = -1;
        g_own_temporaries[slot_].state.store(free_slot);
    }
    slot_ = -1;
    name_.clear();
}

void remove_own_temporary_files() noexcept {
    g_stopping.store(true);
    for (OwnTemporarySlot& slot : g_own_temporaries)
        if (slot.state.load() == noted_slot) remove_from_handler(slot.folder, slot.name);
}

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

bool remove_closed(int folder, const std::string& name) {
    auto remove = [&]() -> HostError { return unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno; };
    const HostError error = wait_out_holder(remove(), remove, [](HostError e) { return e == EBUSY; });
    errno = static_cast<int>(error);
    return error == 0;
}

}  // namespace tw::posix
