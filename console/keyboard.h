// The keyboard as DOS gave it to a program, from the bytes a terminal sends:
// escape sequences, UTF-8, or a single-byte character set. A key is one
// code-page-437 character, or code 0 and a DOS scan code; a key DOS had no code
// for (a character code page 437 lacks, say) is 0 and 0.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tw {

class KeyDecoder {
public:
    // The next byte within `timeout` seconds (-1: no limit), else Host::kNoByte or Host::kEndOfInput.
    using ByteSource = std::function<int(double timeout)>;

    // `utf8`: the keyboard sends UTF-8; otherwise one byte a character, taken as Latin-1.
    KeyDecoder(bool utf8, ByteSource source) : utf8_(utf8), source_(std::move(source)) {}

    // The next byte: one given back first.
    int next_byte(double timeout);
    // Makes `byte` the next one read.
    void give_back(int byte) { given_back_ = byte; }
    bool holds_byte() const { return given_back_ >= 0; }
    void forget() { given_back_ = -1; }

    // The key that begins with byte `first`, the rest of it read from the source.
    // `refused`: a character code page 437 lacks, or bytes that are no UTF-8.
    std::string key_from(int first, bool& refused);

private:
    std::string escape_sequence();
    std::string utf8_character(int lead, bool& refused);

    bool utf8_;
    ByteSource source_;
    int given_back_ = -1;  // a byte taken with an escape sequence that belongs to the next key
};

// The DOS scan code of Alt and `key`, a letter or a digit; 0 for any other.
int alt_scan_code(int key);
// The DOS scan code for the final byte of an ESC [ or ESC O sequence, or for
// its number before ~; 0 for a key DOS did not know.
int scan_code_for(char final_byte, int number);

}  // namespace tw
