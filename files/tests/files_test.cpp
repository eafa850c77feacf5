// Files, drives and DOS paths on real folders.
#include "files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "console/numbers.h"
#include "console/tests/console_rig.h"
#include "files/dos_error.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// The DOS message that `flow` ends with, "" when it ends normally.
std::string failure_of(ConsoleRig& rig, const std::function<void(Console&)>& flow) {
    std::string message;
    try {
        flow(rig.console);
    } catch (const DosError& error) {
        message = error.message();
    }
    return message;
}

TEST(DosPaths, MapsDriveLettersInEitherCaseAndClimbsNoHigherThanTheDrivesRoot) {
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
        EXPECT_EQ(path.dos_name, c.dos);
    }
    EXPECT_EQ(paths.locate("C:\\PCB", "opening").base_name, "drive C:");
    try {
        paths.locate("d:\\PCB\\pcboard.dat", "opening");
        FAIL();
    } catch (const DosError& error) {
        EXPECT_EQ(error.message(), "Path not found");
        EXPECT_NE(error.place.find("TIDEWARDEN_DRIVE_D"), std::string::npos) << error.place;
    }
    // "C:" typed where the drive letter alone is asked for.
    try {
        paths.locate("C::\\PCB\\pcboard.dat", "opening");
        FAIL();
    } catch (const DosError& error) {
        EXPECT_EQ(error.message(), "Bad file name");
        EXPECT_EQ(error.place,
                  "opening C::\\PCB\\pcboard.dat (the drive is C:, and a second colon follows it: the "
                  "drive is its letter alone)");
    }
}

// Writes `lines` as the new content of the file `name`, as the node update does.
void replace_file(Console& c, const std::string& name, const std::vector<std::string>& lines) {
    c.files().open(name, 1, FileMode::read, true);
    c.files().open_replacement(1, 2);
    for (const std::string& line : lines) c.files().write_line(2, line);
    c.files().close(1);
    c.files().close(2);
}

