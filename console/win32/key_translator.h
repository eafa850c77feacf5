// Windows console key records turned into the bytes a terminal's keyboard
// sends: characters in UTF-8, other keys as the escape sequences that the
// keyboard decoder turns into DOS scan codes.
#pragma once

#include <windows.h>

#include <string>

namespace tw {

class KeyTranslator {
public:
    // What `key` sends: nothing for a key going up, or one alone (Shift, say); its repeats too.
    std::string bytes(const KEY_EVENT_RECORD& key);

private:
    std::string single(const KEY_EVENT_RECORD& key);
    wchar_t high_surrogate_ = 0;  // the first half of a character beyond the BMP, until the second comes
};

}  // namespace tw
