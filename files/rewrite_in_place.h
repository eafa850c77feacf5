// A rewrite in place over a random-access file: for where no new file can take
// the old one's place, with the old content kept until the new is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Rewrites go in blocks of this size.
inline constexpr std::size_t kCopyBlock = 64 * 1024;

// An open file read and written at given offsets, for a rewrite in place. A
// failing call returns false and keeps the platform's error, the first one only.
class RandomAccess {
public:
    virtual ~RandomAccess() = default;
    // Reads up to `size` bytes at `offset`; `got` is 0 at the end of the file.
    virtual bool read_at(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) = 0;
    virtual bool write_at(std::string_view bytes, std::uint64_t offset) = 0;
    virtual bool truncate(std::uint64_t size) = 0;
    // Writes what was written to disk.
    virtual bool flush() = 0;
};

// Where append goes on in `file`, `size` bytes long: at its end, or at a Ctrl-Z
// among its last 128 bytes, which is cut off with whatever stands behind it
// (never readable anyway). False when that cut fails.
bool end_for_append(RandomAccess& file, std::uint64_t size, std::uint64_t& end);

// Rewrites `target`, `old_size` bytes long, with the `new_size` bytes of
// `content`: its growth beyond the old end first (cut off again when that
// fails), then the rest, then the cut to the new length, so that a full disk
// fails before any byte of the old content changes. False on a failure.
bool rewrite_from(RandomAccess& content, RandomAccess& target, std::uint64_t old_size, std::uint64_t new_size);

// The copy of a file's old content that a rewrite in place keeps beside it
// while its bytes change, named so that the next run finds it once it is
// complete: a kill at any moment leaves either no such copy and the file
// untouched, or the copy, from which the next run puts the old content back.
class KeptCopy {
public:
    virtual ~KeptCopy() = default;
    // The copy, written while it still has a name no run takes for a kept copy.
    virtual RandomAccess& content() = 0;
    // Writes the complete copy to disk, then gives it, on disk too, the name of a kept copy.
    virtual bool keep() = 0;
    // Deletes the copy, under whichever name it has, and writes that to disk.
    virtual bool remove() = 0;
};

// How a rewrite in place ended.
enum class Rewrite {
    done,            // the file holds its new content, on disk; the copy is gone
    failed,          // the file holds its old content; the copy is gone
    failed_damaged,  // the old content could not be put back: the copy stays, for the next run
    copy_left,       // the file holds its new content, but the copy could not be deleted: the next run puts it back
};

// Rewrites `target` from `content` as rewrite_from does, once a copy of its
// old content, read through `old` (the same file open for reading), is kept
// in `kept`, and writes it to disk; when the rewrite fails part-way, the old
// content is put back from that copy.
Rewrite rewrite_keeping_old(RandomAccess& content, RandomAccess& target, RandomAccess& old, KeptCopy& kept,
                            std::uint64_t old_size, std::uint64_t new_size);

// Where and why a rewrite that did not end `done` failed, for its message:
// `place` as the rewrite's own, unless the copy is the trouble; `copy` names the copy.
struct RewriteFailure {
    std::string place;
    std::string detail;  // "" for none
};
RewriteFailure rewrite_failure(Rewrite result, const std::string& place, const std::string& copy);

// The DOS name of `entry` in the folder of the file of DOS name `dos_name`.
std::string dos_name_beside(const std::string& dos_name, const std::string& entry);

// What the next run did with a kept copy that a run left.
enum class PutBack {
    already_there,  // the file holds the copy's content
    put_back,       // the file, torn or new, holds the copy's content again, on disk
    failed,         // the file may be torn still: the copy stays
};

// Gives `target`, `target_size` bytes long, the content of `kept`, unless it holds it already.
PutBack put_back_kept(RandomAccess& kept, std::uint64_t kept_size, RandomAccess& target, std::uint64_t target_size);

}  // namespace tw
