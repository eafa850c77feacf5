// The host file system under what a board's node tree may hold: links, odd
// file types, files with owners, access lists, attributes and flags, folders
// that refuse new names, a full disk, long paths. A replacement never writes
// the wrong file, never cuts one short and loses nothing the old file had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>

#include "console/tests/console_rig.h"
#include "files/dos_error.h"
#include "files/posix/descriptor.h"
#include "files/tests/replacing.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// A POSIX access list, as setfacl -m u:<user>:rw stores it on a file of mode 0644.
std::string access_list_granting(uint32_t user) {
    // The list is built as the raw attribute value: a 4-byte version, then five entries of 8 bytes
    // each, 44 bytes in all.
    std::string list;
    // Appends the first `size` bytes of the value as they lie in memory, which on a little-endian
    // machine are its low ones.
    auto add = [&list](uint32_t value, std::size_t size) { list.append(reinterpret_cast<char*>(&value), size); };
    add(2, 4);  // version
    // Stands in the id field of the entries that name no particular user or group.
    const uint32_t none = 0xFFFFFFFF;
    // Each row is tag, permissions, id, in the ascending order of tags that the kernel demands:
    // owner, named user, owning group, mask, others. The mask of 6 is needed for the named user's
    // read and write to take effect.
    const uint32_t entries[][3] = {{1, 6, none}, {2, 6, user}, {4, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    for (const auto& entry : entries) {
        add(entry[0], 2);
        add(entry[1], 2);
        add(entry[2], 4);
    }
    return list;
}

// Each case builds a fresh drive whose real file is real/pcboard.dat and reaches it, or tries to
// leave the drive, through PCB2. Whether a link is followed shows in the real file's content, and
// the file outside must keep its old content in every case.
TEST(FileSystem, LinksAreFollowedWhileTheyStayOnTheDriveAndRefusedWhereTheyLeaveIt) {
    struct Case {
        const char* what;
        std::string link;    // made in PCB2, named by `name`
        std::string name;    // what the link is called
        std::string result;  // "" when the file it leads to gets the new content
    };
    // This folder lies outside the rig's own, which serves as drive C:, so a link to it leaves the
    // drive.
    TempFolder outside;
    const std::string secret = outside.write("secret.dat", kOld);
    // An empty `link` and `name` make PCB2 itself the link. The climbing link has more ".." than
    // needed on purpose: at the root they stay at the root, so it arrives at the secret file from
    // any depth.
    const Case cases[] = {
        {"a relative link to a file on the drive", "../real/pcboard.dat", "pcboard.dat", ""},
        {"a link to a link on the drive", "../real/link.dat", "pcboard.dat", ""},
        {"a link of 4,000 characters",
         "../real/" +
             [] {
                 // 1,990 times "./" makes 3,980 characters; with "../real/" before and
                 // "pcboard.dat" behind, the link is 3,999 long, still under the 4,096 that Linux
                 // allows a path.
                 std::string dots;
                 while (dots.size() < 3980) dots += "./";
                 return dots;
             }() +
             "pcboard.dat",
         "pcboard.dat", ""},
        {"a folder link on the drive", "", "", ""},
        {"an absolute link outside", secret, "pcboard.dat", "leads outside drive C:"},
        {"a relative link that climbs out", "../../../../../../../../../../../" + secret, "pcboard.dat",
         "leads outside drive C:"},
        {"a link to itself", "pcboard.dat", "pcboard.dat", "in a loop"},
        {"a link to the system's null device", "/dev/null", "pcboard.dat", "leads outside drive C:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        std::string real = rig.folder.write("real/pcboard.dat", kOld);
        // Made in every case, though just one goes through it, so that the count of entries in
        // real is 2 throughout.
        symlink("pcboard.dat", (rig.folder.path() + "/real/link.dat").c_str());
        if (c.name.empty()) {
            symlink("real", (rig.folder.path() + "/PCB2").c_str());
        } else {
            rig.folder.make_folder("PCB2");
            ASSERT_EQ(symlink(c.link.c_str(), (rig.folder.path() + "/PCB2/" + c.name).c_str()), 0);
        }
        Result result = replace(rig.console, "C:\\PCB2\\pcboard.dat");
        if (c.result.empty()) {
            EXPECT_EQ(result.message, "") << result.place;
            EXPECT_EQ(rig.folder.read("real/pcboard.dat"), kNew);
        } else {
            // A refused link must fail with the message and also name its reason in the place, so
            // that a refusal for some other cause does not pass.
            EXPECT_EQ(result.message, "Path/File access error");
            EXPECT_NE(result.place.find(c.result), std::string::npos) << result.place;
            EXPECT_EQ(rig.folder.read("real/pcboard.dat"), kOld);
        }
        EXPECT_EQ(outside.read("secret.dat"), kOld);
        // The two are pcboard.dat and link.dat; a third would be a temporary file left beside the
        // link's target, where a replacement through a link has to be made.
        EXPECT_EQ(rig.folder.entry_count("real"), 2) << "a temporary file stayed";
    }
}

// The drive is set to a link to the real folder, and the node is an absolute link written once
// with the folder's real path and once with the path through the drive's link. Both must count as
// lying on the drive.
TEST(FileSystem, TheDrivesOwnFolderMayBeALinkAndAbsoluteLinksBeneathItAreFollowed) {
    TempFolder holder;
    std::string drive = holder.make_folder("bbs");
    holder.write("bbs/real/pcboard.dat", kOld);
    holder.make_folder("bbs/PCB");
    std::string drive_link = holder.path() + "/drive-c";
    ASSERT_EQ(symlink(drive.c_str(), drive_link.c_str()), 0);
    for (const std::string& base : {drive, drive_link}) {
        // The round before left the new content here, so the old is put back; otherwise the second
        // round could pass without writing.
        holder.write("bbs/real/pcboard.dat", kOld);
        // Clears the link of the round before, since symlink() does not overwrite. In the first
        // round there is nothing to remove, so the result is not looked at.
        std::remove((drive + "/PCB/pcboard.dat").c_str());
        ASSERT_EQ(symlink((base + "/real/pcboard.dat").c_str(), (drive + "/PCB/pcboard.dat").c_str()), 0);
        ConsoleRig rig;
        rig.host.set_environment("TIDEWARDEN_DRIVE_C", drive_link);
        Result result = replace(rig.console, "C:\\PCB\\pcboard.dat");
        EXPECT_EQ(result.message, "") << result.place;
        EXPECT_EQ(holder.read("bbs/real/pcboard.dat"), kNew) << "link written as " << base;
    }
}

// Each odd file is tried twice: as a node to be replaced, and as a settings file opened for
// reading, writing and appending. A plain open of a FIFO blocks until the other end is opened,
// which is why the whole test runs against a clock.
TEST(FileSystem, OnlyARegularFileIsOpenedAndNothingWaitsOnAFifoOrDevice) {
    alarm(30);  // a hang fails the test instead of stopping the suite
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        bool needs_root;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0666); }, false},
        {"a socket",
         [](const std::string& path) {
             // bind() is what creates the entry in the folder, and it stays there after the socket
             // is closed, so the test meets a socket file with nobody listening.
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // One byte less than the field is copied, so the zero that `address{}` put at its end
             // remains as the terminator.
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             close(fd);
         },
         false},
        {"a character device", [](const std::string& path) { mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
         true},
    };
    for (const Case& c : cases) {
        // Making a device node needs root, so that case is left out for other users while the rest
        // still run.
        if (c.needs_root && !is_root()) continue;
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        rig.folder.make_folder("PCB");
        std::string node = rig.folder.path() + "/PCB/pcboard.dat";
        c.make(node);
        std::string settings = rig.folder.path() + "/drive.dat";
        c.make(settings);
        Result result = replace(rig.console, "C:\\PCB\\pcboard.dat");
        EXPECT_EQ(result.message, "Path/File access error");
        // The name of the case doubles as the expected text: for a FIFO the place must contain
        // "(it is a FIFO)".
        EXPECT_NE(result.place.find(std::string("(it is ") + c.what + ")"), std::string::npos) << result.place;
        for (FileMode mode : {FileMode::read, FileMode::write, FileMode::append}) {
            try {
                rig.console.files().open("drive.dat", 1, mode, true);
                // Reached when open() threw nothing; without this line a successful open would
                // pass unnoticed.
                ADD_FAILURE() << "opened in mode " << static_cast<int>(mode);
            } catch (const DosError& error) {
                EXPECT_EQ(error.message(), "Path/File access error");
            }
        }
        // A replacement that renamed a new file over the node would leave a regular file here,
        // even if it had reported an error.
        EXPECT_FALSE(S_ISREG(stat_of(node).st_mode)) << "replaced by a regular file";
        EXPECT_FALSE(S_ISREG(stat_of(settings).st_mode));
        EXPECT_EQ(rig.folder.entry_count("PCB"), 1);
    }
    // Cancels the clock, which would otherwise run on and end the process during a later test.
    alarm(0);
}

