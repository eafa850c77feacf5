// What a POSIX file carries besides its content and its owner and mode: the
// inode flags and the extended attributes (access lists among them) of Linux.
// Elsewhere there is nothing more to carry.
#pragma once

namespace tw::posix {

// Gives `to` the inode flags of `from`; false when they cannot be the same.
bool carry_inode_flags(int from, int to);
// Makes the extended attributes of `to` those of `from`; false when they cannot be.
bool carry_extended_attributes(int from, int to);
// Append-only or immutable: a file that takes no rewrite, a folder that takes no rename.
bool may_not_change(int fd);

}  // namespace tw::posix
