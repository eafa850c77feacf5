#include "files/posix/metadata.h"

#include "files/posix/file_system_kind.h"

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <map>
#include <optional>
#include <string>

namespace tw::posix {
#ifdef __linux__
namespace {

// Flags the file system sets on its own; every other inode flag a replacement must carry over.
constexpr int kManagedInodeFlags = FS_EXTENT_FL | FS_INDEX_FL | FS_HUGE_FILE_FL | FS_INLINE_DATA_FL | FS_TOPDIR_FL;

// A file system without inode flags (a FUSE share, say) is asked once a run.
int inode_flags(int fd, dev_t device) {
    int flags = 0;
    if (!file_system_kind(fd, device).has_inode_flags) return 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return flags;
    if (errno == ENOTTY || errno == ENOTSUP || errno == EINVAL || errno == ENOSYS)
        learn(fd, device, &FileSystemKind::has_inode_flags, false);
    return 0;
}

}  // namespace

bool carry_inode_flags(int from, dev_t from_device, int to, dev_t to_device) {
    int wanted = inode_flags(from, from_device) & ~kManagedInodeFlags;
    int have = inode_flags(to, to_device);
    if ((have & ~kManagedInodeFlags) == wanted) return true;
    int set = wanted | (have & kManagedInodeFlags);
    ioctl(to, FS_IOC_SETFLAGS, &set);
    return (inode_flags(to, to_device) & ~kManagedInodeFlags) == wanted;
}

std::optional<ExtendedAttributes> extended_attributes(int fd) {
    ExtendedAttributes attributes;
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
        if (errno == ENOTSUP) return attributes;
        return std::nullopt;
    }
    if (size == 0) return attributes;  // most files have none: one call
    std::string names(static_cast<std::size_t>(size), '\0');
    size = flistxattr(fd, names.data(), names.size());
    if (size < 0) return std::nullopt;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        std::string name = names.c_str() + at;
        at += name.size() + 1;
        ssize_t length = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (length < 0) return std::nullopt;
        std::string value(static_cast<std::size_t>(length), '\0');
        length = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (length < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(length));
        attributes[name] = value;
    }
    return attributes;
}

bool set_extended_attributes(int to, const ExtendedAttributes& wanted) {
    auto have = extended_attributes(to);
    if (!have) return false;
    if (*have == wanted) return true;
    for (const auto& [name, value] : *have)
        if (!wanted.count(name) && fremovexattr(to, name.c_str()) != 0) return false;
    for (const auto& [name, value] : wanted) {
        auto existing = have->find(name);
        if (existing != have->end() && existing->second == value) continue;
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    // Read back: a file system may take an attribute and keep something else.
    return extended_attributes(to) == wanted;
}

bool carry_extended_attributes(int from, int to) {
    auto wanted = extended_attributes(from);
    return wanted && set_extended_attributes(to, *wanted);
}

// Append-only or immutable: a file that takes no rewrite, a folder that takes no rename.
bool may_not_change(int fd, dev_t device) { return inode_flags(fd, device) & (FS_APPEND_FL | FS_IMMUTABLE_FL); }
#else
bool carry_inode_flags(int, dev_t, int, dev_t) { return true; }
std::optional<ExtendedAttributes> extended_attributes(int) { return ExtendedAttributes{}; }
bool set_extended_attributes(int, const ExtendedAttributes&) { return true; }
bool carry_extended_attributes(int, int) { return true; }
bool may_not_change(int, dev_t) { return false; }
#endif

}  // namespace tw::posix
