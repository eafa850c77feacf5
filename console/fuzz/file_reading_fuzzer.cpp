// read_line, read_field and read_number over any file: every read moves on,
// so the end is reached, and no line holds a line end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/numbers.h"
#include "files/dos_error.h"
#include "files/file_system.h"
#include "files/files.h"
#include "files/tests/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::test::TempFolder folder;
    if (size == 0) return 0;
    const unsigned choices = data[0];  // which read comes when, two bits at a time
    folder.write("f.dat", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    tw::Files files(tw::DosPaths([](char) { return std::optional<std::string>(); }, folder.path()),
                    tw::make_host_file_system());
    try {
        files.open("f.dat", 1, tw::FileMode::read, true);
        std::size_t reads = 0;
        while (!files.at_end(1)) {
            if (++reads > size) std::abort();
            switch ((choices >> (reads % 4 * 2)) & 3) {
                case 0:
                    if (files.read_line(1).find_first_of("\r\n") != std::string::npos) std::abort();
                    break;
                case 1: files.read_field(1, false); break;
                default: tw::text_to_number(files.read_field(1, true)); break;
            }
        }
        files.close(1);
    } catch (const tw::DosError&) {
        std::abort();  // a readable file never fails while its data lasts
    }
    return 0;
}
