// Text between this program (UTF-8) and the Windows API (UTF-16).
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tw
