// What the file system under a folder carries of a file, by its kind and by
// what it refused before on this run. An SMB client invents a file's owner
// from its mount and its mode from DOS attributes, so that neither can be
// given; one of them (smbnetfs) drops its connection when asked for extended
// attributes, and fails every cut of a file to a shorter length (after
// seconds, the server's copy cut all the same); SMB refuses to rename a file
// that is open, or one over a file that another client holds open.
#pragma once

#include <sys/types.h>

namespace tw::posix {

struct FileSystemKind {
    bool invents_owner_and_mode = false;    // an owner or mode that does not take is no reason to fall back
    bool lists_extended_attributes = true;  // false where asking would break the client
    bool open_files_block_renames = false;  // a file is closed before its rename; another's open is waited out
    bool local = true;                      // on this machine's own disk, not a server's
    bool cuts_files = true;                 // ftruncate to a shorter length
    // Learned on the way: on a share each call that the file system refuses is a round trip.
    bool has_inode_flags = true;
    bool exchanges_names = true;  // renameat2's RENAME_EXCHANGE
};

// The kind of the file system that holds `fd`, known once for each file system on this run.
FileSystemKind file_system_kind(int fd);
// Notes what the file system that holds `fd` was found to do, for the rest of the run.
void learn(int fd, bool FileSystemKind::*what, bool value);
// The same two where the device of `fd` is known: on a share, a look at a file
// or folder that was just changed is a round trip.
FileSystemKind file_system_kind(int fd, dev_t device);
void learn(int fd, dev_t device, bool FileSystemKind::*what, bool value);

}  // namespace tw::posix
