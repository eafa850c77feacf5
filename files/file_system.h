// What text files need of the machine's file system. A file is found by one
// walk from a base folder (a mapped drive, or the current folder); every later
// step works on the folder and the file that walk found, never on the name again.
// What the layer guarantees against whom is written down in safety-model.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_paths.h"
#include "files/file_identity.h"

namespace tw {

// DOS's end of a text file: reading stops at it, appending writes over it.
inline constexpr char kCtrlZ = 26;

// A file being written. Destroyed without finish(), a replacement leaves the old content.
class WriteFile {
public:
    virtual ~WriteFile() = default;
    // Appends `bytes` to what was written.
    virtual void write(std::string_view bytes) = 0;
    // Writes what was written to disk, so that finish() has only to put it in place.
    virtual void flush_to_disk() = 0;
    // Closes the file; a replacement puts its content in place of the old one.
    virtual void finish() = 0;
};

// A regular file open for reading from its start.
class ReadFile {
public:
    virtual ~ReadFile() = default;
    virtual FileIdentity identity() const = 0;
    // Up to `size` bytes into `buffer`; 0 at the end of the file.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Fails as replacement() would before it makes anything: a file that may
    // not be replaced, or not opened for writing by this program. A file that
    // a run which ended left part-rewritten gets its old content back first;
    // what was done is returned, for the operator, or "" where nothing was.
    virtual std::string check_replaceable() = 0;
    // Fails where a link on the way is one its owner could not have followed
    // (the rule of a file to be changed), for a reader that prints what it
    // reads: nothing of the file has been read yet.
    virtual void refuse_untrusted_links() = 0;
    // Lets go of the open file but keeps where it was found, so that it stands
    // in nobody's way meanwhile (Windows and SMB servers refuse to rename a
    // file that is open); nothing may be read until reopen_as_found().
    virtual void set_aside() = 0;
    // Opens the file set aside again where it was found; false, with nothing
    // open, once its name there no longer holds it as it was (moved, replaced
    // or written meanwhile).
    virtual bool reopen_as_found() = 0;
    // A file for the new content of this one, which takes its place on finish().
    virtual std::unique_ptr<WriteFile> replacement() = 0;
};

// Failures are thrown as DosError, with the DOS message and what was being done.
// Files may be opened and used on several threads at once, each file on one.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The regular file at `path`. `shared`: other programs may go on reading and writing it
    // meanwhile; otherwise, where the platform has share modes, they may only read it.
    virtual std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) = 0;
    // The same, shared, for check_replaceable(): where one open that may write
    // costs less than two (a share, where each is a round trip), it is opened so.
    virtual std::unique_ptr<ReadFile> open_to_replace(const HostPath& path) { return open_read(path, true); }
    // The regular file at `path`, created when missing; emptied, or for `append` written on at its end.
    virtual std::unique_ptr<WriteFile> open_write(const HostPath& path, bool append) = 0;
    // Deletes the file at `path`.
    virtual void remove(const HostPath& path) = 0;
    // Writes to disk the folders whose entries replacements changed, so the new names survive a power failure.
    virtual void commit() = 0;
};

// The file system of this machine.
std::unique_ptr<FileSystem> make_host_file_system();

}  // namespace tw
