/*
 * Converts between text and numbers in stages. read_number takes a field from the channel,
 * text_to_number strips its blanks and parses the longest numeric prefix into a double, and
 * round_to_int16 narrows that to 16 bits. Text that holds no number counts as 0, while a value out
 * of range comes back empty from the narrowing, which read_number turns into a DosError.
 */
#include "console/numbers.h"

#include <cmath>
#include <cstdlib>

#include "files/dos_error.h"

namespace tw {

std::string number_text(int value) { return value < 0 ? std::to_string(value) : " " + std::to_string(value); }

namespace {

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char ch : text)
        if (ch != ' ' && ch != '\t' && ch != '\n') out += ch;
    return out;
}

// The first character that is no digit of the radix ends the number: octal 18 gives 1, and no
// digits give 0. Hex FFFF gives -1, but 10000 gives 65536.
double radix_number(const std::string& digits, int radix) {
    std::uint64_t value = 0;
    for (char ch : digits) {
        int digit = std::isdigit(static_cast<unsigned char>(ch))    ? ch - '0'
                    : std::isxdigit(static_cast<unsigned char>(ch)) ? std::toupper(ch) - 'A' + 10
                                                                    : radix;
        if (digit >= radix) break;
        value = value * radix + digit;
        // Stopping past 32 bits keeps a long run of digits from overflowing the 64-bit value.
        if (value > 0xFFFFFFFFull) break;
    }
    // &H and &O constants are signed: 16 bits when they fit, else 32.
    if (value <= 0xFFFF) return static_cast<std::int16_t>(value);
    return static_cast<std::int32_t>(value & 0xFFFFFFFFull);
}

}  // namespace

double text_to_number(std::string_view text) {
    std::string s = without_blanks(text);
    if (s.size() >= 2 && s[0] == '&') {
        char kind = static_cast<char>(std::toupper(s[1]));
        if (kind == 'H') return radix_number(s.substr(2), 16);
        if (kind == 'O') return radix_number(s.substr(2), 8);
        // A bare & is octal too: &17 gives 15.
        return radix_number(s.substr(1), 8);
    }
    // Take the longest prefix of the form [sign] digits [. digits] [E|D [sign] digits].
    std::size_t i = 0;
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) number += s[i++];
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) number += s[i++], digits = true;
    if (i < s.size() && s[i] == '.') {
        number += s[i++];
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) number += s[i++], digits = true;
    }
    if (!digits) return 0;
    if (i < s.size() && (std::toupper(s[i]) == 'E' || std::toupper(s[i]) == 'D')) {
        std::string exponent = "e";
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
        bool exponent_digits = false;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
            exponent += s[j++], exponent_digits = true;
        // An exponent counts only with digits, so 12E+ reads as 12. D has become e, which strtod
        // understands: 1D3 gives 1000.
        if (exponent_digits) number += exponent;
    }
    // A number too large for a double overflows to an infinity, which no integer takes.
    return std::strtod(number.c_str(), nullptr);
}

std::optional<std::int16_t> round_to_int16(double value) {
    double rounded = std::nearbyint(value);  // the default rounding mode sends halves to even
    // The negated test also refuses NaN, which fails every comparison. 2.5 gives 2 and 3.5 gives
    // 4; 32767.5 rounds to 32768 and is refused.
    if (!(rounded >= -32768 && rounded <= 32767)) return std::nullopt;
    return static_cast<std::int16_t>(rounded);
}

int read_number(Files& files, int channel) {
    std::string field = files.read_field(channel, true);
    auto value = round_to_int16(text_to_number(field));
    if (!value) throw DosError{DosCode::overflow, "reading the number " + field};
    return *value;
}

}  // namespace tw
