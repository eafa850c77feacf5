// text_to_number over any bytes: never NaN, blanks anywhere change nothing,
// and a plain run of digits is read exactly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double value = tw::text_to_number(text);
    if (std::isnan(value)) std::abort();

    std::string spaced;
    for (char ch : text) {
        spaced += ch;
        spaced += ch == '\t' ? ' ' : '\t';
    }
    if (tw::text_to_number(spaced) != value) std::abort();

    if (size > 0 && size <= 15 && text.find_first_not_of("0123456789") == std::string::npos &&
        value != static_cast<double>(std::stoll(text)))
        std::abort();

    if (auto rounded = tw::round_to_int16(value); rounded && std::fabs(*rounded - value) > 0.5) std::abort();
    return 0;
}
