// Files, drives and DOS paths on real folders.
#include "console/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "console/dos_error.h"
#include "console/tests/console_rig.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// The DOS message that `flow` ends with, "" when it ends normally.
std::string failure_of(ConsoleRig& rig, const std::function<void(Console&)>& flow) {
    std::string message;
    try {
        // Called directly and not through rig.run, which gives back only an exit code, so that the
        // DosError reaches the catch below.
        flow(rig.console);
    } catch (const DosError& error) {
        message = error.message;
    }
    return message;
}

// Paths are resolved against two separate folders, one as drive C: and one as the current folder,
// so that a result shows which of them it started from. Every other drive letter is unmapped.
class DosPathsTest : public ::testing::Test {
protected:
    TempFolder drive_c;
    TempFolder elsewhere;
    // Declared after the two folders because its initializer already asks elsewhere for its path.
    DosPaths paths{[this](char drive) -> std::optional<std::string> {
                       if (drive == 'C') return drive_c.path();
                       return std::nullopt;
                   },
                   elsewhere.path()};
};

TEST_F(DosPathsTest, MapsDriveLettersInEitherCaseAndMatchesComponentsIgnoringCase) {
    drive_c.write("PCB5/pcboard.dat", "x");
    EXPECT_EQ(paths.to_host("C:\\pcb5\\PCBOARD.DAT", "opening"), drive_c.path() + "/PCB5/pcboard.dat");
    EXPECT_EQ(paths.to_host("c:/Pcb5/pcboard.dat", "opening"), drive_c.path() + "/PCB5/pcboard.dat");
    // Only the last component may be missing. The folder in front of it must exist, as the test of
    // a missing folder below shows.
    EXPECT_EQ(paths.to_host("C:\\PCB5\\New.Dat", "opening"), drive_c.path() + "/PCB5/New.Dat")
        << "a new name as written";
    // A bare drive is its root folder, without a slash at the end.
    EXPECT_EQ(paths.to_host("C:", "opening"), drive_c.path());
}

TEST_F(DosPathsTest, APathWithoutDriveStartsInTheCurrentFolder) {
    EXPECT_EQ(paths.to_host("drive.dat", "opening"), elsewhere.path() + "/drive.dat");
}

TEST_F(DosPathsTest, DotDotNeverClimbsAboveTheDrivesRoot) {
    drive_c.write("PCB/pcboard.dat", "x");
    EXPECT_EQ(paths.to_host("C:\\..\\..\\PCB\\.\\pcboard.dat", "opening"), drive_c.path() + "/PCB/pcboard.dat");
    // The first .. leads from PCB to the root and the second stays there, so x lands directly in
    // the drive's folder.
    EXPECT_EQ(paths.to_host("C:\\PCB\\..\\..\\x", "opening"), drive_c.path() + "/x");
}

TEST_F(DosPathsTest, AMissingFolderOrUnmappedDriveIsPathNotFound) {
    try {
        paths.to_host("C:\\NOPE\\pcboard.dat", "opening");
        // Reached only when nothing was thrown; it fails the test and leaves it.
        FAIL();
    } catch (const DosError& error) {
        EXPECT_EQ(error.message, "Path not found");
        EXPECT_EQ(error.place, "opening C:\\NOPE\\pcboard.dat");
    }
    try {
        paths.to_host("d:\\PCB\\pcboard.dat", "opening");
        FAIL();
    } catch (const DosError& error) {
        EXPECT_EQ(error.message, "Path not found");
        // The place names the environment variable that would map the drive, with the letter in
        // upper case though the path had a small d.
        EXPECT_NE(error.place.find("TIDEWARDEN_DRIVE_D"), std::string::npos) << error.place;
    }
}