// Needs a host folder that tells case apart. The DOS name given matches one entry letter for
// letter, yet that entry gets no preference: any second match makes the name ambiguous, in a
// folder on the way as well as in the file's own name.
TEST(FileSystem, NamesThatDifferOnlyInCaseAreRefusedAndNothingIsWritten) {
    struct Case {
        std::vector<std::string> files;
        std::string names_shown;
    };
    // The names are expected in byte order, capitals before small letters, whatever order the
    // folder lists them in: PCBOARD.DAT, then PcBoard.dat, then pcboard.dat.
    const Case cases[] = {
        {{"PCB2/pcboard.dat", "pcb2/pcboard.dat"}, "PCB2 and pcb2 differ only in case"},
        {{"PCB2/pcboard.dat", "PCB2/PCBOARD.DAT", "PCB2/PcBoard.dat"},
         "PCBOARD.DAT, PcBoard.dat and pcboard.dat differ only in case"},
    };
    for (const Case& c : cases) {
        ConsoleRig rig;
        for (const std::string& file : c.files) rig.folder.write(file, kOld);
        Result result = replace(rig.console, "C:\\PCB2\\pcboard.dat");
        EXPECT_EQ(result.message, "More than one file matches");
        EXPECT_NE(result.place.find("opening C:\\PCB2\\pcboard.dat (" + c.names_shown + ")"), std::string::npos)
            << result.place;
        // Every candidate is read again, since writing to the wrong one is the harm that the
        // refusal prevents.
        for (const std::string& file : c.files) EXPECT_EQ(rig.folder.read(file), kOld) << file;
    }
}

