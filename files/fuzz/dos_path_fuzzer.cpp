// DOS path resolution over any name, in a drive whose links a board user may
// have set to anything: whatever is opened lies on the drive or in the current
// folder, never outside, and no name makes the walk fail other than with a DOS message.
// The input is a link target, a line end, then the DOS path.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/dos_error.h"
#include "files/file_system.h"
#include "files/files.h"
#include "files/tests/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::test::TempFolder outside;
    static tw::test::TempFolder drive_c;
    static tw::test::TempFolder current;
    static auto file_system = tw::make_host_file_system();
    static bool made = [] {
        outside.write("secret.dat", "OUTSIDE");
        drive_c.write("PCB/pcboard.dat", "inside");
        drive_c.write("Pcb2/PCBOARD.DAT", "inside");
        drive_c.make_folder("pcb/GEN");
        symlink("../Pcb2", (drive_c.path() + "/PCB/two").c_str());
        symlink((outside.path() + "/secret.dat").c_str(), (drive_c.path() + "/PCB/away").c_str());
        symlink("loop", (drive_c.path() + "/PCB/loop").c_str());
        current.write("drive.dat", "inside");
        return true;
    }();
    (void)made;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string target = input.substr(0, line_end);
    const std::string name = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
    const std::string link = drive_c.path() + "/PCB/link";
    unlink(link.c_str());
    if (!target.empty() && target.find('\0') == std::string::npos) symlink(target.c_str(), link.c_str());

    tw::DosPaths paths(
        [](char drive) { return drive == 'C' ? std::optional<std::string>(drive_c.path()) : std::nullopt; },
        current.path());
    try {
        auto file = file_system->open_read(paths.locate(name, "opening"), true);
        char content[16];
        std::size_t length = file->read(content, sizeof content);
        if (std::string(content, length) != "inside") std::abort();
    } catch (const tw::DosError& error) {
        if (error.message().empty()) std::abort();  // a missing folder, an unmapped drive, a link that leaves, a bad name
    }
    return 0;
}