TEST(Files, FailuresGiveTheDosMessages) {
    ConsoleRig rig;
    rig.folder.write("PCB/readonly.dat", "old\r\n");
    // Under POSIX a rename over a file needs write permission on the folder, not on the file.
    // Replace mode must therefore look at the file's own permissions to refuse this one.
    chmod((rig.folder.path() + "/PCB/readonly.dat").c_str(), 0444);
    rig.folder.make_folder("PCB/folder.dat");
    rig.folder.write("one.dat", "1\r\n");
    // 40000 is past 32767, the largest signed 16-bit integer. It would fit a C++ int on the usual
    // platforms, so the Overflow expected below has to come from a check in read_number.
    rig.folder.write("big.dat", "40000\r\n");

    // These two build the flows for failure_of, so that each expectation below differs only in its
    // name and mode.
    auto read_open = [](const char* name) {
        return [name](Console& c) { c.open_text_file(name, 1, FileMode::read, true); };
    };
    auto write_open = [](const char* name, FileMode mode) {
        return [name, mode](Console& c) { c.open_text_file(name, 1, mode, true); };
    };
    EXPECT_EQ(failure_of(rig, read_open("C:\\PCB\\missing.dat")), "File not found");
    EXPECT_EQ(failure_of(rig, read_open("C:\\GONE\\pcboard.dat")), "Path not found");
    EXPECT_EQ(failure_of(rig, read_open("C:\\PCB\\folder.dat")), "Path/File access error");
    EXPECT_EQ(failure_of(rig, read_open("C:\\PCB")), "Path/File access error");
    for (FileMode mode : {FileMode::write, FileMode::append, FileMode::replace}) {
        EXPECT_EQ(failure_of(rig, write_open("C:\\PCB\\readonly.dat", mode)), "Path/File access error");
        EXPECT_EQ(failure_of(rig, write_open("C:\\PCB\\folder.dat", mode)), "Path/File access error");
        EXPECT_EQ(failure_of(rig, write_open("C:\\GONE\\new.dat", mode)), "Path not found");
    }
    // None of the refused opens, write mode included, may have emptied the file first.
    EXPECT_EQ(rig.folder.read("PCB/readonly.dat"), "old\r\n");
    EXPECT_EQ(failure_of(rig, [](Console& c) { c.delete_file("gone.dat"); }), "File not found");
    // The file holds a single field: the first read takes the 1 and the second finds nothing left.
    EXPECT_EQ(failure_of(rig,
                         [](Console& c) {
                             c.open_text_file("one.dat", 1, FileMode::read, false);
                             c.read_field(1);
                             c.read_field(1);
                         }),
              "Input past end of file");
    // The open of one.dat succeeded and only a read failed, so channel 1 is closed before big.dat
    // is opened on it.
    rig.console.close_file(1);
    EXPECT_EQ(failure_of(rig,
                         [](Console& c) {
                             c.open_text_file("big.dat", 1, FileMode::read, false);
                             c.read_number(1);
                         }),
              "Overflow");
}

// A line ends at CR LF or at a lone LF, and the last one needs no end at all. Blanks around the
// text and empty lines are kept.
TEST(Files, ReadsLinesByTheirEndsAndStopsAtCtrlZ) {
    ConsoleRig rig;
    rig.folder.write("lines.dat", "  one  \r\n\r\nunix\nlast");
    // The byte 1A is Ctrl-Z. at_end must report the end there, although the file goes on, so that
    // "hidden" is never returned.
    rig.folder.write("z.dat",
                     "a\r\nb\r\n\x1a"
                     "hidden\r\n");
    std::vector<std::string> lines, z;
    rig.run([&](Console& c) {
        c.open_text_file("lines.dat", 1, FileMode::read, true);
        while (!c.at_end(1)) lines.push_back(c.read_line(1));
        c.open_text_file("z.dat", 2, FileMode::read, true);
        while (!c.at_end(2)) z.push_back(c.read_line(2));
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"  one  ", "", "unix", "last"}));
    EXPECT_EQ(z, (std::vector<std::string>{"a", "b"}));
}

TEST(Files, ReadsFieldsAndNumbers) {
    ConsoleRig rig;
    // A comma or a line end closes a field, and blanks around it are dropped. Quotes protect the
    // comma in "a,b", and the empty line counts as an empty field, so six fields come out.
    rig.folder.write("fields.dat", "  first , second\r\n\"a,b\" \r\n3\r\n\r\nlast");
    rig.folder.write("nodes.dat", "4 nodes\r\n");
    std::vector<std::string> fields;
    int nodes = 0;
    rig.run([&](Console& c) {
        c.open_text_file("fields.dat", 1, FileMode::read, false);
        while (!c.at_end(1)) fields.push_back(c.read_field(1));
        c.close_file(1);
        c.open_text_file("nodes.dat", 1, FileMode::read, false);
        // The number is taken from the front of the text, so "4 nodes" gives 4.
        nodes = c.read_number(1);
    });
    EXPECT_EQ(fields, (std::vector<std::string>{"first", "second", "a,b", "3", "", "last"}));
    EXPECT_EQ(nodes, 4);
}

TEST(Files, WriteEmptiesAndAppendGoesOnAtTheEndOrAtACtrlZ) {
    ConsoleRig rig;
    rig.folder.write("w.dat", "old content\r\n");
    // Appending starts at the first Ctrl-Z and not behind it; otherwise a reader would stop before
    // the added line. Neither of the two marks is left afterwards.
    rig.folder.write("z.dat", "kept\r\n\x1a\x1a");
    rig.run([](Console& c) {
        c.open_text_file("w.dat", 1, FileMode::write, false);
        c.write_line(1, "new");
        c.close_file(1);
        // fresh.dat comes twice: the first append creates it and the second goes on after the line
        // already there.
        for (const char* name : {"z.dat", "fresh.dat", "fresh.dat"}) {
            c.open_text_file(name, 1, FileMode::append, false);
            c.write_line(1, "added");
            c.close_file(1);
        }
        c.close_file(7);  // a channel not open is ignored
    });
    EXPECT_EQ(rig.folder.read("w.dat"), "new\r\n");
    EXPECT_EQ(rig.folder.read("z.dat"), "kept\r\nadded\r\n");
    EXPECT_EQ(rig.folder.read("fresh.dat"), "added\r\nadded\r\n");
}