// What each error of the host is told as: the DOS message a failure shows.
TEST(FileSystem, PosixErrorsMapToTheMessagesDosGave) {
    // Errors that look alike are told apart here: a missing right gives "Path/File access error",
    // while a file that is busy or locked gives "Permission denied". EFBIG stands with the full
    // disk, which the test of a full disk further down relies on.
    const std::pair<int, const char*> table[] = {
        {ENOENT, "File not found"},
        {ENOTDIR, "Path not found"},
        {ENAMETOOLONG, "Bad file name"},
        {EACCES, "Path/File access error"},
        {EPERM, "Path/File access error"},
        {EROFS, "Path/File access error"},
        {ELOOP, "Path/File access error"},
        {EISDIR, "Path/File access error"},
        {EBUSY, "Permission denied"},
        {ETXTBSY, "Permission denied"},
        {EAGAIN, "Permission denied"},
        {ENOSPC, "Disk full"},
        {EDQUOT, "Disk full"},
        {EFBIG, "Disk full"},
        {EMFILE, "Too many files"},
        {ENFILE, "Too many files"},
        {ENOMEM, "Out of memory"},
        {EEXIST, "File already exists"},
        {ENOMEDIUM, "Disk not Ready"},
        {EIO, "Device I/O error"},
    };
    // The error number is printed on a failure, since several rows share one message.
    for (const auto& [error, message] : table) EXPECT_EQ(dos_message(posix::dos_code(error)), message) << error;
}

