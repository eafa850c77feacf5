// Who else on this machine holds a file open for writing, as /proc shows it.
// On a share no lease can be taken, so this is the one way to see a node (a
// DOSBox of this machine whose drive is the share's mount, say) that keeps its
// file open; a program on another machine stays unseen.
#pragma once

#include <sys/stat.h>

namespace tw::posix {

// Whether a process other than this one holds `file` (a status from this
// machine's mount) open for writing. The processes of the device are looked
// at once a run, at the first question: all of them as root, the operator's
// own otherwise.
bool held_for_writing_here(const struct stat& file);

}  // namespace tw::posix
