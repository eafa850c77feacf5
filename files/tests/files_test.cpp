// Files, drives and DOS paths on real folders, on every platform.
#include "files/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "console/numbers.h"
#include "files/tests/channel_steps.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

TEST(DosPaths, MapsDriveLettersInEitherCaseAndClimbsNoHigherThanTheDrivesRoot) {
    // The lookup knows only upper case 'C', yet "c:/Pcb5/pcboard.dat" below must find /srv/bbs
    // too, so locate has to raise the letter before it asks. An empty answer means the drive is
    // not mapped. The second argument is the folder for names given without a drive.
    DosPaths paths(
        [](char drive) -> std::optional<std::string> {
            if (drive == 'C') return "/srv/bbs";
            return std::nullopt;
        },
        "/home/sysop");
    struct Case {
        const char* dos;
        const char* base;
        std::vector<std::string> names;
    };
    // Each name is split at either slash and walked part by part: "." adds nothing and ".." takes
    // back the last part, or nothing when none is left. For C:\PCB\..\..\x, PCB is added, the
    // first ".." removes it, the second finds the list empty, and x alone remains below /srv/bbs.
    const Case cases[] = {
        {"C:\\pcb5\\PCBOARD.DAT", "/srv/bbs", {"pcb5", "PCBOARD.DAT"}},
        {"c:/Pcb5/pcboard.dat", "/srv/bbs", {"Pcb5", "pcboard.dat"}},
        {"C:", "/srv/bbs", {}},
        {"C:\\..\\..\\PCB\\.\\pcboard.dat", "/srv/bbs", {"PCB", "pcboard.dat"}},
        {"C:\\PCB\\..\\..\\x", "/srv/bbs", {"x"}},
        {"drive.dat", "/home/sysop", {"drive.dat"}},
    };
    for (const Case& c : cases) {
        HostPath path = paths.locate(c.dos, "opening");
        EXPECT_EQ(path.base, c.base) << c.dos;
        EXPECT_EQ(path.names, c.names) << c.dos;
        // The name is kept exactly as typed, with its case, slashes and dots, because the messages
        // checked below quote it back to the operator.
        EXPECT_EQ(path.dos_name, c.dos);
    }
    EXPECT_EQ(paths.locate("C:\\PCB", "opening").base_name, "drive C:");
    try {
        paths.locate("d:\\PCB\\pcboard.dat", "opening");
        FAIL();
    } catch (const DosError& error) {
        EXPECT_EQ(error.message(), "Path not found");
        // The variable is named with a capital D although the drive was typed as d:. Only that
        // part of the text is looked for, so the rest of the wording may change without breaking
        // this test.
        EXPECT_NE(error.place.find("TIDEWARDEN_DRIVE_D"), std::string::npos) << error.place;
    }
    // "C:" typed where the drive letter alone is asked for.
    try {
        paths.locate("C::\\PCB\\pcboard.dat", "opening");
        FAIL();
    } catch (const DosError& error) {
        // A second colon straight after the drive makes the name itself malformed. A colon in a
        // later part, as in the next case, is reported as a folder that cannot be found, so the
        // two mistakes give different DOS messages.
        EXPECT_EQ(error.message(), "Bad file name");
        EXPECT_EQ(error.place,
                  "opening C::\\PCB\\pcboard.dat (the drive is C:, and a second colon follows it: the "
                  "drive is its letter alone)");
    }
    // "C:\PCB" typed where the folder's name alone is asked for.
    try {
        paths.locate("C:\\C:\\PCB\\pcboard.dat", "opening");
        FAIL();
    } catch (const DosError& error) {
        EXPECT_EQ(error.message(), "Path not found");
        EXPECT_EQ(error.place,
                  "opening C:\\C:\\PCB\\pcboard.dat (a folder on the way is named C:, as a drive is: the folder "
                  "is named without its drive, PCB for C:\\PCB)");
    }
}

TEST(Files, NamesAreMatchedIgnoringCaseAndANewNameIsWrittenAsGiven) {
    ConsoleRig rig;
    rig.folder.write("PCB5/pcboard.dat", "x\r\n");
    std::string read;
    rig.run([&](Console& c) {
        c.files().open("C:\\pcb5\\PCBOARD.DAT", 1, FileMode::read, true);
        read = c.files().read_line(1);
        c.files().close(1);
        // The folder's name differs in case from the existing PCB5 and must still lead there. Only
        // the last part is new, and its spelling New.Dat is what the folder gets.
        c.files().open("c:/Pcb5/New.Dat", 1, FileMode::write, true);
        c.files().close(1);
    });
    EXPECT_EQ(read, "x");
    EXPECT_TRUE(rig.folder.exists("PCB5/New.Dat"));
}