// The drive's folder is opened once a run, at its first walk: a folder put in
// its place later is not walked into, and every node is reached through the
// one that was opened (on a share, no open of it a node).
TEST(FileSystem, TheDrivesFolderIsTheOneTheRunsFirstWalkOpened) {
    ConsoleRig rig;
    rig.folder.write("drive/PCB/pcboard.dat", "the board's\r\n");
    rig.folder.write("drive/PCB2/pcboard.dat", "the board's\r\n");
    // The drive is a folder inside the rig's own, so that it can be renamed while the rig's folder
    // stays where it is.
    rig.host.set_environment("TIDEWARDEN_DRIVE_C", rig.folder.path() + "/drive");
    auto first_line = [&](const char* name) {
        rig.console.files().open(name, 1, FileMode::read, true);
        std::string line = rig.console.files().read_line(1);
        rig.console.files().close(1);
        return line;
    };
    // This first open is the walk that opens the drive's folder; the rename must come after it.
    EXPECT_EQ(first_line("C:\\PCB\\pcboard.dat"), "the board's");
    // A descriptor stays with its folder through a rename, so the run goes on in "moved", while
    // the path "drive" becomes free for the impostor written next.
    fs::rename(rig.folder.path() + "/drive", rig.folder.path() + "/moved");
    rig.folder.write("drive/PCB2/pcboard.dat", "put in its place\r\n");
    // PCB2 was not touched before the rename, so a node folder opened for the first time must also
    // be found from the folder already open, not from the path.
    EXPECT_EQ(first_line("C:\\PCB2\\pcboard.dat"), "the board's");
    EXPECT_EQ(replace(rig.console, "C:\\PCB2\\pcboard.dat").message, "");
    // Reading and replacing are both checked: the replacement has to change the node under "moved"
    // and leave the one under "drive" alone.
    EXPECT_EQ(rig.folder.read("drive/PCB2/pcboard.dat"), "put in its place\r\n");
    EXPECT_NE(rig.folder.read("moved/PCB2/pcboard.dat"), "the board's\r\n") << "the node was not replaced";
}

// The folders on the way are listed once a run; a folder's time tells when a
// listing is stale, but a share may keep it only to the second: a node folder
// made since is found all the same.
TEST(FileSystem, AFolderMadeDuringARunIsFoundWhereItsParentsTimeDidNotMove) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", kOld);
    // The first replacement makes the run list the drive's folder while PCB2 does not exist yet.
    EXPECT_EQ(replace(rig.console, "C:\\PCB\\pcboard.dat").message, "");
    struct stat listed {};
    // The time is taken after the listing and before PCB2 is made, so it is the one that a
    // remembered listing would be compared with.
    ASSERT_EQ(stat(rig.folder.path().c_str(), &listed), 0);
    rig.folder.write("PCB2/pcboard.dat", kOld);
    // Setting the old times back imitates a share with coarse times: the folder has a new entry,
    // but its time says that nothing changed.
    const timespec times[2] = {listed.st_atim, listed.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, rig.folder.path().c_str(), times, 0), 0);
    EXPECT_EQ(replace(rig.console, "C:\\PCB2\\pcboard.dat").message, "");
    EXPECT_TRUE(rig.folder.read("PCB2/pcboard.dat") != kOld);
}

