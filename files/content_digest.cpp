/*
 * Computes a keyed 64-bit SipHash-2-4 digest of bytes that may arrive in pieces. add() gathers
 * them into 8-byte blocks for compress(), and value() finishes on a copy of the state, so more can
 * be added afterwards.
 */
#include "files/content_digest.h"

#include <random>

namespace tw {
namespace {

std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

void sip_round(std::uint64_t (&v)[4]) {
    v[0] += v[1];
    v[1] = rotate(v[1], 13) ^ v[0];
    v[0] = rotate(v[0], 32);
    v[2] += v[3];
    v[3] = rotate(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = rotate(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = rotate(v[1], 17) ^ v[2];
    v[2] = rotate(v[2], 32);
}

struct RunKey {
    std::uint64_t k0, k1;
};

// Drawn once per run, so digests made with the default constructor can be compared only within
// that run.
const RunKey& run_key() {
    static const RunKey key = [] {
        std::random_device random;
        auto word = [&] { return (std::uint64_t{random()} << 32) ^ random(); };
        return RunKey{word(), word()};
    }();
    return key;
}

}  // namespace

ContentDigest::ContentDigest() : ContentDigest(run_key().k0, run_key().k1) {}

ContentDigest::ContentDigest(std::uint64_t key0, std::uint64_t key1)
    : key0_(key0),
      key1_(key1),
      v_{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
         key1 ^ 0x7465646279746573ULL} {}

void ContentDigest::compress(std::uint64_t block) {
    v_[3] ^= block;
    sip_round(v_);
    sip_round(v_);
    v_[0] ^= block;
}

void ContentDigest::add(std::string_view bytes) {
    for (unsigned char byte : bytes) {
        // The first byte goes lowest: 01 02 03 gives a tail of 0x030201. How the input is split
        // between calls makes no difference.
        tail_ |= std::uint64_t{byte} << (8 * (size_ % 8));
        if (++size_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
}

std::uint64_t ContentDigest::value() const {
    std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
    // At most seven bytes wait in the tail, which leaves the top byte free for the length modulo
    // 256.
    const std::uint64_t last = tail_ | (size_ << 56);
    v[3] ^= last;
    sip_round(v);
    sip_round(v);
    v[0] ^= last;
    v[2] ^= 0xff;
    for (int i = 0; i < 4; ++i) sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

}  // namespace tw