// What the detail of a message says, after the DOS text: what to do about it.
TEST(Files, AMessageSaysWhatToDo) {
    ConsoleRig rig;
    rig.folder.write("PCB/readonly.dat", "old\r\n");
    fs::permissions(rig.folder.path() + "/PCB/readonly.dat",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(failure_place_of(rig, "C:\\PCB\\readonly.dat", FileMode::write),
              "opening C:\\PCB\\readonly.dat (it is read-only)");
}

TEST(Files, FailuresGiveTheDosMessages) {
    ConsoleRig rig;
    rig.folder.write("PCB/readonly.dat", "old\r\n");
    fs::permissions(rig.folder.path() + "/PCB/readonly.dat",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    rig.folder.make_folder("PCB/folder.dat");
    rig.folder.write("one.dat", "1\r\n");
    rig.folder.write("big.dat", "40000\r\n");

    // The returned step keeps the bare pointer, not a copy of the text, so these two helpers are
    // to be given string literals, which outlive every call.
    auto read_open = [](const char* name) {
        return [name](Console& c) { c.files().open(name, 1, FileMode::read, true); };
    };
    auto write_open = [](const char* name, FileMode mode) {
        return [name, mode](Console& c) { c.files().open(name, 1, mode, true); };
    };
    EXPECT_EQ(failure_of(rig, read_open("C:\\PCB\\missing.dat")), "File not found");
    // A missing last part is "File not found", while a missing folder on the way is "Path not
    // found". For writing, only the second can occur, since a missing file would be created.
    EXPECT_EQ(failure_of(rig, read_open("C:\\GONE\\pcboard.dat")), "Path not found");
    EXPECT_EQ(failure_of(rig, read_open("C:\\PCB\\folder.dat")), "Path/File access error");
    EXPECT_EQ(failure_of(rig, read_open("C:\\PCB")), "Path/File access error");
    for (FileMode mode : {FileMode::write, FileMode::append}) {
        EXPECT_EQ(failure_of(rig, write_open("C:\\PCB\\readonly.dat", mode)), "Path/File access error");
        EXPECT_EQ(failure_of(rig, write_open("C:\\PCB\\folder.dat", mode)), "Path/File access error");
        EXPECT_EQ(failure_of(rig, write_open("C:\\GONE\\new.dat", mode)), "Path not found");
    }
    EXPECT_EQ(failure_of(rig, [](Console& c) { replace_file(c, "C:\\PCB\\readonly.dat", {"new"}); }),
              "Path/File access error");
    // Channel 1 is freed in case the failed replacement left it open, because later steps open it
    // again. Closing a channel that is not open does no harm.
    rig.console.files().close(1);
    // A read-only file is not deleted either.
    EXPECT_EQ(failure_of(rig, [](Console& c) { c.files().remove("C:\\PCB\\readonly.dat"); }), "Path/File access error");
    // Read after the attempts to write, append, replace and delete, so one check shows that none
    // of them emptied or changed the file before it was refused.
    EXPECT_EQ(rig.folder.read("PCB/readonly.dat"), "old\r\n");
    EXPECT_EQ(failure_of(rig, [](Console& c) { c.files().remove("gone.dat"); }), "File not found");
    EXPECT_EQ(failure_of(rig,
                         [](Console& c) {
                             c.files().open("one.dat", 1, FileMode::read, false);
                             // The first read takes "1", the file's only field. The second has
                             // nothing left and must fail instead of returning an empty field.
                             c.files().read_field(1, false);
                             c.files().read_field(1, false);
                         }),
              "Input past end of file");
    rig.console.files().close(1);
    EXPECT_EQ(failure_of(rig,
                         [](Console& c) {
                             c.files().open("big.dat", 1, FileMode::read, false);
                             // 40000 is above 32767, the highest signed 16-bit number, and must be
                             // reported instead of wrapping round to a negative value.
                             read_number(c.files(), 1);
                         }),
              "Overflow");
}

// A run's checks find each node file, and its update takes the file found
// there; one replaced or written between the two is opened afresh, so that
// the update reads what the name holds then and puts its content in place.
TEST(Files, AFileChangedBetweenItsCheckAndItsOpenIsOpenedAfresh) {
    struct Case {
        const char* what;
        std::function<void(TempFolder&)> change;
        const char* read;
    };
    const Case cases[] = {
        {"untouched", [](TempFolder&) {}, "checked"},
        {"replaced by another file",
         [](TempFolder& folder) {
             folder.write("PCB/pcboard.new", "put in its place\r\n");
             fs::rename(folder.path() + "/PCB/pcboard.new", folder.path() + "/PCB/pcboard.dat");
         },
         "put in its place"},
        {"written where it is", [](TempFolder& folder) { folder.write("PCB/pcboard.dat", "written longer\r\n"); },
         "written longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        rig.folder.write("PCB/pcboard.dat", "checked\r\n");
        // The check has to come before the change: it is what makes the run remember a file that
        // may since have gone stale.
        rig.console.files().check_replaceable("C:\\PCB\\pcboard.dat");
        c.change(rig.folder);
        rig.run([](Console& console) {
            console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
            console.files().open_replacement(1, 2);
            console.files().copy_line(1, 2);
            console.files().write_line(2, "updated");
            console.files().close(1);
            console.files().close(2);
        });
        // The copied first line tells which file the update read, and the second that its output
        // went to the current name. For the replaced file the result is "put in its place", then
        // "updated". Nothing in the steps commits, so the content must be in place by the time
        // rig.run returns.
        EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), std::string(c.read) + "\r\nupdated\r\n");
    }
}

TEST(Files, ReadsLinesByTheirEndsAndStopsAtCtrlZ) {
    ConsoleRig rig;
    // Four lines come out of this: spaces at both ends are kept, an empty line counts, a lone LF
    // ends a line as CR LF does, and the last line needs no end at all.
    rig.folder.write("lines.dat", "  one  \r\n\r\nunix\nlast");
    rig.folder.write("z.dat",
                     "a\r\nb\r\n\x1a"
                     "hidden\r\n");
    std::vector<std::string> lines, z;
    rig.run([&](Console& c) {
        c.files().open("lines.dat", 1, FileMode::read, true);
        while (!c.files().at_end(1)) lines.push_back(c.files().read_line(1));
        c.files().open("z.dat", 2, FileMode::read, true);
        while (!c.files().at_end(2)) z.push_back(c.files().read_line(2));
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"  one  ", "", "unix", "last"}));
    EXPECT_EQ(z, (std::vector<std::string>{"a", "b"}));
}

