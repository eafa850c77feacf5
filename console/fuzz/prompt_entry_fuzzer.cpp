// prompt_line over any keys, then Enter: the value is at most 255 characters
// without line ends, starts with a blank only when typed in quotes, and row 25
// is never written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/tests/fake_host.h"
#include "files/tests/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::test::TempFolder folder;
    if (size == 0) return 0;
    tw::test::FakeHost host(folder.path());
    tw::Console console(host, data[0] & 1);  // the first byte picks a UTF-8 or a single-byte keyboard
    const std::string keys(reinterpret_cast<const char*>(data) + 1, size - 1);
    host.type(keys + "\r");
    console.move_cursor(24, 70);
    try {
        std::string value = console.prompt_line(" Question ");
        if (value.size() > tw::Console::kMaxEntry) std::abort();
        bool quoted = keys.find('"') != std::string::npos;
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t') && !quoted) std::abort();
        if (value.find_first_of("\r\n") != std::string::npos) std::abort();
    } catch (const tw::DosError&) {
        // Ctrl-C, or the keys ran out while the entry was asked again
    }
    for (int column = 1; column <= tw::ScreenModel::kColumns; ++column)
        if (console.screen().cell(tw::ScreenModel::kRows, column).ch > ' ') std::abort();
    return 0;
}
