// What a keyboard or a terminal can send besides the answer.
#pragma once

#include <string>

namespace tw::test {

// 10,000 bytes of everything a keyboard or a terminal can send but Enter and
// Ctrl-C: control keys, NUL, Ctrl-Z, escape sequences, broken UTF-8 and
// characters that code page 437 lacks. Then enough Backspaces to empty the entry.
std::string keyboard_noise(unsigned seed);

}  // namespace tw::test
