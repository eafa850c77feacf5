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
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, block.size()));
        std::size_t got = 0;
        if (!source.read_at(block.data(), wanted, from, got) || got == 0) return false;
        if (!target.write_at(std::string_view(block.data(), got), from)) return false;
        from += got;
    }
    return true;
}

}  // namespace

bool end_for_append(RandomAccess& file, std::uint64_t size, std::uint64_t& end) {
    constexpr std::uint64_t kTail = 128;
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

Rewrite rewrite_keeping_old(RandomAccess& content, RandomAccess& target, RandomAccess& old, RandomAccess& backup,
                            std::uint64_t old_size, std::uint64_t new_size) {
    if (!copy_range(old, backup, 0, old_size)) return Rewrite::failed;
    if (rewrite_from(content, target, old_size, new_size)) return Rewrite::done;
    // Whatever length the failure left, the old content goes back over it and the rest is cut.
    return rewrite_from(backup, target, std::max(old_size, new_size), old_size) ? Rewrite::failed
                                                                                : Rewrite::failed_damaged;
}

}  // namespace tw
