/*
 * Rewrites a file's bytes where they lie, with a copy of the old content kept until the new is on
 * disk. rewrite_from moves the blocks through copy_range; rewrite_keeping_old calls it to write
 * the new content and, when that fails, again to put the copy back. A copy that outlives its run
 * goes through put_back_kept, which compares before it writes. The order keep, rewrite, flush,
 * remove matters: the copy must be complete before the target changes.
 */
#include "files/rewrite_in_place.h"

#include <algorithm>
#include <string>

#include "files/file_system.h"

namespace tw {
namespace {

// Copies bytes `from` to `to` of `source` to the same place in `target`.
bool copy_range(RandomAccess& source, RandomAccess& target, std::uint64_t from, std::uint64_t to) {
    std::string block(kCopyBlock, '\0');
    while (from < to) {
        // The smaller value is taken in 64 bits before the cast, so a remainder too big for size_t
        // is not cut to a wrong length.
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, block.size()));
        std::size_t got = 0;
        // A short read is fine, since the loop goes on from what came; no bytes at all before `to`
        // means the source is shorter than promised, and that is a failure.
        if (!source.read_at(block.data(), wanted, from, got) || got == 0) return false;
        if (!target.write_at(std::string_view(block.data(), got), from)) return false;
        from += got;
    }
    return true;
}

// Whether the first `size` bytes of `a` and `b` are the same.
bool same_range(RandomAccess& a, RandomAccess& b, std::uint64_t size) {
    std::string block_a(kCopyBlock, '\0'), block_b(kCopyBlock, '\0');
    for (std::uint64_t at = 0; at < size;) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kCopyBlock));
        std::size_t got_a = 0, got_b = 0;
        // `b` is asked for just as many bytes as `a` gave, so a short read of `a` alone does not
        // count as a difference.
        if (!a.read_at(block_a.data(), wanted, at, got_a) || !b.read_at(block_b.data(), got_a, at, got_b) ||
            got_a != got_b || block_a.compare(0, got_a, block_b, 0, got_b) != 0)
            return false;
        at += got_a;
    }
    return true;
}

}  // namespace

bool end_for_append(RandomAccess& file, std::uint64_t size, std::uint64_t& end) {
    constexpr std::uint64_t kTail = 128;
    // For 1,000 bytes the tail starts at 872, and a Ctrl-Z at index 10 of it gives an end of 882;
    // a file of 128 bytes or fewer is searched whole.
    const std::uint64_t tail_start = size > kTail ? size - kTail : 0;
    char tail[kTail];
    std::size_t got = 0;
    end = size;
    // A tail that cannot be read holds no Ctrl-Z that could be found.
    if (size == 0 || !file.read_at(tail, static_cast<std::size_t>(size - tail_start), tail_start, got)) return true;
    std::size_t at = std::string_view(tail, got).find(kCtrlZ);
    if (at == std::string_view::npos) return true;
    end = tail_start + at;
    return file.truncate(end);
}

bool rewrite_from(RandomAccess& content, RandomAccess& target, std::uint64_t old_size, std::uint64_t new_size) {
    if (new_size > old_size && !copy_range(content, target, old_size, new_size)) {
        target.truncate(old_size);  // the old content is whole still; only the growth is taken back
        return false;
    }
    if (!copy_range(content, target, 0, std::min(old_size, new_size))) return false;
    return new_size >= old_size || target.truncate(new_size);
}

Rewrite rewrite_keeping_old(RandomAccess& content, RandomAccess& target, RandomAccess& old, KeptCopy& kept,
                            std::uint64_t old_size, std::uint64_t new_size) {
    if (!copy_range(old, kept.content(), 0, old_size) || !kept.keep()) {
        kept.remove();
        return Rewrite::failed;
    }
    // The flush comes before the copy is removed, or a crash could lose both contents.
    if (rewrite_from(content, target, old_size, new_size) && target.flush())
        return kept.remove() ? Rewrite::done : Rewrite::copy_left;
    // Whatever length the failure left, the old content goes back over it and the rest is cut.
    if (!rewrite_from(kept.content(), target, std::max(old_size, new_size), old_size) || !target.flush())
        return Rewrite::failed_damaged;
    // The result can be ignored: a copy that stays equals the file, so put_back_kept would find it
    // already there.
    kept.remove();
    return Rewrite::failed;
}

RewriteFailure rewrite_failure(Rewrite result, const std::string& place, const std::string& copy) {
    switch (result) {
        case Rewrite::failed_damaged:
            return {place, "the old content could not be put back: the next run puts it back from " + copy};
        case Rewrite::copy_left:
            return {"deleting " + copy,
                    "the node file has its new content, but the next run puts its old content back from this copy"};
        default: return {place, ""};
    }
}

std::string dos_name_beside(const std::string& dos_name, const std::string& entry) {
    // With entry "b.dat", "C:\PCB\a.dat" gives "C:\PCB\b.dat", and a bare "a.dat" gives "b.dat".
    const auto slash = dos_name.rfind('\\');
    return (slash == std::string::npos ? std::string() : dos_name.substr(0, slash + 1)) + entry;
}

PutBack put_back_kept(RandomAccess& kept, std::uint64_t kept_size, RandomAccess& target, std::uint64_t target_size) {
    if (target_size == kept_size && same_range(kept, target, kept_size)) return PutBack::already_there;
    if (!rewrite_from(kept, target, target_size, kept_size) || !target.flush()) return PutBack::failed;
    return PutBack::put_back;
}

}  // namespace tw