// Gives the node whatever extras this user and this file system allow, replaces it, and checks the
// extras on the new file. Each attempt notes whether it worked, and what could not be set is not
// checked.
TEST(FileSystem, AReplacementCarriesOverOwnerPermissionsAccessListsAttributesAndFlags) {
    ConsoleRig rig;
    std::string node = rig.folder.write("PCB/pcboard.dat", kOld);
    chmod(node.c_str(), 0644);
    // The length of 6 leaves out the terminating zero, so the value read back compares equal to
    // "node 1".
    bool attributes = lsetxattr(node.c_str(), "user.board", "node 1", 6, 0) == 0;
    std::string access_list = access_list_granting(1234);
    bool access_lists =
        lsetxattr(node.c_str(), "system.posix_acl_access", access_list.data(), access_list.size(), 0) == 0;
    bool flags = change_inode_flags(node, kNoDumpFlag | kNoAtimeFlag | kSyncFlag, 0);
    bool owner = is_root() && chown(node.c_str(), 1234, 5678) == 0;
    // Attributes under "trusted." are open to privileged processes alone, hence the question for
    // root first.
    bool trusted = is_root() && lsetxattr(node.c_str(), "trusted.board", "kept", 4, 0) == 0;
    // Taken after all the arranging, because the access list changes the mode too: its mask takes
    // the place of the group bits.
    const struct stat before = stat_of(node);

    Result result = replace(rig.console, "C:\\PCB\\pcboard.dat");
    ASSERT_EQ(result.message, "") << result.place;
    const struct stat after = stat_of(node);
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), kNew);
    // The old file still exists while its replacement is written, so the two cannot share an inode
    // number; an equal number means the file was rewritten in place and the other checks proved
    // nothing.
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced but rewritten";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (attributes) {
        EXPECT_EQ(attribute(node, "user.board"), "node 1");
    }
    if (access_lists) {
        EXPECT_EQ(attribute(node, "system.posix_acl_access"), access_list);
    }
    if (flags) {
        // The other flags are masked out, since a file system may set some of its own on a new
        // file.
        EXPECT_EQ(inode_flags_of(node) & (kNoDumpFlag | kNoAtimeFlag | kSyncFlag),
                  kNoDumpFlag | kNoAtimeFlag | kSyncFlag);
    }
    if (trusted) {
        EXPECT_EQ(attribute(node, "trusted.board"), "kept");
    }
    EXPECT_EQ(rig.folder.entry_count("PCB"), 1);
    // Tells in the log what was really tested, since a run without root or on a simple file system
    // passes with fewer checks.
    std::cout << "carried over: mode" << (owner ? ", owner" : "") << (attributes ? ", user attributes" : "")
              << (access_lists ? ", access lists" : "") << (flags ? ", inode flags" : "")
              << (trusted ? ", trusted attributes" : "") << "\n";
}

