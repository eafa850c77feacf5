// Which file a name led to, as the file system tells it.
#pragma once

#include <cstdint>

namespace tw {

// Which file a name led to: two names of one file, through links or hard links, give the same.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace tw
