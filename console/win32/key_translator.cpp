/*
 * Turns a key-down record into the bytes a terminal would send. bytes() repeats what single()
 * returns; single() tries Shift+Tab, then surrogate halves, then a plain character, and only then
 * the virtual key code. A high surrogate is held between calls, so records must come in order, and
 * code that only peeks at them needs a translator of its own.
 */
#include "console/win32/key_translator.h"

#include <algorithm>

#include "cp437/cp437.h"

namespace tw {
namespace {

std::string utf8(char32_t ch) {
    std::string out;
    append_utf8(out, ch);
    return out;
}

}  // namespace

std::string KeyTranslator::bytes(const KEY_EVENT_RECORD& key) {
    if (!key.bKeyDown) return "";
    std::string one = single(key);
    std::string out;
    // A repeat count of 0 still sends the key once; a count of 3 on Up sends its three bytes three
    // times, nine in all.
    for (WORD i = 0; i < std::max<WORD>(key.wRepeatCount, 1); ++i) out += one;
    return out;
}

std::string KeyTranslator::single(const KEY_EVENT_RECORD& key) {
    wchar_t ch = key.uChar.UnicodeChar;
    bool shift = key.dwControlKeyState & SHIFT_PRESSED;
    // Has to come before the character test: Shift+Tab also carries a tab character and would go
    // out as a plain Tab.
    if (key.wVirtualKeyCode == VK_TAB && shift) return "\x1b[Z";
    if (ch >= 0xD800 && ch < 0xDC00) {
        high_surrogate_ = ch;
        return "";
    }
    if (ch >= 0xDC00 && ch < 0xE000) {
        char32_t full = 0x10000 + ((static_cast<char32_t>(high_surrogate_) - 0xD800) << 10) + (ch - 0xDC00);
        high_surrogate_ = 0;
        return utf8(full);
    }
    if (ch != 0) return utf8(ch);
    switch (key.wVirtualKeyCode) {
        case VK_UP: return "\x1b[A";
        case VK_DOWN: return "\x1b[B";
        case VK_RIGHT: return "\x1b[C";
        case VK_LEFT: return "\x1b[D";
        case VK_HOME: return "\x1b[H";
        case VK_END: return "\x1b[F";
        case VK_INSERT: return "\x1b[2~";
        case VK_DELETE: return "\x1b[3~";
        case VK_PRIOR: return "\x1b[5~";
        case VK_NEXT: return "\x1b[6~";
        case VK_F1: return "\x1bOP";
        case VK_F2: return "\x1bOQ";
        case VK_F3: return "\x1bOR";
        case VK_F4: return "\x1bOS";
        case VK_F5: return "\x1b[15~";
        case VK_F6: return "\x1b[17~";
        case VK_F7: return "\x1b[18~";
        case VK_F8: return "\x1b[19~";
        case VK_F9: return "\x1b[20~";
        case VK_F10: return "\x1b[21~";
        case VK_F11: return "\x1b[23~";
        case VK_F12: return "\x1b[24~";
        default: return "";  // Shift, Ctrl and Alt alone, and keys DOS did not know
    }
}

}  // namespace tw