// Whatever a replacement could not carry over, or a folder that will not take
// it, leaves the file itself, rewritten in place, with nothing left beside it.
TEST(FileSystem, WhatAReplacementCannotCarryOverGetsTheFileRewrittenInPlace) {
    struct Case {
        const char* what;
        std::function<bool(const TempFolder& folder, const std::string& node)> arrange;  // false: cannot here
        uid_t operator_user;                                                             // 0: as the test runs
    };
    // In the group case the operator may write both file and folder, but a new file would be
    // theirs, and only root can give it to user 1. In the sticky folder they may write the file,
    // but only an owner of file or folder may rename over it.
    const Case cases[] = {
        {"a second hard link",
         [](const TempFolder& folder, const std::string& node) {
             return link(node.c_str(), (folder.path() + "/PCB/pcboard.bak").c_str()) == 0;
         },
         0},
        {"an append-only folder",
         [](const TempFolder& folder, const std::string&) {
             return change_inode_flags(folder.path() + "/PCB", kAppendOnlyFlag, 0);
         },
         0},
        {"a folder that refuses new files",
         [](const TempFolder& folder, const std::string&) { return refuse_new_files(folder.path() + "/PCB"); }, 0},
        {"the board's file, for an operator of the board's group",
         [](const TempFolder& folder, const std::string& node) {
             return chown(node.c_str(), 1, 1001) == 0 && chmod(node.c_str(), 0664) == 0 &&
                    chown((folder.path() + "/PCB").c_str(), 0, 1001) == 0 &&
                    chmod((folder.path() + "/PCB").c_str(), 0775) == 0;
         },
         4242},
        {"a sticky folder, for an operator who owns neither it nor the file",
         [](const TempFolder& folder, const std::string& node) {
             return chown(node.c_str(), 1, 1001) == 0 && chmod(node.c_str(), 0666) == 0 &&
                    chmod((folder.path() + "/PCB").c_str(), 01777) == 0;
         },
         4242},
    };
    if (!is_root()) GTEST_SKIP() << "arranging owners and folder flags needs root";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        std::string node = rig.folder.write("PCB/pcboard.dat", kOld);
        // Lets user 4242 pass through the temporary folder to the node; without it the cases for
        // an operator could fail before they reach the file.
        chmod(rig.folder.path().c_str(), 0755);
        if (!c.arrange(rig.folder, node)) {
            std::cout << "skipped here: " << c.what << "\n";
            continue;
        }
        // Counted after the arranging, since the hard link adds a second entry: 2 are expected
        // there and 1 elsewhere.
        int entries = rig.folder.entry_count("PCB");
        const struct stat before = stat_of(node);
        // The second run starts from what the first one left, so a leftover that gets in the way
        // of a later rewrite shows up too.
        for (int run = 0; run < 2; ++run) {
            // The outcome is boiled down to a number because run_as_user hands back only an int: 0
            // stands for a replacement without a message.
            auto body = [&] { return replace(rig.console, "C:\\PCB\\pcboard.dat").message.empty() ? 0 : 1; };
            int code = c.operator_user ? run_as_user(c.operator_user, 1001, body) : body();
            EXPECT_EQ(code, 0);
        }
        const struct stat after = stat_of(node);
        // The flags are cleared before the checks, as a folder that is append-only or immutable
        // would not let its entries be deleted at clean-up.
        change_inode_flags(rig.folder.path() + "/PCB", 0, kAppendOnlyFlag | kImmutableFlag);
        EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), kNew);
        // The same inode is the proof of a rewrite in place; the owner and mode below could also
        // match on a well-made new file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(rig.folder.entry_count("PCB"), entries) << "temporary files stayed";
        // True for the hard link case alone. Both names lead to one inode, so both must show the
        // new content; a rename would have left the backup name with the old.
        if (after.st_nlink > 1) {
            EXPECT_EQ(rig.folder.read("PCB/pcboard.bak"), kNew) << "the other name kept the old";
        }
    }
}

// The folder refuses new files, so the rewrite has to go in place, and a limit on file size plays
// the full disk. The file is then rewritten without the limit, first longer and then shorter.
TEST(FileSystem, ARewriteInPlaceThatMeetsAFullDiskLeavesEveryByteOfTheOldFile) {
    ConsoleRig rig;
    std::string node = rig.folder.write("PCB/pcboard.dat", kOld);
    if (!refuse_new_files(rig.folder.path() + "/PCB")) GTEST_SKIP() << "this machine cannot lock a folder";
    // 190 lines of 40 characters, each with a CR and LF, come to 7,980 bytes.
    const std::vector<std::string> longer(190, std::string(40, 'x'));
    // The 512 bytes to spare let part of the growth be written before the write fails, so the test
    // also covers cutting that part off again.
    const long limit = static_cast<long>(kOld.size()) + 512;  // the old file fits, the new one does not
    int code = run_with_file_size_limit(limit, [&] {
        Result result = replace(rig.console, "C:\\PCB\\pcboard.dat", longer);
        return result.message == "Disk full" ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the rewrite failed with Disk full";
    // Compares the whole content, so a changed byte and a length left too great both show.
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), kOld);

    // With room enough it goes through, shorter or longer than before.
    for (const auto& lines : {longer, std::vector<std::string>(3, "short")}) {
        // The longer text goes first, so that the 21 bytes of the three short lines then need the
        // file cut; without the cut the rest of the longer text would stay behind them.
        EXPECT_EQ(replace(rig.console, "C:\\PCB\\pcboard.dat", lines).message, "");
        std::string expected;
        for (const std::string& line : lines) expected += line + "\r\n";
        EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), expected);
    }
    EXPECT_EQ(rig.folder.entry_count("PCB"), 1);
}

