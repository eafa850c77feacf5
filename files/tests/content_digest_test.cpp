// The digest that tells whether a file still holds exactly what a run wrote.
#include "files/content_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::test {
namespace {

// SipHash reads its key as two little-endian words, so key byte 00 is the lowest byte of kKey0 and
// key byte 08 the lowest of kKey1.
constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // the key 00 01 .. 0f of SipHash's own vectors
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

std::string counting_bytes(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(i);
    return bytes;
}

TEST(ContentDigest, GivesSipHashsOwnVectorsWhateverPiecesTheBytesComeIn) {
    struct Case {
        std::size_t length;
        std::uint64_t digest;
    };
    const Case cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {15, 0xa129ca6149be45e5ULL}};
    for (const Case& c : cases) {
        const std::string bytes = counting_bytes(c.length);
        // SipHash takes 8-byte words: 15 bytes are one word and 7 left over, and pieces of 3
        // straddle that border. With length 0 add() is not called, so a digest that was fed
        // nothing is checked too.
        for (std::size_t piece = 1; piece <= 16; ++piece) {
            ContentDigest digest(kKey0, kKey1);
            for (std::size_t at = 0; at < bytes.size(); at += piece) digest.add(std::string_view(bytes).substr(at, piece));
            EXPECT_EQ(digest.value(), c.digest) << c.length << " bytes in pieces of " << piece;
            EXPECT_EQ(digest.size(), c.length);
        }
    }
}

TEST(ContentDigest, OneByteChangedOrAddedGivesAnotherDigestUnderTheRunsKey) {
    const std::string written = counting_bytes(200);
    ContentDigest original;
    original.add(written);
    // One byte short, one NUL longer, and one changed: byte 100 is 'd', so 'x' differs.
    for (std::string other : {written.substr(0, 199), written + '\0', std::string(written).replace(100, 1, "x")}) {
        ContentDigest changed;
        changed.add(other);
        EXPECT_NE(changed.value(), original.value()) << other.size();
    }
    // A second digest without a given key must agree, so the default key stays the same within a
    // run.
    ContentDigest again;
    again.add(written);
    EXPECT_EQ(again.value(), original.value());
}

}  // namespace
}  // namespace tw::test
