// What replacements leave beside a file: the temporary files of programs that
// died, swept by the next replacement there, and a replacement's own, removed
// once it is closed.
#pragma once

#include <string>
#include <vector>

namespace tw::posix {

// A replacement's temporary file stays locked by its writer until its
// rename (where the file system renames open files), and its name tells its
// writer. A regular file of exactly such a name (of `prefix`, among `listing`
// of `folder`) that holds no lock, whose writer is gone, was left by a program
// that died (killed, or the power failed) and is removed, so that leftovers
// never pile up beside a node's file. Where open files block renames (SMB), the
// lock is not looked at (`test_locks` false): a writer gives it up before its
// rename, and the test of it would hold the file open, which would refuse its
// deletion. Nothing else is touched. Returns the names of the temporary files
// that another run may still be writing (besides `own`, the caller's).
std::vector<std::string> sweep_leftovers(int folder, const std::string& prefix, const std::vector<std::string>& listing,
                                         bool test_locks, const std::string& own);

// The temporary files of `prefix` among `listing` that another run may still
// be writing, as their names and times tell, without touching any.
std::vector<std::string> live_temporary_files(int folder, const std::string& prefix,
                                              const std::vector<std::string>& listing);

// Deletes `name`, a file this run has just closed. An SMB client through FUSE
// (smbnetfs) closes a file on the server only a moment after close() returns,
// and until then the server refuses its deletion (EBUSY): that moment is waited out.
void remove_closed(int folder, const std::string& name);

}  // namespace tw::posix
