// DOS path resolution over any name: the host path never lies outside the
// drive's folder, or for a name without drive, outside the current folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/dos_error.h"
#include "console/files.h"
#include "console/tests/temp_folder.h"

namespace {

bool lies_within(const std::string& path, const std::string& folder) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal == folder || normal.rfind(folder + "/", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::test::TempFolder drive_c;
    static tw::test::TempFolder current;
    static bool made = [] {
        drive_c.write("PCB/pcboard.dat", "x");
        drive_c.write("Pcb2/PCBOARD.DAT", "x");
        drive_c.make_folder("pcb/GEN");
        current.write("drive.dat", "C");
        return true;
    }();
    (void)made;
    tw::DosPaths paths(
        [](char drive) { return drive == 'C' ? std::optional<std::string>(drive_c.path()) : std::nullopt; },
        current.path());
    const std::string name(reinterpret_cast<const char*>(data), size);
    try {
        std::string host = paths.to_host(name, "opening");
        if (!lies_within(host, drive_c.path()) && !lies_within(host, current.path())) std::abort();
    } catch (const tw::DosError&) {
        // a missing folder, an unmapped drive or a bad name
    }
    return 0;
}
