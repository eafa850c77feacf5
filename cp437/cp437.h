// Code page 437: the 8-bit character set of the DOS text screen, and of the
// DOS names that programs give and settings files hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The Unicode character that code-page-437 byte `code` shows on screen.
char32_t cp437_to_unicode(std::uint8_t code);

// The byte for Unicode character `ch`, or nothing when code page 437 lacks it.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch);

// Appends `ch` to `out` in UTF-8.
void append_utf8(std::string& out, char32_t ch);

// A DOS name's bytes as the host names it, in UTF-8: ASCII as it is, the rest as code page 437 shows it.
std::string dos_name_in_utf8(std::string_view dos_name);

// A plain ASCII character that stands in for `code` on a terminal without UTF-8.
char cp437_ascii_standin(std::uint8_t code);

// Appends what the screen shows for `code`: its Unicode character in UTF-8 when
// `utf8`, else its ASCII stand-in. A NUL shows as a blank.
void append_shown_char(std::string& out, std::uint8_t code, bool utf8);

}  // namespace tw
