// A rewrite in place over a random-access file: for where no new file can take
// the old one's place, with the old content kept until the new is complete.
#pragma once

#include <cstddef>
#include <cstdint>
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

// How a rewrite in place ended.
enum class Rewrite {
    done,
    failed,          // the file holds its old content
    failed_damaged,  // the old content could not be put back: the file may hold part of each
};

// Rewrites `target` from `content` as rewrite_from does, after a copy of its
// old content, read through `old` (the same file open for reading), went to
// `backup`; when the rewrite fails part-way, the old content is put back from that copy.
Rewrite rewrite_keeping_old(RandomAccess& content, RandomAccess& target, RandomAccess& old, RandomAccess& backup,
                            std::uint64_t old_size, std::uint64_t new_size);

}  // namespace tw
