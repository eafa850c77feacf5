// Numbers as the DOS programs showed and read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"

namespace tw {

// A blank before zero and positive numbers, "-" before negative ones, then the digits.
std::string number_text(int value);

// The number at the start of `text`: blanks and tabs anywhere are skipped; sign,
// digits, point and exponent, or &H and &O forms; no number gives 0, and one
// too large for a double gives an infinity of its sign.
double text_to_number(std::string_view text);

// `value` rounded to the nearest whole number, halves to the even one, if it fits
// in a 16-bit signed integer.
std::optional<std::int16_t> round_to_int16(double value);

// The next number field of `channel`, as a whole number; "Overflow" when it does not fit.
int read_number(Files& files, int channel);

}  // namespace tw