TEST(Files, ReadsFieldsAndNumbers) {
    ConsoleRig rig;
    // Spaces around an unquoted field are dropped, and a comma or a line end closes it. Quotes
    // keep the comma in "a,b", and the space after the closing quote does not become a field of
    // its own. The empty line yields an empty field, so six fields are read.
    rig.folder.write("fields.dat", "  first , second\r\n\"a,b\" \r\n3\r\n\r\nlast");
    rig.folder.write("nodes.dat", "4 nodes\r\n");
    std::vector<std::string> fields;
    int nodes = 0;
    rig.run([&](Console& c) {
        c.files().open("fields.dat", 1, FileMode::read, false);
        while (!c.files().at_end(1)) fields.push_back(c.files().read_field(1, false));
        c.files().close(1);
        c.files().open("nodes.dat", 1, FileMode::read, false);
        // The number is taken from the front of the text and the word after it is ignored, so "4
        // nodes" gives 4.
        nodes = read_number(c.files(), 1);
    });
    EXPECT_EQ(fields, (std::vector<std::string>{"first", "second", "a,b", "3", "", "last"}));
    EXPECT_EQ(nodes, 4);
}

TEST(Files, WriteEmptiesAndAppendGoesOnAtTheEndOrAtACtrlZ) {
    ConsoleRig rig;
    rig.folder.write("w.dat", "old content\r\n");
    rig.folder.write("z.dat", "kept\r\n\x1a\x1a");
    rig.run([](Console& c) {
        c.files().open("w.dat", 1, FileMode::write, false);
        c.files().write_line(1, "new");
        c.files().close(1);
        // With z.dat, appending starts at the first of the two Ctrl-Z bytes, so both disappear and
        // the added text stays readable. fresh.dat is listed twice on purpose: the first append
        // creates it, the second goes on after the first line.
        for (const char* name : {"z.dat", "fresh.dat", "fresh.dat"}) {
            c.files().open(name, 1, FileMode::append, false);
            c.files().write_line(1, "added");
            c.files().close(1);
        }
        c.files().close(7);  // a channel not open is ignored
    });
    EXPECT_EQ(rig.folder.read("w.dat"), "new\r\n");
    EXPECT_EQ(rig.folder.read("z.dat"), "kept\r\nadded\r\n");
    EXPECT_EQ(rig.folder.read("fresh.dat"), "added\r\nadded\r\n");
}

// DOS names are code page 437, as tidesetp stores what is typed: Ä is byte
// 0x8E in dir.dat. The host names the folder in UTF-8.
TEST(Files, ANameBeyondAsciiIsTheFolderThatTheHostNamesSo) {
    ConsoleRig rig;
    rig.folder.write("B\u00c4DER/pcboard.dat", "old\r\n");
    rig.run([](Console& c) {
        // The literal is split after \x8e because D and E are hex digits too, and a hex escape
        // takes in as many as follow it.
        replace_file(c,
                     "C:\\B\x8e"
                     "DER\\pcboard.dat",
                     {"new"});
    });
    EXPECT_EQ(rig.folder.read("B\u00c4DER/pcboard.dat"), "new\r\n");
    // One entry at the top shows that the DOS name led to the existing folder, and that no second
    // one was made under a wrongly converted name.
    EXPECT_EQ(rig.folder.entry_count(""), 1);
}

}  // namespace
}  // namespace tw::test
