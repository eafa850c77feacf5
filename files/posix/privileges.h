// What a write by another user takes away from a file, and a replacement gives
// back only over bytes that are exactly its own: the set-ID bits and the file
// capabilities. Given to bytes a board user wrote, either would run them with
// rights that user does not have.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "files/content_digest.h"
#include "files/posix/metadata.h"

namespace tw::posix {

struct Privileges {
    mode_t set_id = 0;                      // S_ISUID and S_ISGID of the mode
    std::optional<std::string> capability;  // the value of security.capability
    bool any() const { return set_id != 0 || capability.has_value(); }
};

// The privileges of a file of `mode` with `attributes`, which keep the rest.
Privileges take_privileges(mode_t mode, ExtendedAttributes& attributes);

enum class Given {
    given,
    refused,       // the file system or this user may not give them
    not_own_content,  // the file holds other bytes than the run wrote: they stay off
};

// Gives `fd`, whose permissions are already those of `mode`, its privileges;
// then reads it back, and where it does not hold exactly the bytes of
// `written`, takes them away again. A write after that read takes them away
// itself, as it would from the old file.
Given give_privileges(int fd, mode_t mode, const Privileges& privileges, const ContentDigest& written);

}  // namespace tw::posix
