/*
 * Splits a file's set-ID bits and capability from its other metadata, and lets an open file keep
 * them only when its content matches a digest. take_privileges lifts them out; give_privileges
 * puts them on the file, reads it back whole and withdraws them on a mismatch. The content must be
 * complete before that second call.
 */
#include "files/privileges-posix.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <string>

#include "files/replacement.h"

namespace tw::posix {
namespace {

constexpr const char* kCapabilityAttribute = "security.capability";

// Whether `fd` holds exactly the bytes that `written` describes.
bool holds_exactly(int fd, const ContentDigest& written) {
    ContentDigest found = written.restarted();
    std::string block(kCopyBlock, '\0');
    for (off_t at = 0;;) {
        // Reads by offset, so the descriptor's own file position neither matters nor moves.
        ssize_t got = pread(fd, block.data(), block.size(), at);
        if (got < 0) return false;
        if (got == 0) break;
        found.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
        at += got;
        // Longer than expected is already a mismatch; stopping here also keeps a growing file from
        // prolonging the loop.
        if (found.size() > written.size()) return false;
    }
    return found.size() == written.size() && found.value() == written.value();
}

void take_away(int fd, mode_t mode, const Privileges& privileges) {
    // Keeps the sticky and permission bits and drops both set-ID bits: 04755 becomes 0755.
    if (privileges.set_id) fchmod(fd, mode & 01777);
#ifdef __linux__
    if (privileges.capability) fremovexattr(fd, kCapabilityAttribute);
#endif
}

}  // namespace

Privileges take_privileges(mode_t mode, ExtendedAttributes& attributes) {
    Privileges privileges;
    privileges.set_id = mode & (S_ISUID | S_ISGID);
    auto capability = attributes.find(kCapabilityAttribute);
    if (capability != attributes.end()) {
        privileges.capability = capability->second;
        // From here the capability is only in the result, no longer among the attributes.
        attributes.erase(capability);
    }
    return privileges;
}

Given give_privileges(int fd, mode_t mode, const Privileges& privileges, const ContentDigest& written) {
    if (!privileges.any()) return Given::given;
    if (privileges.set_id && fchmod(fd, mode & 07777) != 0) return Given::refused;
#ifdef __linux__
    const std::string& capability = privileges.capability.value_or("");
    if (privileges.capability &&
        fsetxattr(fd, kCapabilityAttribute, capability.data(), capability.size(), 0) != 0) {
        // The set-ID bits may already be on: a refusal leaves neither privilege behind.
        take_away(fd, mode, privileges);
        return Given::refused;
    }
#endif
    // Read after they were given: a write before this shows in what is read,
    // a write after it takes them away again.
    if (holds_exactly(fd, written)) return Given::given;
    take_away(fd, mode, privileges);
    return Given::not_own_content;
}

}  // namespace tw::posix