TEST(Files, NamesAreMatchedIgnoringCaseAndANewNameIsWrittenAsGiven) {
    ConsoleRig rig;
    rig.folder.write("PCB5/pcboard.dat", "x\r\n");
    std::string read;
    rig.run([&](Console& c) {
        c.files().open("C:\\pcb5\\PCBOARD.DAT", 1, FileMode::read, true);
        read = c.files().read_line(1);
        c.files().close(1);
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
    chmod((rig.folder.path() + "/PCB/readonly.dat").c_str(), 0444);
    auto place_of = [&](const char* name, FileMode mode) {
        try {
            rig.console.files().open(name, 1, mode, true);
            rig.console.files().close(1);
        } catch (const DosError& error) {
            return error.place;
        }
        return std::string();
    };
    EXPECT_EQ(place_of("C:\\PCB\\readonly.dat", FileMode::write), "opening C:\\PCB\\readonly.dat (it is read-only)");
    // A settings file made in a folder that refuses new files, such as a current folder the operator may not write.
    rig.folder.make_folder("LOCKED");
    if (refuse_new_files(rig.folder.path() + "/LOCKED")) {
        for (FileMode mode : {FileMode::write, FileMode::append})
            EXPECT_EQ(place_of("C:\\LOCKED\\drive.dat", mode),
                      "opening C:\\LOCKED\\drive.dat (its folder may not be written)");
    }

    // A drive folder as a crontab leaves it, with the shell's ~ not expanded.
    ConsoleRig cron;
    cron.host.set_environment("TIDEWARDEN_DRIVE_C", "~/bbs");
    try {
        cron.console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
        ADD_FAILURE() << "opened";
    } catch (const DosError& error) {
        EXPECT_EQ(error.place,
                  "opening C:\\PCB\\pcboard.dat (drive C: is ~/bbs; give it as a full path, beginning with /)");
    }
}

TEST(Files, FailuresGiveTheDosMessages) {
    ConsoleRig rig;
    rig.folder.write("PCB/readonly.dat", "old\r\n");
    chmod((rig.folder.path() + "/PCB/readonly.dat").c_str(), 0444);
    rig.folder.make_folder("PCB/folder.dat");
    rig.folder.write("one.dat", "1\r\n");
    rig.folder.write("big.dat", "40000\r\n");

    auto read_open = [](const char* name) {
        return [name](Console& c) { c.files().open(name, 1, FileMode::read, true); };
    };
    auto write_open = [](const char* name, FileMode mode) {
        return [name, mode](Console& c) { c.files().open(name, 1, mode, true); };
    };
    EXPECT_EQ(failure_of(rig, read_open("C:\\PCB\\missing.dat")), "File not found");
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
    rig.console.files().close(1);
    // A read-only file is not deleted either.
    EXPECT_EQ(failure_of(rig, [](Console& c) { c.files().remove("C:\\PCB\\readonly.dat"); }), "Path/File access error");
    EXPECT_EQ(rig.folder.read("PCB/readonly.dat"), "old\r\n");
    EXPECT_EQ(failure_of(rig, [](Console& c) { c.files().remove("gone.dat"); }), "File not found");
    EXPECT_EQ(failure_of(rig,
                         [](Console& c) {
                             c.files().open("one.dat", 1, FileMode::read, false);
                             c.files().read_field(1, false);
                             c.files().read_field(1, false);
                         }),
              "Input past end of file");
    rig.console.files().close(1);
    EXPECT_EQ(failure_of(rig,
                         [](Console& c) {
                             c.files().open("big.dat", 1, FileMode::read, false);
                             read_number(c.files(), 1);
                         }),
              "Overflow");
}

TEST(Files, ReadsLinesByTheirEndsAndStopsAtCtrlZ) {
    ConsoleRig rig;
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
    rig.folder.write("fields.dat", "  first , second\r\n\"a,b\" \r\n3\r\n\r\nlast");
    rig.folder.write("nodes.dat", "4 nodes\r\n");
    std::vector<std::string> fields;
    int nodes = 0;
    rig.run([&](Console& c) {
        c.files().open("fields.dat", 1, FileMode::read, false);
        while (!c.files().at_end(1)) fields.push_back(c.files().read_field(1, false));
        c.files().close(1);
        c.files().open("nodes.dat", 1, FileMode::read, false);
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

TEST(Files, ReplaceKeepsPermissionsAndReplacesTheFileALinkPointsTo) {
    ConsoleRig rig;
    std::string real = rig.folder.write("real/pcboard.dat", "old\r\n");
    chmod(real.c_str(), 0640);
    rig.folder.make_folder("PCB");
    symlink(real.c_str(), (rig.folder.path() + "/PCB/pcboard.dat").c_str());
    rig.run([](Console& c) { replace_file(c, "C:\\PCB\\pcboard.dat", {"new"}); });
    EXPECT_EQ(rig.folder.read("real/pcboard.dat"), "new\r\n");
    EXPECT_TRUE(fs::is_symlink(rig.folder.path() + "/PCB/pcboard.dat"));
    struct stat st;
    stat(real.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
        // Root keeps the file's owner too, so the BBS's own user can still write it.
        EXPECT_EQ(chown(real.c_str(), 1234, 5678), 0);
        rig.run([](Console& c) { replace_file(c, "C:\\PCB\\pcboard.dat", {"again"}); });
        stat(real.c_str(), &st);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(rig.folder.entry_count("real"), 1);
}

TEST(Files, AReplacementThatFailsLeavesTheOldContentAndNoTemporaryFile) {
    ConsoleRig rig;
    std::string old_content = numbered_lines(50);
    rig.folder.write("PCB/pcboard.dat", old_content);
    int code = run_with_file_size_limit(4096, [&] {
        std::string message = failure_of(rig, [](Console& c) {
            replace_file(c, "C:\\PCB\\pcboard.dat", std::vector<std::string>(2000, "a longer line than before"));
        });
        return message == "Disk full" ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the write failed with Disk full";
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), old_content);
    EXPECT_EQ(rig.folder.entry_count("PCB"), 1);
}

// A leftover is a regular file named exactly as a temporary file is, that no
// live replacement holds; anything else that looks like one is the operator's.
TEST(Files, AReplacementClearsAwayWhatADeadReplacementLeftAndNothingElse) {
    alarm(30);  // the sweep must not wait on a FIFO
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", "old\r\n");
    rig.folder.write("PCB/pcboard.dat.tidewarden-dead01", "half a node file");
    rig.folder.write("PCB/.pcboard.dat.tidewarden-dead02", "an earlier version's half a node file");
    std::string live = rig.folder.write("PCB/pcboard.dat.tidewarden-live01", "being written");
    const char* const kept[] = {
        "users.tidewarden-other1",              // another file's replacement
        "pcboard.dat.tidewarden-ABCDEF.saved",  // the operator's copies
        ".pcboard.dat.tidewarden-ABCDEF.saved",
        ".pcboard.dat.tidewarden-notes.txt",
        ".pcboard.dat.tidewarden-ABCDE",
        ".pcboard.dat.tidewarden-ABC-EF",
    };
    for (const char* name : kept) rig.folder.write(std::string("PCB/") + name, "the operator's");
    std::string pcb = rig.folder.path() + "/PCB/";
    mkfifo((pcb + ".pcboard.dat.tidewarden-FIFO01").c_str(), 0644);
    symlink("pcboard.dat", (pcb + ".pcboard.dat.tidewarden-LINK01").c_str());
    rig.folder.make_folder("PCB/.pcboard.dat.tidewarden-DIR001");
    int live_fd = open(live.c_str(), O_RDONLY);
    ASSERT_EQ(flock(live_fd, LOCK_EX), 0);  // its writer is still at work

    rig.run([](Console& c) { replace_file(c, "C:\\PCB\\pcboard.dat", {"new"}); });
    close(live_fd);
    alarm(0);
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "new\r\n");
    EXPECT_FALSE(rig.folder.exists("PCB/pcboard.dat.tidewarden-dead01"));
    EXPECT_FALSE(rig.folder.exists("PCB/.pcboard.dat.tidewarden-dead02"));
    EXPECT_TRUE(rig.folder.exists("PCB/pcboard.dat.tidewarden-live01"));
    for (const char* name : kept) EXPECT_EQ(rig.folder.read(std::string("PCB/") + name), "the operator's") << name;
    for (const char* name : {"FIFO01", "LINK01", "DIR001"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(pcb + ".pcboard.dat.tidewarden-" + name))) << name;
    EXPECT_EQ(rig.folder.entry_count("PCB"), 11);
}

// DOS names are code page 437, as tidesetp stores what is typed: Ä is byte
// 0x8E in dir.dat. The host names the folder in UTF-8.
TEST(Files, ANameBeyondAsciiIsTheFolderThatTheHostNamesSo) {
    ConsoleRig rig;
    rig.folder.write("B\u00c4DER/pcboard.dat", "old\r\n");
    rig.run([](Console& c) {
        replace_file(c,
                     "C:\\B\x8e"
                     "DER\\pcboard.dat",
                     {"new"});
    });
    EXPECT_EQ(rig.folder.read("B\u00c4DER/pcboard.dat"), "new\r\n");
    EXPECT_EQ(rig.folder.entry_count(""), 1);
}

// On a share several machines may update one node folder, and a lock holds only
// within one machine: another machine's temporary file goes only once it is
// clearly abandoned, while this machine's goes as soon as its writer has ended
// (where open files block renames, a live writer holds no lock up to its rename).
// Earlier versions' names began with a dot.
TEST(Files, ALeftoverGoesOnceItsWriterHasEndedOrOfAnotherMachineOnceItIsAnHourOld) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", "old\r\n");
    const std::string this_host = host_in_temporary_names();
    pid_t live_writer = fork();
    if (live_writer == 0) {
        pause();
        _exit(0);
    }
    const std::string live = std::to_string(live_writer);
    struct Case {
        std::string name;
        long age_seconds;
        bool removed;
    };
    const Case cases[] = {
        {"pcboard.dat.tidewarden-other-host.4242-ABCDEF", 60, false},
        {"pcboard.dat.tidewarden-other-host.4242-GHIJKL", 59 * 60, false},
        {".pcboard.dat.tidewarden-other-host.4242-GHIJKM", 59 * 60, false},
        {"pcboard.dat.tidewarden-other-host.4242-MNOPQR", 2 * 60 * 60, true},
        {"pcboard.dat.tidewarden-" + this_host + ".999999-STUVWX", 60, true},
        {".pcboard.dat.tidewarden-" + this_host + ".999999-STUVWY", 60, true},
        {"pcboard.dat.tidewarden-" + this_host + "." + live + "-LIVE01", 59 * 60, false},
        {"pcboard.dat.tidewarden-" + this_host + "." + live + "-LIVE02", 2 * 60 * 60, true},  // the number taken over
        {".pcboard.dat.tidewarden-ABCDEF", 60, true},  // a name without its writer: this machine's
    };
    std::string pcb = rig.folder.path() + "/PCB/";
    for (const Case& c : cases) {
        std::string path = rig.folder.write("PCB/" + c.name, "half a node file");
        timeval times[2];
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= c.age_seconds;
        times[1] = times[0];
        utimes(path.c_str(), times);
    }
    rig.run([](Console& c) { replace_file(c, "C:\\PCB\\pcboard.dat", {"new"}); });
    kill(live_writer, SIGKILL);
    waitpid(live_writer, nullptr, 0);
    for (const Case& c : cases) EXPECT_EQ(rig.folder.exists("PCB/" + c.name), !c.removed) << c.name;
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "new\r\n");
}

TEST(Files, AFolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", "old\r\n");
    if (!refuse_new_files(rig.folder.path() + "/PCB")) GTEST_SKIP() << "this machine cannot lock a folder";
    rig.run([](Console& c) { replace_file(c, "C:\\PCB\\pcboard.dat", {"new"}); });
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "new\r\n");
}

}  // namespace
}  // namespace tw::test
