// Files on real folders where the test needs what POSIX has: permission bits,
// links, owners, FIFOs, resource limits, other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/tests/channel_steps.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// What a message says, after the DOS text, of a folder or a drive mapping.
TEST(Files, AMessageSaysWhatToDoAboutAFolderOrADrivesMapping) {
    ConsoleRig rig;
    // A settings file made in a folder that refuses new files, such as a current folder the operator may not write.
    rig.folder.make_folder("LOCKED");
    if (refuse_new_files(rig.folder.path() + "/LOCKED")) {
        for (FileMode mode : {FileMode::write, FileMode::append})
            EXPECT_EQ(failure_place_of(rig, "C:\\LOCKED\\drive.dat", mode),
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

// The file a run's check found is the one its update opens while its name holds
// it: the walk is not made again (on a share each step is a round trip), so a
// folder put in the node folder's place meanwhile is not walked into.
TEST(Files, TheUpdateOpensTheFileThatTheCheckFound) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", "the board's\r\n");
    rig.console.files().check_replaceable("C:\\PCB\\pcboard.dat");
    fs::rename(rig.folder.path() + "/PCB", rig.folder.path() + "/moved");
    rig.folder.write("PCB/pcboard.dat", "put in its place\r\n");
    std::string line;
    rig.run([&](Console& console) {
        console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
        line = console.files().read_line(1);
        console.files().close(1);
        // Taken once: the next open walks afresh.
        console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
        EXPECT_EQ(console.files().read_line(1), "put in its place");
        console.files().close(1);
    });
    EXPECT_EQ(line, "the board's");
}

// Until it is complete, the new content is in a file that only the run may
// open, whatever the node file grants; once in place, the node file is
// nobody's to hold: a node may lock it before the run ends.
TEST(Files, TheNewContentIsTheRunsAloneUntilCompleteAndLockedByNobodyOnceInPlace) {
    ConsoleRig rig;
    const std::string node = rig.folder.write("PCB/pcboard.dat", "old\r\n");
    ASSERT_EQ(chmod(node.c_str(), 0666), 0);
    rig.run([&](Console& console) {
        console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
        console.files().open_replacement(1, 2);
        console.files().write_line(2, "new");
        std::vector<std::string> temporary;
        for (const auto& entry : fs::directory_iterator(rig.folder.path() + "/PCB"))
            if (entry.path().filename() != "pcboard.dat") temporary.push_back(entry.path().string());
        ASSERT_EQ(temporary.size(), 1u);
        auto mode_of = [&] {
            struct stat st {};
            EXPECT_EQ(stat(temporary[0].c_str(), &st), 0);
            return st.st_mode & 07777;
        };
        EXPECT_EQ(mode_of(), 0600u) << "others may open it before its content is complete";
        console.files().flush_to_disk(2);
        EXPECT_EQ(mode_of(), 0666u) << "complete, it has the node file's mode";
        console.files().close(1);
        console.files().close(2);
        int held = open(node.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(held, LOCK_SH | LOCK_NB), 0) << "the run still locks the node file";
        close(held);
        console.files().commit_replacements();
    });
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "new\r\n");
}

// A board user who owns a node folder deletes the set-user-ID file the checks
// found and makes files until one gets its inode number, then gives it the
// old size and time. The update takes nothing of the checked file for it.
TEST(Files, AFileThatGetsTheCheckedFilesInodeNumberGetsNothingOfTheCheckedFile) {
    if (geteuid() != 0) GTEST_SKIP() << "a board user is only taken on by root";
    constexpr uid_t kBoardUser = 4321;
    ConsoleRig rig;
    const std::string node = rig.folder.write("PCB/pcboard.dat", "checked\r\n");
    ASSERT_EQ(chmod(node.c_str(), 04755), 0);
    struct stat checked {};
    ASSERT_EQ(stat(node.c_str(), &checked), 0);
    rig.console.files().check_replaceable("C:\\PCB\\pcboard.dat");
    ASSERT_EQ(unlink(node.c_str()), 0);
    bool reused = false;
    for (int i = 0; i < 200 && !reused; ++i) {
        const std::string made = rig.folder.write("PCB/made" + std::to_string(i), "IMPOSTR\r\n");
        struct stat st {};
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        if (st.st_ino != checked.st_ino) {
            unlink(made.c_str());
            continue;
        }
        reused = true;
        const timespec times[2] = {checked.st_atim, checked.st_mtim};
        ASSERT_EQ(chown(made.c_str(), kBoardUser, kBoardUser), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, made.c_str(), times, 0), 0);
        ASSERT_EQ(rename(made.c_str(), node.c_str()), 0);
    }
    if (!reused) {
        std::cout << "no new file got the checked file's number: the check still holds it\n";
        rig.folder.write("PCB/pcboard.dat", "IMPOSTR\r\n");
        ASSERT_EQ(chown(node.c_str(), kBoardUser, kBoardUser), 0);
    }
    // The board user's file is a file of its own, updated as any other.
    EXPECT_EQ(rig.run([](Console& console) {
        console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
        console.files().open_replacement(1, 2);
        console.files().copy_line(1, 2);
        console.files().close(1);
        console.files().close(2);
    }),
              0)
        << rig.screen_text();
    struct stat now {};
    ASSERT_EQ(stat(node.c_str(), &now), 0);
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "IMPOSTR\r\n");
    EXPECT_EQ(now.st_uid, kBoardUser) << "the board user's bytes became root's";
    EXPECT_EQ(now.st_mode & (S_ISUID | S_ISGID), 0u) << "the board user's bytes got the checked file's set-ID bit";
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

