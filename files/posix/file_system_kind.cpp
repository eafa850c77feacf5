/*
 * Finds out what a file system can do and remembers it by device number for the run. A first
 * question goes through kind_of_type, which asks fstatfs and, for FUSE, the mount table; later
 * ones are answered from the map. learn changes single fields of a remembered kind, and a mutex
 * guards the map.
 */
#include "files/posix/file_system_kind.h"

#include <sys/stat.h>
#include <sys/types.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace tw::posix {
namespace {

#ifdef __linux__
constexpr long kFuseMagic = 0x65735546;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kSmbMagic = 0x517B;

// The file system type that the mount table gives the device `device`, such as "fuse.smbnetfs".
std::string mounted_type(dev_t device) {
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted) continue;
        // The number of fields before " - " varies, so the type is looked for behind it: "36 35
        // 0:48 / /mnt rw shared:1 - fuse.smbnetfs" gives "fuse.smbnetfs" for device 0:48.
        std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return "";
}

FileSystemKind kind_of_type(int fd, dev_t device) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return {};
    const long type = static_cast<long>(fs.f_type);
    if (type == kCifsMagic || type == kSmb2Magic || type == kSmbMagic)
        return {.invents_owner_and_mode = true,
                .lists_extended_attributes = true,
                .open_files_block_renames = true,
                .local = false};
    // Must stand before the general FUSE case, which would match too. The mount table is read only
    // once the type is known to be FUSE.
    if (type == kFuseMagic && mounted_type(device) == "fuse.smbnetfs")
        return {.invents_owner_and_mode = true,
                .lists_extended_attributes = false,
                .open_files_block_renames = true,
                .local = false,
                .cuts_files = false};
    if (type == kFuseMagic) return {.local = false};
    return {};
}
#else
FileSystemKind kind_of_type(int, dev_t) { return {}; }
#endif

std::mutex kinds_mutex;
// Callers hold kinds_mutex for as long as they use the map.
std::map<dev_t, FileSystemKind>& kinds() {
    static std::map<dev_t, FileSystemKind> known;
    return known;
}

}  // namespace

FileSystemKind file_system_kind(int fd, dev_t device) {
    {
        std::lock_guard<std::mutex> guard(kinds_mutex);
        auto known = kinds().find(device);
        if (known != kinds().end()) return known->second;
    }
    // Asked without the lock, so a slow server does not hold up other threads. Two may ask at
    // once; emplace then keeps the entry already there, with anything learned meanwhile.
    FileSystemKind kind = kind_of_type(fd, device);
    std::lock_guard<std::mutex> guard(kinds_mutex);
    return kinds().emplace(device, kind).first->second;
}

FileSystemKind file_system_kind(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    return file_system_kind(fd, st.st_dev);
}

void learn(int fd, dev_t device, bool FileSystemKind::*what, bool value) {
    // Makes sure the entry exists, as kinds()[device] would otherwise create one with the defaults
    // of a local disk. It comes before the guard because it takes the same mutex.
    file_system_kind(fd, device);
    std::lock_guard<std::mutex> guard(kinds_mutex);
    kinds()[device].*what = value;
}

void learn(int fd, bool FileSystemKind::*what, bool value) {
    struct stat st {};
    if (fstat(fd, &st) == 0) learn(fd, st.st_dev, what, value);
}

}  // namespace tw::posix