TEST(Files, ReplaceKeepsPermissionsAndReplacesTheFileALinkPointsTo) {
    ConsoleRig rig;
    std::string real = rig.folder.write("real/pcboard.dat", "old\r\n");
    chmod(real.c_str(), 0640);
    rig.folder.make_folder("PCB");
    // The program opens the link while the content lives in another folder. A rename onto the
    // link's own name would turn it into a plain file and leave the real one old.
    symlink(real.c_str(), (rig.folder.path() + "/PCB/pcboard.dat").c_str());
    rig.run([](Console& c) {
        c.open_text_file("C:\\PCB\\pcboard.dat", 1, FileMode::replace, true);
        c.write_line(1, "new");
        c.close_file(1);
    });
    EXPECT_EQ(rig.folder.read("real/pcboard.dat"), "new\r\n");
    EXPECT_TRUE(fs::is_symlink(rig.folder.path() + "/PCB/pcboard.dat"));
    struct stat st;
    stat(real.c_str(), &st);
    // The mask drops the file type bits from st_mode and leaves the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Giving a file to another user takes root, so the owner is checked only when the tests run as
    // root.
    if (geteuid() == 0) {
        // Root keeps the file's owner too, so the BBS's own user can still write it.
        EXPECT_EQ(chown(real.c_str(), 1234, 5678), 0);
        rig.run([](Console& c) {
            c.open_text_file("C:\\PCB\\pcboard.dat", 1, FileMode::replace, true);
            c.write_line(1, "again");
            c.close_file(1);
        });
        stat(real.c_str(), &st);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    // The file stands alone in its real folder, so no temporary file was left beside it.
    EXPECT_EQ(rig.folder.entry_count("real"), 1);
}

// The old file may be given up only once the new content is completely written.
TEST(Files, AReplacementThatFailsLeavesTheOldContentAndNoTemporaryFile) {
    ConsoleRig rig;
    std::string old_content = numbered_lines(50);
    rig.folder.write("PCB/pcboard.dat", old_content);
    // 2000 lines of 25 characters and a CR LF make 54000 bytes, far past the limit of 4096. The
    // error may come from a write or from the close, and failure_of covers both. The message is
    // compared inside, as only an int comes out.
    int code = run_with_file_size_limit(4096, [&] {
        std::string message = failure_of(rig, [](Console& c) {
            c.open_text_file("C:\\PCB\\pcboard.dat", 1, FileMode::replace, true);
            for (int i = 0; i < 2000; ++i) c.write_line(1, "a longer line than before");
            c.close_file(1);
        });
        return message == "Disk full" ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the write failed with Disk full";
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), old_content);
    EXPECT_EQ(rig.folder.entry_count("PCB"), 1);
}

// What tells a dead replacement from a live one is the lock on its temporary file, and the file
// name inside the temporary name tells whose it is.
TEST(Files, AReplacementClearsAwayWhatADeadReplacementLeftButNotALiveOne) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", "old\r\n");
    rig.folder.write("PCB/.pcboard.dat.tidewarden-dead01", "half a node file");
    std::string live = rig.folder.write("PCB/.pcboard.dat.tidewarden-live01", "being written");
    rig.folder.write("PCB/.users.tidewarden-other1", "another file's replacement");
    int live_fd = open(live.c_str(), O_RDONLY);
    // A flock lock belongs to the open file description, so it also holds against another open of
    // the file in this same process. live_fd has to stay open until the replacement is done, since
    // closing it releases the lock.
    ASSERT_EQ(flock(live_fd, LOCK_EX), 0);  // its writer is still at work

    rig.run([](Console& c) {
        c.open_text_file("C:\\PCB\\pcboard.dat", 1, FileMode::replace, true);
        c.write_line(1, "new");
        c.close_file(1);
    });
    close(live_fd);
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "new\r\n");
    EXPECT_FALSE(rig.folder.exists("PCB/.pcboard.dat.tidewarden-dead01"));
    EXPECT_TRUE(rig.folder.exists("PCB/.pcboard.dat.tidewarden-live01"));
    EXPECT_TRUE(rig.folder.exists("PCB/.users.tidewarden-other1"));
    // The new file, the live temporary file and the one for users remain, so the replacement left
    // none of its own.
    EXPECT_EQ(rig.folder.entry_count("PCB"), 3);
}

// With no room for a temporary file beside it, replace mode has to write into the existing file
// instead of failing.
TEST(Files, AFolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", "old\r\n");
    // Where the folder cannot be made to refuse new files, the ordinary replacement would succeed
    // and prove nothing, so the test is skipped.
    if (!refuse_new_files(rig.folder.path() + "/PCB")) GTEST_SKIP() << "this machine cannot lock a folder";
    rig.run([](Console& c) {
        c.open_text_file("C:\\PCB\\pcboard.dat", 1, FileMode::replace, true);
        c.write_line(1, "new");
        c.close_file(1);
    });
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "new\r\n");
}

}  // namespace
}  // namespace tw::test
