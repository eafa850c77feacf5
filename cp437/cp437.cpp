/*
 * Converts code page 437 bytes to Unicode, UTF-8 or plain ASCII, and Unicode back to bytes. The
 * tables are indexed by position: kLow by the byte itself, kHigh and kHighAscii by the byte less
 * 128, so their order must not change. The reverse lookup is built from kHigh, which keeps the two
 * directions in step for bytes 128 to 255.
 */
#include "cp437/cp437.h"

#include <unordered_map>

namespace tw {
namespace {

// Glyphs of bytes 0 to 31: DOS shows control codes as these symbols.
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Bytes 128 to 255.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ASCII stand-ins for bytes 128 to 255, in the same order as kHigh.
constexpr char kHighAscii[129] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--24!<>"
    "###||||++||+++++"
    "+--|-+||++--|-+-"
    "--++++++++++#=||"
    "aBGpSsutPOOd8fen"
    "=+><||/=o..Vn2# ";

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) {
    if (code < 32) return kLow[code];
    // 127 is a control code in ASCII but has a glyph on the DOS screen, and neither table covers
    // it.
    if (code == 127) return 0x2302;
    if (code < 128) return code;
    return kHigh[code - 128];
}

// Not a full inverse of cp437_to_unicode(): characters below 128 come back unchanged, and the
// glyphs of bytes 1 to 31 and 127 are not found. So 0xE9 gives 130, but 0x263A gives nothing.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch) {
    if (ch < 128) return static_cast<std::uint8_t>(ch);
    // Built on the first call that needs it and never freed, so it can still be used while other
    // static objects are being destroyed.
    static const auto* table = [] {
        auto* map = new std::unordered_map<char32_t, std::uint8_t>;
        for (int code = 128; code < 256; ++code) (*map)[kHigh[code - 128]] = static_cast<std::uint8_t>(code);
        return map;
    }();
    auto found = table->find(ch);
    if (found == table->end()) return std::nullopt;
    return found->second;
}

void append_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        // The lead byte takes the top bits and each later byte six more: 0xE9 becomes C3 A9, and
        // 0x2588, in the branch below, becomes E2 96 88.
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

char cp437_ascii_standin(std::uint8_t code) {
    if (code >= 32 && code < 127) return static_cast<char>(code);
    // Control codes and 127 become a star, because sent raw they could move the cursor or ring the
    // bell.
    if (code < 128) return code == 0 ? ' ' : '*';
    return kHighAscii[code - 128];
}

// One code gives one character in either mode, so the columns of a screen row stay aligned.
void append_shown_char(std::string& out, std::uint8_t code, bool utf8) {
    if (utf8)
        append_utf8(out, code == 0 ? U' ' : cp437_to_unicode(code));
    else
        out += cp437_ascii_standin(code);
}

std::string dos_name_in_utf8(std::string_view dos_name) {
    std::string out;
    for (char ch : dos_name) {
        // Where char is signed, byte 0x82 would be negative and pass the ASCII test below; as an
        // unsigned value it reaches kHigh[2]. Control bytes are copied as they are, unlike in
        // append_shown_char().
        const auto code = static_cast<std::uint8_t>(ch);
        if (code < 0x80)
            out += ch;
        else
            append_utf8(out, kHigh[code - 128]);
    }
    return out;
}

}  // namespace tw