// No new file ever gets a set-ID bit or a capability: a file with one is
// rewritten in place, where the kernel decides what a write takes away (from
// root's write, a capability; from anyone else's, the set-ID bits too), and
// the run gives nothing back.
TEST(FileSystem, AFileWithASetIdBitOrACapabilityIsRewrittenInPlaceAndGivenNoneBack) {
    // Revision 2, effective, permitted cap_net_bind_service.
    const uint32_t capability[5] = {0x02000001, 1u << 10, 0, 0, 0};
    struct Case {
        const char* what;
        mode_t mode;
        bool capability;
        mode_t mode_after;  // what the kernel leaves of the mode after this user's write
    };
    // The set-ID rows depend on who runs the test: a write by root keeps the bits, and one by
    // another user takes them off. The capability is lost either way, so that row has one result.
    const Case cases[] = {
        {"set-user-ID", 04755, false, static_cast<mode_t>(is_root() ? 04755 : 0755)},
        {"set-group-ID", 02775, false, static_cast<mode_t>(is_root() ? 02775 : 0775)},
        {"a capability", 0755, true, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        std::string node = rig.folder.write("PCB/pcboard.dat", kOld);
        ASSERT_EQ(chmod(node.c_str(), c.mode), 0);
        // A refusal here skips just this case, as not every user or file system can store a
        // capability.
        if (c.capability && setxattr(node.c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
            std::cout << "this machine lets nobody set file capabilities here\n";
            continue;
        }
        const ino_t inode = stat_of(node).st_ino;

        Result result = replace(rig.console, "C:\\PCB\\pcboard.dat");
        ASSERT_EQ(result.message, "") << result.place;
        EXPECT_EQ(stat_of(node).st_ino, inode) << "a new file took its place";
        EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), kNew);
        // The mask keeps the permission, set-ID and sticky bits and drops the file type, which the
        // table does not hold.
        EXPECT_EQ(stat_of(node).st_mode & 07777, c.mode_after);
        // Also checked for the two set-ID files, which had no capability to begin with and must
        // not gain one.
        EXPECT_EQ(attribute(node, "security.capability"), "<none>") << "a capability given back";
        EXPECT_EQ(rig.folder.entry_count("PCB"), 1);
    }
}

// The node is removed, or removed and written anew, after the replacement has been opened and
// before its channel is closed. The run must then report the failure and neither bring the file
// back nor write over another program's.
TEST(FileSystem, AFileThatIsGoneOrReplacedBeforeItsNewContentIsInPlaceIsLeftAlone) {
    struct Case {
        const char* what;
        bool in_place;
        bool put_another_file;
        const char* message;
    };
    const Case cases[] = {
        {"removed, replacing", false, false, "File not found"},
        {"removed, in place", true, false, "File not found"},
        {"replaced by another program", false, true, "Path/File access error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        std::string node = rig.folder.write("PCB/pcboard.dat", kOld);
        // The in-place case needs a folder that can be locked against new files; where that cannot
        // be arranged, the case is passed over.
        if (c.in_place && (!is_root() || !refuse_new_files(rig.folder.path() + "/PCB"))) continue;
        std::string message;
        try {
            rig.console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
            rig.console.files().open_replacement(1, 2);
            rig.console.files().write_line(2, "new");
            // The folder is locked while the replacement is opened and its line written, and
            // unlocked here, because an immutable folder would not let the file be removed either.
            if (c.in_place) change_inode_flags(rig.folder.path() + "/PCB", 0, kImmutableFlag);
            std::remove(node.c_str());
            if (c.put_another_file) rig.folder.write("PCB/pcboard.dat", "another program's\r\n");
            rig.console.files().close(1);
            // The calls before this one have to succeed too: an error from any of them must still
            // match the expected message and name the replacing, or the case fails.
            rig.console.files().close(2);
        } catch (const DosError& error) {
            message = error.message();
            EXPECT_NE(error.place.find("replacing C:\\PCB\\pcboard.dat"), std::string::npos) << error.place;
        }
        rig.console.files().close(1);
        // If nothing was thrown, the message is still empty and differs from all three expected
        // ones, so a replacement that wrongly succeeds fails here.
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(rig.folder.exists("PCB/pcboard.dat"), c.put_another_file) << "created anew";
        if (c.put_another_file) {
            EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "another program's\r\n");
        }
        // One entry is the other program's file and none is the removed node; anything more is a
        // temporary file that stayed.
        EXPECT_EQ(rig.folder.entry_count("PCB"), c.put_another_file ? 1 : 0);
    }
}

