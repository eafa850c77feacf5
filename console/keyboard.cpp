#include "console/keyboard.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "console/host.h"
#include "cp437/cp437.h"

namespace tw {
namespace {

constexpr double kEscapeGap = 0.05;  // bytes of one key's sequence arrive closer than this
constexpr int kEsc = 27;
constexpr int kPastEveryKeyNumber = 1000;  // a sequence's number stops growing here

std::string extended_key(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

// A key DOS had no code for: an escape sequence it did not know, or a character code page 437 lacks.
const std::string kUnknownKey = extended_key(0);

}  // namespace

int KeyDecoder::next_byte(double timeout) {
    if (given_back_ >= 0) return std::exchange(given_back_, -1);
    return source_(timeout);
}

std::string KeyDecoder::key_from(int first, bool& refused) {
    refused = false;
    if (first == kEsc) return escape_sequence();
    if (first >= 0x80) return utf8_character(first, refused);
    return std::string(1, static_cast<char>(first));
}

std::string KeyDecoder::escape_sequence() {
    int introducer = source_(kEscapeGap);
    if (introducer < 0) return std::string(1, static_cast<char>(kEsc));
    if (introducer >= 0x20 && introducer < 0x7F && introducer != '[' && introducer != 'O') {
        // Esc and a character at once: the terminal's Alt and that key, an extended key.
        int code = alt_scan_code(introducer);
        return code ? extended_key(code) : kUnknownKey;
    }
    if (introducer != '[' && introducer != 'O') {
        // Esc followed by another key: Esc now, the other key next.
        given_back_ = introducer;
        return std::string(1, static_cast<char>(kEsc));
    }
    int number = 0;
    for (;;) {
        int byte = source_(kEscapeGap);
        if (byte < 0) return kUnknownKey;
        if (byte >= '0' && byte <= '9') {
            // Any number of digits may come; past every key's number it is no key at all.
            number = std::min(number * 10 + (byte - '0'), kPastEveryKeyNumber);
        } else if (byte == ';') {
            number = 0;  // modifiers are not told apart
        } else if (byte >= 0x40 && byte <= 0x7E) {
            int code = scan_code_for(static_cast<char>(byte), number);
            return code ? extended_key(code) : kUnknownKey;
        } else if (byte < 0x20 || byte > 0x3F) {
            return kUnknownKey;
        }
    }
}

std::string KeyDecoder::utf8_character(int lead, bool& refused) {
    auto refuse = [&refused] {
        refused = true;
        return kUnknownKey;
    };
    if (!utf8_) {
        // A single-byte keyboard: take the byte as Latin-1.
        auto code = unicode_to_cp437(static_cast<char32_t>(lead));
        return code ? std::string(1, static_cast<char>(*code)) : refuse();
    }
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0) return refuse();
    char32_t ch = static_cast<char32_t>(lead & (0x3F >> more));
    for (int i = 0; i < more; ++i) {
        int byte = source_(kEscapeGap);
        if (byte < 0 || (byte & 0xC0) != 0x80) return refuse();
        ch = (ch << 6) | static_cast<char32_t>(byte & 0x3F);
    }
    auto code = unicode_to_cp437(ch);
    return code ? std::string(1, static_cast<char>(*code)) : refuse();
}

int alt_scan_code(int key) {
    static constexpr char kRows[][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static constexpr int kFirstCodes[] = {0x10, 0x1E, 0x2C};
    const int upper = std::toupper(key);
    for (int row = 0; row < 3; ++row)
        for (int i = 0; kRows[row][i]; ++i)
            if (kRows[row][i] == upper) return kFirstCodes[row] + i;
    if (key >= '1' && key <= '9') return 0x78 + (key - '1');
    if (key == '0') return 0x81;
    return 0;
}

int scan_code_for(char final_byte, int number) {
    switch (final_byte) {
        case 'A': return 72;  // up
        case 'B': return 80;  // down
        case 'C': return 77;  // right
        case 'D': return 75;  // left
        case 'H': return 71;  // Home
        case 'F': return 79;  // End
        case 'P': return 59;  // F1
        case 'Q': return 60;
        case 'R': return 61;
        case 'S': return 62;  // F4
        case 'Z': return 15;  // Shift-Tab
        case '~': break;
        default: return 0;
    }
    switch (number) {
        case 1:
        case 7: return 71;  // Home
        case 2: return 82;  // Ins
        case 3: return 83;  // Del
        case 4:
        case 8: return 79;  // End
        case 5: return 73;  // PgUp
        case 6: return 81;  // PgDn
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return 59 + number - 11;  // F1-F5
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return 64 + number - 17;  // F6-F10
        case 23: return 133;               // F11
        case 24: return 134;               // F12
        default: return 0;
    }
}

}  // namespace tw
