// A keyed digest of the bytes a program wrote, to tell later whether a file
// still holds exactly those bytes. The key is secret and new for each run
// (SipHash-2-4), so nobody who may write the file can choose other bytes of
// the same digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw {

class ContentDigest {
public:
    // A digest under this run's own random key.
    ContentDigest();
    // A digest under a key of the caller's, for tests.
    ContentDigest(std::uint64_t key0, std::uint64_t key1);
    // A digest of nothing yet under the same key, for bytes to compare with these.
    ContentDigest restarted() const { return ContentDigest(key0_, key1_); }

    void add(std::string_view bytes);
    // The digest of everything added so far; adding may go on after.
    std::uint64_t value() const;
    std::uint64_t size() const { return size_; }

private:
    void compress(std::uint64_t block);

    std::uint64_t key0_, key1_;
    std::uint64_t v_[4];
    std::uint64_t size_ = 0;
    std::uint64_t tail_ = 0;  // the bytes of an unfinished 8-byte block, lowest first
};

}  // namespace tw