// Where the replacement of `name` with a new line failed, as its message tells; its channels are closed again.
std::string refusal_of(ConsoleRig& rig, const std::string& name) {
    std::string place;
    try {
        replace_file(rig.console, name, {"new"});
    } catch (const DosError& error) {
        place = error.place;
    }
    rig.console.files().close_all(false);
    return place;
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

    // The live one is another run updating the file now: this one gives way, its own file gone.
    EXPECT_EQ(refusal_of(rig, "C:\\PCB\\pcboard.dat"),
              "replacing C:\\PCB\\pcboard.dat (another run is updating it: a run of an earlier version)");
    close(live_fd);
    alarm(0);
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "old\r\n");
    EXPECT_FALSE(rig.folder.exists("PCB/pcboard.dat.tidewarden-dead01"));
    EXPECT_FALSE(rig.folder.exists("PCB/.pcboard.dat.tidewarden-dead02"));
    EXPECT_TRUE(rig.folder.exists("PCB/pcboard.dat.tidewarden-live01"));
    for (const char* name : kept) EXPECT_EQ(rig.folder.read(std::string("PCB/") + name), "the operator's") << name;
    for (const char* name : {"FIFO01", "LINK01", "DIR001"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(pcb + ".pcboard.dat.tidewarden-" + name))) << name;
    EXPECT_EQ(rig.folder.entry_count("PCB"), 11);

    // Its writer gone, it is a leftover too.
    rig.run([](Console& c) { replace_file(c, "C:\\PCB\\pcboard.dat", {"new"}); });
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "new\r\n");
    EXPECT_FALSE(rig.folder.exists("PCB/pcboard.dat.tidewarden-live01"));
    EXPECT_EQ(rig.folder.entry_count("PCB"), 10);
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
        // A number no process here can have: a board user's name, an hour's wait as another machine's.
        {"pcboard.dat.tidewarden-" + this_host + ".99999999999-BIGNUM", 60, false},
        {"pcboard.dat.tidewarden-" + this_host + ".99999999999-BIGOLD", 2 * 60 * 60, true},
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
    // What stays may be another run's at work: the file is left to it, once the dead are cleared.
    const std::string refusal = refusal_of(rig, "C:\\PCB\\pcboard.dat");
    EXPECT_EQ(refusal.rfind("replacing C:\\PCB\\pcboard.dat (another run is updating it: ", 0), 0u) << refusal;
    kill(live_writer, SIGKILL);
    waitpid(live_writer, nullptr, 0);
    for (const Case& c : cases) EXPECT_EQ(rig.folder.exists("PCB/" + c.name), !c.removed) << c.name;
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), "old\r\n");
}

}  // namespace
}  // namespace tw::test
