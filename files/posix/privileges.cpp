#include "files/posix/privileges.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <string>

#include "files/posix/descriptor.h"

namespace tw::posix {
namespace {

constexpr const char* kCapabilityAttribute = "security.capability";

// Whether `fd` holds exactly the bytes that `written` describes: one byte more is read to tell.
bool holds_exactly(int fd, const ContentDigest& written) {
    auto found = digest_of_start(fd, written, written.size() + 1);
    return found && found->size() == written.size() && found->value() == written.value();
}

void take_away(int fd, mode_t mode, const Privileges& privileges) {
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
