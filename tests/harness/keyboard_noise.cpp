/*
 * Builds a repeatable byte string from a seed: one draw in ten on average adds an escape sequence
 * or a multi-byte character, the others at most one random byte.
 */
#include "tests/harness/keyboard_noise.h"

#include <random>

namespace tw::test {

std::string keyboard_noise(unsigned seed) {
    std::mt19937 random(seed);
    std::string noise;
    // The last piece may overshoot: 9,999 bytes plus a five-byte sequence make 10,004.
    while (noise.size() < 10000) {
        switch (random() % 50) {
            case 0: noise += "\x1b[A"; break;
            case 1: noise += "\x1b[15~"; break;
            case 2: noise += "\xe2\x82\xac"; break;  // the euro sign
            case 3: noise += "\xe6\x97\xa5"; break;  // a CJK character
            case 4: noise += "\xc3\xa9"; break;      // é, which code page 437 has
            default: {
                char byte = static_cast<char>(random() & 0xFF);
                if (byte != '\r' && byte != '\n' && byte != 3) noise += byte;
            }
        }
    }
    return noise + std::string(300, '\x7f');
}

}  // namespace tw::test
