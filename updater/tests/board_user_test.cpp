// The built tidewrdn, run as root, against what a board user or a program
// racing the run can do in the node tree: open the temporary file before it is
// complete, edit a node file while the run has it, put another file in its
// place, and against a disk that fails part-way through a rewrite in place.
// Nothing waits without limit, nobody writes where they may not, and no
// content, old or new or another's, is lost without a message that says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "updater/tests/fault_run.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kBoardUser = 4321;
const std::string kOldContent = pcboard_dat(198);
const std::string kNewContent = with_event_lines(kOldContent, kActiveRunEventLines);

bool is_root() { return geteuid() == 0; }

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of the shim's log whose call is `call`, as "<call> <name>".
std::vector<std::string> logged(const std::string& log, const std::string& call) {
    std::vector<std::string> lines;
    for (const LoggedStep& step : logged_steps(log))
        if (step.call == call) lines.push_back(step.call + " " + step.name);
    return lines;
}

// The names in `folder` other than pcboard.dat.
std::vector<std::string> others_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "pcboard.dat") names.push_back(entry.path().filename().string());
    return names;
}

TEST(AgainstABoardUser, NobodyButTheRunOpensTheTemporaryFileBeforeItHasTheOldFilesOwnerModeAndAccess) {
    if (!is_root()) GTEST_SKIP() << "a board user is only taken on by root";
    struct Case {
        const char* what;
        mode_t file_mode;
        gid_t folder_group;  // the node folder is setgid to this group when it is not 0
        mode_t umask;
    };
    const Case cases[] = {
        // A reader would take the lock first, and the run would wait for ever.
        {"a node file that others may read", 0644, 0, 022},
        // The folder's group, which the temporary file takes, may write it until it gets the old file's group.
        {"a setgid folder of the board's group, umask 002", 0664, kBoardUser, 002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = bbs_of(1);
        const std::string node = folder->path() + "/PCB";
        ASSERT_EQ(chmod((node + "/pcboard.dat").c_str(), c.file_mode), 0);
        if (c.folder_group) {
            ASSERT_EQ(chown(node.c_str(), 0, c.folder_group), 0);
            ASSERT_EQ(chmod(node.c_str(), 02775), 0);
        }
        const std::string log = folder->path() + "/steps.log";
        auto environment = fault_environment(*folder, 0, 0, log);
        environment["TIDEWARDEN_FAULT_INTRUDER"] = std::to_string(kBoardUser);
        mode_t old_umask = umask(c.umask);
        Outcome outcome = run_updater(*folder, environment);
        umask(old_umask);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
        EXPECT_EQ(logged(log, "intruder-refused").size(), 1u) << file_text(log);
        // An intruder that got in writes a second later: its own word says when it is done.
        if (logged(log, "intruder-refused").empty()) {
            for (int wait = 0; wait < 100 && logged(log, "intruder-done").empty(); ++wait) usleep(50 * 1000);
            EXPECT_FALSE(logged(log, "intruder-done").empty()) << "the intruder never let go: " << file_text(log);
        }
        EXPECT_EQ(folder->read("PCB/pcboard.dat"), kNewContent);
        struct stat st {};
        ASSERT_EQ(stat((node + "/pcboard.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.file_mode);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_TRUE(others_in(node).empty());
    }
}

std::unique_ptr<TempFolder> bbs_rewritten_in_place();

// An access list as the kernel stores it: entries of tag, permissions and user or group.
struct AclEntry {
    std::uint16_t tag;  // 1 owner, 2 a user, 4 the group, 8 a group, 0x10 the mask, 0x20 others
    std::uint16_t permissions;
    std::uint32_t id = 0xffffffff;
};
std::string access_list(std::initializer_list<AclEntry> entries) {
    std::string bytes("\x02\0\0\0", 4);
    for (const AclEntry& entry : entries) bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    return bytes;
}

std::string attribute(const std::string& path, const char* name) {
    char value[256];
    ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// Revision 2, effective, permitted cap_net_raw.
const std::string kCapability = [] {
    const std::uint32_t words[5] = {0x02000001, 1u << 13, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}();

TEST(AgainstABoardUser, AFileWhoseAccessListDeniesTheBoardGroupIsNeverOpenToItWhileReplaced) {
    if (!is_root()) GTEST_SKIP() << "a board user is only taken on by root";
    struct Case {
        const char* what;
        mode_t mode;
        gid_t group;
        std::string file_list;    // the node file's access list, "" for none
        std::string folder_list;  // the node folder's default access list, "" for none
    };
    const Case cases[] = {
        // The mode's group bits stand for the mask: they let the group in while the file has no list yet.
        {"a list that gives another user what the mode's group bits say", 0660, kBoardUser,
         access_list({{1, 6}, {2, 6, 4400}, {4, 0}, {0x10, 6}, {0x20, 0}}), ""},
        // The new file inherits the entry, and the mode's group bits would widen the mask over it.
        {"a default list of the folder that names the board user", 0660, 0, "",
         access_list({{1, 7}, {2, 6, kBoardUser}, {4, 0}, {0x10, 7}, {0x20, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = bbs_of(1);
        const std::string node = folder->path() + "/PCB";
        const std::string path = node + "/pcboard.dat";
        ASSERT_EQ(chown(path.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (!c.file_list.empty() &&
            setxattr(path.c_str(), "system.posix_acl_access", c.file_list.data(), c.file_list.size(), 0) != 0)
            GTEST_SKIP() << "no access lists here";
        if (!c.folder_list.empty() &&
            setxattr(node.c_str(), "system.posix_acl_default", c.folder_list.data(), c.folder_list.size(), 0) != 0)
            GTEST_SKIP() << "no access lists here";
        const std::string log = folder->path() + "/steps.log";
        auto environment = fault_environment(*folder, 0, 0, log);
        environment["TIDEWARDEN_FAULT_RACER"] = std::to_string(kBoardUser);
        Outcome outcome = run_updater(*folder, environment);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
        EXPECT_FALSE(logged(log, "racer-refused").empty()) << "the board user never tried";
        EXPECT_EQ(logged(log, "racer-wrote"), std::vector<std::string>{}) << file_text(log);
        EXPECT_TRUE(folder->read("PCB/pcboard.dat") == kNewContent) << "the node file holds other bytes";
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(attribute(path, "system.posix_acl_access"), c.file_list);
    }
}

// Whether `path` carries a set-ID bit or a capability, which run what it holds with rights of their own.
bool privileged(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return (st.st_mode & (S_ISUID | S_ISGID)) || !attribute(path, "security.capability").empty();
}

// A board user who may write a privileged node file writes into it, or into
// its temporary file, at one moment of the run after another. The run never
// gives any file a set-ID bit or a capability: a privileged node file is
// rewritten in place, where a write by the board user takes them away, so
// that whatever privileges it still has are over the run's bytes or the old ones.
TEST(AgainstABoardUser, NoFileIsEverGivenASetIdBitOrCapabilityAndTheBoardUsersBytesKeepNone) {
    if (!is_root()) GTEST_SKIP() << "a board user is only taken on by root";
    struct Case {
        const char* what;
        mode_t mode;
        bool capability;
        bool second_name;  // a second name of the node file, which the board user made
    };
    const Case cases[] = {
        {"set-user-ID and group-writable", 04775, false, false},
        {"set-group-ID and group-writable", 02775, false, false},
        {"a capability", 0775, true, false},
        {"set-group-ID, with a second name", 02775, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int writes = 0;
        for (int moment = 1;; ++moment) {
            SCOPED_TRACE("at moment " + std::to_string(moment));
            auto folder = c.second_name ? bbs_rewritten_in_place() : bbs_of(1);
            const std::string path = folder->path() + "/PCB/pcboard.dat";
            ASSERT_EQ(chown(path.c_str(), 0, kBoardUser), 0);
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            if (c.capability &&
                setxattr(path.c_str(), "security.capability", kCapability.data(), kCapability.size(), 0) != 0)
                GTEST_SKIP() << "this machine lets nobody set file capabilities here";
            struct stat before {};
            ASSERT_EQ(stat(path.c_str(), &before), 0);
            const std::string log = folder->path() + "/steps.log";
            auto environment = fault_environment(*folder, 0, 0, log);
            environment["TIDEWARDEN_FAULT_RACER"] = std::to_string(kBoardUser);
            environment["TIDEWARDEN_FAULT_RACER_AT"] = std::to_string(moment);
            Outcome outcome = run_updater(*folder, environment);
            EXPECT_EQ(logged(log, "privilege-given"), std::vector<std::string>{}) << file_text(log);
            const bool raced = !logged(log, "racer-wrote").empty();
            struct stat after {};
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            if (!raced && logged(log, "racer-refused").empty()) {
                EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
                EXPECT_TRUE(folder->read("PCB/pcboard.dat") == kNewContent) << "the node file holds other bytes";
                EXPECT_EQ(after.st_ino, before.st_ino) << "a new file took its place";
                // Root's write keeps set-ID bits, and takes a capability away.
                EXPECT_EQ(after.st_mode & 07777, c.mode);
                EXPECT_EQ(attribute(path, "security.capability"), "");
                break;  // past the last moment
            }
            writes += raced;
            const std::string content = folder->read("PCB/pcboard.dat");
            if (privileged(path)) {
                EXPECT_TRUE(content == kNewContent || content == kOldContent)
                    << "privileges over the board user's bytes\n"
                    << file_text(log);
            }
            if (outcome.exit_code != 0) {
                EXPECT_NE(unwrapped(outcome.screen).find("changedmeanwhile"), std::string::npos) << outcome.screen;
            }
            EXPECT_EQ(others_in(folder->path() + "/PCB"),
                      c.second_name ? std::vector<std::string>{"pcboard.bak"} : std::vector<std::string>{});
        }
        EXPECT_GT(writes, 0) << "the board user never got to write";
    }
}

TEST(AgainstABoardUser, AnEditMadeWhileTheRunHasTheFileIsNeverLostAndNoSetIdBitComesBack) {
    struct Case {
        const char* what;
        uid_t editor;  // who appends a line once the run has read the file
        mode_t mode;
        gid_t group;
    };
    std::vector<Case> cases = {{"the sysop edits it", geteuid(), 0644, getegid()}};
    // A member of the file's group writes into a set-ID file: the kernel clears the bits on the old file.
    if (is_root()) cases.push_back({"a group member edits a set-ID file", kBoardUser, 06775, kBoardUser});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = bbs_of(1);
        const std::string path = folder->path() + "/PCB/pcboard.dat";
        if (is_root()) {
            ASSERT_EQ(chown(path.c_str(), 0, c.group), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const std::string log = folder->path() + "/steps.log";
        auto environment = fault_environment(*folder, 0, 0, log);
        environment["TIDEWARDEN_FAULT_EDIT"] = std::to_string(c.editor);
        Outcome outcome = run_updater(*folder, environment);
        ASSERT_EQ(logged(log, "edited").size(), 1u) << file_text(log);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_NE(outcome.screen.find("Path/File access error - replacing C:\\PCB\\pcboard.dat (it was changed "
                                      "meanwhile)"),
                  std::string::npos)
            << outcome.screen;
        EXPECT_EQ(folder->read("PCB/pcboard.dat"), kOldContent + "edited meanwhile\r\n");
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), c.editor == geteuid() ? c.mode & (S_ISUID | S_ISGID) : 0u);
        EXPECT_TRUE(others_in(folder->path() + "/PCB").empty());
        EXPECT_TRUE(folder->exists("nodes.dat"));
    }
}

// A program that holds the node file open for writing, and writes through
// that descriptor later, would write into a file the run deleted. One there
// before the run is found by the checks, so that no node changes; one that
// opens it once the checks are past, by the look just before the move. One
// that also takes a write lease the moment the run lets go of the file would
// make the run's look for a writer fail, which is no answer either.
TEST(AgainstABoardUser, AWriterThatHoldsTheNodeFileOpenNeverWritesIntoADeletedFile) {
    enum class Opens { before_the_run, once_the_new_content_waits };
    struct Case {
        const char* what;
        Opens opens;
        bool lets_go;
        bool takes_lease;
        const char* refusal;  // "" where the run finishes
    };
    const std::string held =
        "(another program holds it open for writing: close it, or stop the node that holds it, "
        "then run again)";
    const Case cases[] = {
        {"opened before the run, let go of after a moment", Opens::before_the_run, true, false, ""},
        {"opened before the run and kept open", Opens::before_the_run, false, false, "opening"},
        {"opened while the new content waits, kept open", Opens::once_the_new_content_waits, false, false, "replacing"},
        {"opened while the new content waits, with a write lease once it may", Opens::once_the_new_content_waits, false,
         true, "replacing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = bbs_of(2);
        const std::string path = folder->path() + "/PCB2/pcboard.dat";
        std::atomic<int> writer{-1};
        auto open_writer = [&] {
            writer = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            // A lease's break is told by a signal, ignored here.
            if (writer >= 0) fcntl(writer, F_SETSIG, SIGURG);
        };
        if (c.opens == Opens::before_the_run) {
            open_writer();
            ASSERT_GE(writer, 0);
        }
        std::atomic<bool> run_over{false};
        std::atomic<bool> leased{false};
        std::thread beside([&] {
            if (c.opens == Opens::once_the_new_content_waits) {
                // The new content's flush is slowed, so the writer comes in before the move.
                for (int waited = 0; waited < 5000 && others_in(folder->path() + "/PCB2").empty(); ++waited)
                    usleep(1000);
                open_writer();
            }
            if (c.lets_go) {
                usleep(300 * 1000);
                close(writer);
                return;
            }
            while (c.takes_lease && !run_over && !leased) {
                if (fcntl(writer, F_SETLEASE, F_WRLCK) == 0) leased = true;
                usleep(500);
            }
        });
        auto environment = fault_environment(*folder, 0, 0);
        environment["TIDEWARDEN_FAULT_FLUSH_MS"] = "1000";
        Outcome outcome = run_updater(*folder, environment);
        run_over = true;
        beside.join();
        if (c.lets_go) {
            EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
            EXPECT_TRUE(folder->read("PCB2/pcboard.dat") == kNewContent);
            continue;
        }
        ASSERT_GE(writer, 0);
        if (leased) fcntl(writer, F_SETLEASE, F_UNLCK);
        EXPECT_EQ(outcome.exit_code, 1);
        const std::string message = "Permission denied - " + std::string(c.refusal) + " C:\\PCB2\\pcboard.dat " + held;
        EXPECT_NE(unwrapped(outcome.screen).find(unwrapped(message)), std::string::npos) << outcome.screen;
        if (c.opens == Opens::before_the_run) {
            EXPECT_NE(unwrapped(outcome.screen).find(unwrapped(held + "; no node was changed")), std::string::npos)
                << outcome.screen;
            EXPECT_TRUE(folder->read("PCB/pcboard.dat") == kOldContent) << "a node changed before the refusal";
        }
        const std::string line = "written later\r\n";
        ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(writer);
        EXPECT_TRUE(folder->read("PCB2/pcboard.dat") == kOldContent + line) << "the writer's line is lost";
        EXPECT_TRUE(others_in(folder->path() + "/PCB2").empty());
    }
}

TEST(AgainstABoardUser, WithOneNodeInFlightEachNodeIsReadOnlyOnceTheOneBeforeIsInPlace) {
    constexpr int kNodes = 6;
    auto folder = bbs_of(kNodes);
    const std::string log = folder->path() + "/steps.log";
    auto environment = fault_environment(*folder, 0, 0, log);
    environment["TIDEWARDEN_NODES_IN_FLIGHT"] = "1";
    Outcome outcome = run_updater(*folder, environment);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.screen;
    std::vector<std::string> steps;
    for (const LoggedStep& step : logged_steps(log))
        if (step.call == "create" || step.call == "rename")
            steps.push_back(step.call + " " + fs::path(step.name).parent_path().filename().string());
    std::vector<std::string> expected;
    for (int node = 1; node <= kNodes; ++node) {
        expected.push_back("create " + node_folder(node));
        expected.push_back("rename " + node_folder(node));
    }
    EXPECT_EQ(steps, expected);
}

TEST(AgainstABoardUser, AFileThatTakesThePlaceAndCannotBeSwappedBackIsNeitherDeletedNorHidden) {
    auto folder = bbs_of(1);
    auto environment = fault_environment(*folder, 0, 0);
    environment["TIDEWARDEN_FAULT_PLANT"] = "1";
    Outcome outcome = run_updater(*folder, environment);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.screen.find("could not be put back"), std::string::npos) << outcome.screen;
    std::vector<std::string> others = others_in(folder->path() + "/PCB");
    ASSERT_EQ(others.size(), 1u) << "the other program's file was deleted";
    EXPECT_NE(unwrapped(outcome.screen).find(others[0]), std::string::npos) << "the message names where it is\n"
                                                                            << outcome.screen;
    EXPECT_EQ(folder->read("PCB/" + others[0]), "the other program's file\r\n");
    EXPECT_EQ(folder->read("PCB/pcboard.dat"), kNewContent);
}

// Where the file system renames no open file (SMB), the new content is closed
// before its move: a file put under its name meanwhile is never moved into place.
TEST(AgainstABoardUser, AFilePutInPlaceOfTheNewContentIsNeverMovedOverTheNodeFile) {
    auto folder = bbs_of(1);
    auto environment = fault_environment(*folder, 0, 0);
    environment["TIDEWARDEN_FAULT_PLANT_NEW"] = "1";
    Outcome outcome = run_updater(*folder, environment);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(unwrapped(outcome.screen).find(unwrapped("its new content was changed meanwhile")), std::string::npos)
        << outcome.screen;
    EXPECT_EQ(folder->read("PCB/pcboard.dat"), kOldContent);
}

TEST(AgainstABoardUser, AFolderFlushThatFailsIsAnErrorAndOneTheFileSystemCannotDoIsNone) {
    struct Case {
        int error;
        const char* message;  // "" when the run finishes
    };
    for (const Case& c : {Case{EIO, "Device I/O error - writing the folder of C:\\PCB"}, Case{EINVAL, ""}}) {
        SCOPED_TRACE(c.error);
        auto folder = bbs_of(2);
        auto environment = fault_environment(*folder, 0, 0);
        environment["TIDEWARDEN_FAULT_FOLDER_FLUSH_ERRNO"] = std::to_string(c.error);
        Outcome outcome = run_updater(*folder, environment);
        EXPECT_EQ(outcome.exit_code, *c.message ? 1 : 0) << outcome.screen;
        EXPECT_EQ(outcome.screen.find("Finished") == std::string::npos, *c.message != 0) << outcome.screen;
        if (*c.message) {
            EXPECT_NE(outcome.screen.find(c.message), std::string::npos) << outcome.screen;
        }
        EXPECT_EQ(folder->exists("nodes.dat"), *c.message != 0) << "the settings of a run not finished go";
    }
}

// A second name of the node file makes the run rewrite it in place from a scratch copy.
std::unique_ptr<TempFolder> bbs_rewritten_in_place() {
    auto folder = bbs_of(1);
    EXPECT_EQ(link((folder->path() + "/PCB/pcboard.dat").c_str(), (folder->path() + "/PCB/pcboard.bak").c_str()), 0);
    return folder;
}

// Root may write into the reserve that keeps the machine going; neither the
// temporary file in the node folder nor the scratch copy of a rewrite in place does.
TEST(AgainstABoardUser, NoFileTheRunWritesTakesTheReserveOfRoot) {
    struct Case {
        const char* free_blocks;
        bool in_place;
        bool fits;
    };
    const Case cases[] = {
        {"0", true, false},
        {"100000000", true, true},
        {"0", false, !is_root()},  // only root has a reserve to take
        {"100000000", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.free_blocks) + (c.in_place ? " blocks free, in place" : " blocks free"));
        auto folder = c.in_place ? bbs_rewritten_in_place() : bbs_of(1);
        auto environment = fault_environment(*folder, 0, 0);
        environment["TIDEWARDEN_FAULT_FREE_BLOCKS"] = c.free_blocks;
        Outcome outcome = run_updater(*folder, environment);
        EXPECT_EQ(outcome.exit_code, c.fits ? 0 : 1) << outcome.screen;
        if (!c.fits) {
            EXPECT_NE(outcome.screen.find("Disk full - writing C:\\PCB\\pcboard.dat"), std::string::npos);
        }
        EXPECT_EQ(folder->read("PCB/pcboard.dat"), c.fits ? kNewContent : kOldContent);
        EXPECT_EQ(others_in(folder->path() + "/PCB").size(), c.in_place ? 1u : 0u) << "a leftover stayed";
    }
}

TEST(AgainstABoardUser, ARewriteInPlaceThatFailsPartWayPutsTheOldContentBackOrKeepsItForTheNextRun) {
    ASSERT_GT(kNewContent.size(), kOldContent.size()) << "the rewrite must grow the file, its growth written first";
    struct Case {
        const char* what;
        const char* from;    // the first write at an offset into the node file that fails
        const char* count;   // how many fail from there
        const char* fsyncs;  // how many of its flushes to disk fail, as where the server went away
        bool damaged;
    };
    const Case cases[] = {
        {"the growth fails", "1", "1", "0", false},
        {"the overwrite fails after the growth", "2", "1", "0", false},
        {"the overwrite and putting the old content back fail", "2", "1000", "0", true},
        {"the new content does not reach the disk", "0", "0", "1", false},
        {"neither the new content nor the old one reaches the disk", "0", "0", "2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = bbs_rewritten_in_place();
        auto environment = fault_environment(*folder, 0, ENOSPC);
        // The node file itself, not the copy of its old content beside it.
        environment["TIDEWARDEN_FAULT_PWRITE"] = "/PCB/pcboard.dat$";
        environment["TIDEWARDEN_FAULT_PWRITE_FROM"] = c.from;
        environment["TIDEWARDEN_FAULT_PWRITE_COUNT"] = c.count;
        environment["TIDEWARDEN_FAULT_FSYNC"] = "/PCB/pcboard.dat$";
        environment["TIDEWARDEN_FAULT_FSYNC_COUNT"] = c.fsyncs;
        Outcome outcome = run_updater(*folder, environment);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_NE(outcome.screen.find("Disk full - writing C:\\PCB\\pcboard.dat"), std::string::npos) << outcome.screen;
        EXPECT_EQ(unwrapped(outcome.screen).find("thenextrunputsitbackfromC:\\PCB\\pcboard.dat.old-tidewarden-") !=
                      std::string::npos,
                  c.damaged)
            << outcome.screen;
        if (!c.damaged) {
            EXPECT_EQ(folder->read("PCB/pcboard.dat"), kOldContent);
        }
        EXPECT_EQ(folder->read("PCB/pcboard.bak"), folder->read("PCB/pcboard.dat"));
        // Only a copy that could not be put back stays, for the next run.
        EXPECT_EQ(others_in(folder->path() + "/PCB").size(), c.damaged ? 2u : 1u);
    }
}

}  // namespace
}  // namespace tw::test