// The folder at the end of `names` under `base`, made as it goes: each name
// is taken relative to the last, since the whole path is longer than the host's limit.
int open_nested(const std::string& base, const std::vector<std::string>& names) {
    // The caller gets an open descriptor and has to close it. A failed open gives -1, which makes
    // the following calls fail as well, so a failure anywhere comes out as a negative result.
    int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& name : names) {
        // The result is not checked: a folder that exists already serves as well, and one that
        // could not be made shows in the openat() that follows.
        mkdirat(folder, name.c_str(), 0755);
        int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(folder);
        folder = next;
    }
    return folder;
}

// Reads the file relative to an open folder, for paths too long to be opened whole. One read of at
// most 65,536 bytes is enough for the small files here, and a failure gives an empty string.
std::string read_at(int folder, const char* name) {
    int fd = openat(folder, name, O_RDONLY);
    std::string content(1 << 16, '\0');
    ssize_t n = read(fd, content.data(), content.size());
    close(fd);
    content.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return content;
}

TEST(FileSystem, LongPathsWorkAsLongAsEachNameFits) {
    ConsoleRig rig;
    // Each name stays below the 255 bytes that Linux allows for one; only the sum of them is too
    // long for a single call.
    std::vector<std::string> names(16, std::string(250, 'n'));
    names.push_back(std::string(47, 'm'));
    std::string dos = "C:";
    for (const std::string& name : names) dos += "\\" + name;
    dos += "\\pcboard.dat";
    // Counts up as 2 for "C:", 16 times 251 for the long names, 48 for the last folder and 12 for
    // the file, each with its backslash: 4,078.
    ASSERT_EQ(dos.size(), 4078u);
    int folder = open_nested(rig.folder.path(), names);
    ASSERT_GE(folder, 0);
    // Created through the folder's descriptor, since open() with the whole path would fail with
    // ENAMETOOLONG.
    int fd = openat(folder, "pcboard.dat", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, kOld.data(), kOld.size()), static_cast<ssize_t>(kOld.size()));
    close(fd);
    Result result = replace(rig.console, dos);
    // Only the start of the place is printed, as it may carry the whole path of some 4,000
    // characters.
    EXPECT_EQ(result.message, "") << result.place.substr(0, 80);
    EXPECT_EQ(read_at(folder, "pcboard.dat"), kNew);
    close(folder);
}

TEST(FileSystem, RunningOutOfMemoryEndsWithOutOfMemory) {
    ConsoleRig rig;
    // The exception is thrown straight from the flow, to test that the outermost layer turns it
    // into a message and an exit code of 1 without letting it escape.
    int code = rig.run([](Console&) { throw std::bad_alloc(); });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(rig.shows("Out of memory")) << rig.screen_text();
#if !defined(__SANITIZE_ADDRESS__)
    // A settings file whose one field is larger than the memory the program may have.
    std::string big = rig.folder.path() + "/dir.dat";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, 1L << 30), 0);  // a gigabyte of NUL bytes on no disk space
    close(fd);
    // The limit of 512 MiB is half the size of the file, so its one field cannot be held whole.
    int child = run_with_memory_limit(512L << 20, [&] {
        try {
            rig.console.files().open("dir.dat", 1, FileMode::read, true);
            // NUL bytes hold no comma and no line end, so the reading finds no end to the field
            // and goes on until memory runs out.
            rig.console.files().read_field(1, false);
        } catch (const DosError& error) {
            // The number tells the cases apart: 0 for the right message and place, 1 for another
            // DOS error, 2 for a read that ended without one. Only DosError is caught, so the file
            // layer itself has to translate the failed allocation and name the file.
            return error.message() == "Out of memory" && error.place == "reading dir.dat" ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(child, 0);
#endif
}

}  // namespace
}  // namespace tw::test
