// What replacements leave beside a file: the temporary files of programs that
// died, swept by the next replacement there, and a replacement's own, removed
// once it is closed.
#pragma once

#include <sys/types.h>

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

// The name of a temporary file that this run made beside a file, while the
// file is the run's to delete: noted where a stop told by a signal finds it,
// so that the program removes it before it ends rather than leaving it for the
// next run's sweep. Let go of once the file is in place, deleted, or kept for
// someone else.
class OwnTemporaryName {
public:
    OwnTemporaryName() = default;
    OwnTemporaryName(const OwnTemporaryName&) = delete;
    OwnTemporaryName& operator=(const OwnTemporaryName&) = delete;
    ~OwnTemporaryName() { clear(); }

    // Makes the file `name` in `folder` with `flags` (O_CREAT|O_EXCL among
    // them) and `mode`, and notes it, so that a stop told at any moment of the
    // making removes it; `folder` stays open as long as the name is noted. The
    // new descriptor, or -1 with errno set (EINTR once a stop is told).
    int create(int folder, const std::string& name, int flags, mode_t mode);
    void clear();
    operator const std::string&() const { return name_; }
    const char* c_str() const { return name_.c_str(); }
    bool empty() const { return name_.empty(); }

private:
    std::string name_;
    int slot_ = -1;  // where a signal finds it; -1 when there was no room
};

// From a signal handler, on any thread: no temporary file is made from now
// on, and every one noted is deleted. One whose making was under way (on a
// share, a round trip) may appear after that, for the next run's sweep.
void remove_own_temporary_files() noexcept;

// Deletes `name`, a file this run has just closed. An SMB client through FUSE
// (smbnetfs) closes a file on the server only a moment after close() returns,
// and until then the server refuses its deletion (EBUSY): that moment is waited out.
// False with errno where it is still there; a name already gone is no failure.
bool remove_closed(int folder, const std::string& name);

}  // namespace tw::posix
