// tidewrdn, in-process on real folders, over node files that are no plain file
// of the drive, as only POSIX makes them: links, FIFOs, devices, and a folder
// whose name differs from another's only in case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "updater/tests/hostile_rig.h"

namespace tw::test {
namespace {

// Node 2 of a three-node tree is spoiled in a different way for each case, then the whole updater
// runs over it with the answers for an active event. The run must exit with the fatal message that
// names what was found. Node 1 comes before the spoiled node, so its unchanged content shows that
// the refusal precedes all writing, not just the writing of node 2. The spoiled entry itself must
// also survive, with the same inode and mode.
TEST(HostileFiles, ANodeFileThatIsNoPlainFileOfTheDriveEndsTheRunBeforeAnyNode) {
    TempFolder outside;
    const std::string passwd = outside.write("passwd", "root:x:0:0::/root:/bin/sh\n");
    struct Case {
        const char* what;
        std::function<bool(const std::string& node_folder)> make;  // false: cannot be made here
        std::string shown;
    };
    // The plain file has to go first, as symlink, mkfifo and mknod all fail on a name that exists.
    // The returned function keeps its own copy of `make`, because the argument is gone by the time
    // the case runs.
    auto replace_with = [](const std::function<int(const std::string&)>& make) {
        return [make](const std::string& folder) {
            std::string node = folder + "/pcboard.dat";
            std::remove(node.c_str());
            return make(node) == 0;
        };
    };
    const Case cases[] = {
        {"a link outside the drive",
         replace_with([&](const std::string& node) { return symlink(passwd.c_str(), node.c_str()); }),
         "Path/File access error - opening C:\\PCB2\\pcboard.dat (pcboard.dat is a link that leads outside "
         "drive C:)"},
        {"a link to the null device",
         replace_with([](const std::string& node) { return symlink("/dev/null", node.c_str()); }),
         "pcboard.dat is a link that leads outside drive C:"},
        {"a link to itself", replace_with([](const std::string& node) { return symlink("pcboard.dat", node.c_str()); }),
         "Path/File access error - opening C:\\PCB2\\pcboard.dat (pcboard.dat is a link in a loop)"},
        {"a FIFO", replace_with([](const std::string& node) { return mkfifo(node.c_str(), 0666); }),
         "Path/File access error - opening C:\\PCB2\\pcboard.dat (it is a FIFO)"},
        {"a character device", replace_with([](const std::string& node) {
             // Making a device node takes privilege, so without root this yields -1, `make`
             // returns false and the loop skips the case.
             return geteuid() == 0 ? mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) : -1;
         }),
         "(it is a character device)"},
        {"a second folder whose name differs only in case",
         [](const std::string& folder) {
             // Cuts the four characters of "PCB2", so ".../PCB2" becomes ".../pcb2". Where the
             // file system ignores case, mkdir finds that name taken and the case is skipped.
             std::string twin = folder.substr(0, folder.size() - 4) + "pcb2";
             return mkdir(twin.c_str(), 0755) == 0 &&
                    symlink((folder + "/pcboard.dat").c_str(), (twin + "/pcboard.dat").c_str()) == 0;
         },
         "More than one file matches - opening C:\\PCB2\\pcboard.dat (PCB2 and pcb2 differ only in case)"},
    };
    // The 60 seconds cover all cases together; when they run out, SIGALRM ends the whole test
    // process.
    alarm(60);  // a run that hangs on a FIFO fails instead of stopping the suite
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileRig rig;
        if (!c.make(rig.folder.path() + "/PCB2")) continue;
        const std::string node = rig.folder.path() + "/PCB2/pcboard.dat";
        struct stat before {
        }, after{};
        // lstat describes the link itself; stat would follow it, and would fail on the link to
        // itself.
        lstat(node.c_str(), &before);
        RunOutcome run = rig.run_updater();
        std::erase(run.screen, '\n');  // a long message goes on in the next row
        EXPECT_TRUE(shows_fatal(run, c.shown)) << run.screen;
        EXPECT_NE(run.screen.find("no node was changed"), std::string::npos) << run.screen;
        EXPECT_TRUE(rig.folder.read("PCB/pcboard.dat") == pcboard_dat()) << "node 1 changed";
        EXPECT_TRUE(rig.folder.read("PCB3/pcboard.dat") == pcboard_dat()) << "node 3 changed";
        // A temporary file left beside the node file would make this 2.
        EXPECT_EQ(rig.folder.entry_count("PCB2"), 1);
        EXPECT_EQ(lstat(node.c_str(), &after), 0);
        // Content put in place by a rename would bring another inode.
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    alarm(0);
    // Catches a write that went through the link to its target, which the inode check on the link
    // cannot see.
    EXPECT_EQ(outside.read("passwd"), "root:x:0:0::/root:/bin/sh\n");
}

}  // namespace
}  // namespace tw::test
