// What a POSIX file carries besides its content and its owner and mode: the
// inode flags and the extended attributes (access lists among them) of Linux.
// Elsewhere there is nothing more to carry.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace tw::posix {

// Extended attributes by name: access lists, capabilities, the user's own.
using ExtendedAttributes = std::map<std::string, std::string>;

// The attribute that holds a file's capabilities: rights of their own for whatever it holds.
inline constexpr char kCapabilityAttribute[] = "security.capability";

// Gives `to` the inode flags of `from`; false when they cannot be the same.
// Each is on the device given with it: on a share, a look at a file just written is a round trip.
bool carry_inode_flags(int from, dev_t from_device, int to, dev_t to_device);
// Every extended attribute of `fd` that this user may read; nothing when they cannot be read.
std::optional<ExtendedAttributes> extended_attributes(int fd);
// Makes the extended attributes of `to` exactly `wanted`; false when they cannot be.
bool set_extended_attributes(int to, const ExtendedAttributes& wanted);
// Makes the extended attributes of `to` those of `from`; false when they cannot be.
bool carry_extended_attributes(int from, int to);
// Append-only or immutable: a file that takes no rewrite, a folder that takes no rename.
bool may_not_change(int fd, dev_t device);

}  // namespace tw::posix
