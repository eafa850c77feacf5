// Who else on this machine holds a file open for writing, as /proc shows it.
// On a share no lease can be taken, so this is the one way to see a node (a
// DOSBox of this machine whose drive is the share's mount, say) that keeps its
// file open; a program on another machine stays unseen.
#pragma once

#include <sys/stat.h>

namespace tw::posix {

// What a node file held open for writing is refused with.
inline constexpr char kHeldForWriting[] =
    "another program holds it open for writing: close it, or stop the node that holds it, then run again";

// Whether another program holds `file`, a descriptor of this program open for
// reading only, open for writing: nobody may take a read lease then. Asked
// through a descriptor held since the checks, so that nobody can take a write
// lease meanwhile (which would make a new open fail). Unknown, and so false,
// only where this user may not take a lease on it (a file of another owner,
// without CAP_LEASE) or the file system takes none; any other failure counts
// as held. A local file system only: a share's client takes the lease alone.
bool held_open_for_writing(int file);
// The same, where a BBS node that opens the file for a moment is waited out first.
bool held_open_for_writing_through_a_wait(int file);

// Whether a process other than this one holds `file` (a status from this
// machine's mount) open for writing. The processes of the device are looked
// at once a run, at the first question: all of them as root, the operator's
// own otherwise.
bool held_for_writing_here(const struct stat& file);

}  // namespace tw::posix
