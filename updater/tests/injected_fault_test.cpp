// The built tidewrdn with failures put in its way by the fault shim: each step
// of a node file's rewrite in turn, and settings files it may not open. The
// node files keep their old content, no temporary file stays behind, and the
// operator reads what went wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tests/harness/pty_session.h"
#include "updater/tests/fault_run.h"

namespace tw::test {
namespace {

const std::string kOldContent = pcboard_dat(198);
const std::string kNewContent = with_event_lines(kOldContent, kActiveRunEventLines);
const char* const kNodeFolders[] = {"PCB", "PCB2"};

// The watched steps of node `node`'s rewrite in a whole run, as the shim saw them, in order.
std::vector<std::string> steps_of_node(int node) {
    auto folder = bbs_of(2);
    std::string log = folder->path() + "/steps.log";
    auto environment = fault_environment(*folder, 0, 0, log);
    environment["TIDEWARDEN_FAULT_FILE"] = "/" + node_folder(node) + "/";
    Outcome outcome = run_updater(*folder, environment);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
    std::vector<std::string> steps;
    for (const LoggedStep& step : logged_steps(log))
        if (step.step > 0) steps.push_back(step.call);  // 0: another node's step, or no step at all
    return steps;
}

TEST(InjectedFaults, EveryStepOfTheRewriteThatFailsLeavesTheOldFileNoLeftoverAndTheDosMessage) {
    const std::vector<std::string> steps = steps_of_node(2);
    // The temporary file is made, written, flushed to disk, closed and renamed.
    EXPECT_EQ(steps, (std::vector<std::string>{"create", "write", "fsync", "close", "rename"}));
    const std::pair<int, std::string> faults[] = {{ENOSPC, "Disk full"}, {EIO, "Device I/O error"}};
    for (int node = 1; node <= 2; ++node) {
        for (std::size_t k = 1; k <= steps.size(); ++k) {
            for (const auto& [error, message] : faults) {
                SCOPED_TRACE(steps[k - 1] + " of node " + std::to_string(node) + ", failing with " + message);
                auto folder = bbs_of(2);
                auto environment = fault_environment(*folder, static_cast<long>(k), error);
                environment["TIDEWARDEN_FAULT_FILE"] = "/" + node_folder(node) + "/";
                Outcome outcome = run_updater(*folder, environment);
                EXPECT_EQ(outcome.exit_code, 1);
                EXPECT_NE(outcome.screen.find(message + " - "), std::string::npos) << outcome.screen;
                EXPECT_NE(outcome.screen.find("C:\\" + node_folder(node) + "\\pcboard.dat"), std::string::npos)
                    << outcome.screen;
                for (int other = 1; other <= 2; ++other) {
                    std::string content = folder->read(node_folder(other) + "/pcboard.dat");
                    EXPECT_TRUE(content == (other < node ? kNewContent : kOldContent)) << "node " << other;
                    EXPECT_EQ(folder->entry_count(node_folder(other)), 1) << "a temporary file stayed";
                }
                EXPECT_TRUE(folder->exists("nodes.dat"));
                EXPECT_TRUE(folder->exists("drive.dat"));
            }
        }
    }
}

// A node that cannot be found or opened for writing ends the run before any
// node changes. With nodes in flight, a failure of node k at any later step ends
// the run as a run of one node after the other would: nodes before k new, node
// k and all after it old, no temporary file anywhere, the progress lines up to
// node k and its message.
TEST(InjectedFaults, ANodeThatFailsAmongNodesInFlightEndsTheRunAsOneByOneWould) {
    constexpr int kNodes = 20;
    struct Fault {
        const char* step;
        std::string message;
        bool before_any_node;
        std::function<void(std::map<std::string, std::string>&, TempFolder&, int node)> arrange;
    };
    auto file_step = [](long step, int error) {
        return [step, error](std::map<std::string, std::string>& environment, TempFolder&, int node) {
            environment["TIDEWARDEN_FAULT_STEP"] = std::to_string(step);
            environment["TIDEWARDEN_FAULT_ERRNO"] = std::to_string(error);
            environment["TIDEWARDEN_FAULT_FILE"] = "/" + node_folder(node) + "/";
        };
    };
    auto named = [](const char* variable, int error) {
        return [variable, error](std::map<std::string, std::string>& environment, TempFolder&, int node) {
            environment[variable] = "/" + node_folder(node) + "/pcboard.dat";
            environment["TIDEWARDEN_FAULT_ERRNO"] = std::to_string(error);
        };
    };
    const Fault faults[] = {
        {"lookup", "Path not found - opening", true,
         [](std::map<std::string, std::string>&, TempFolder& folder, int node) {
             std::filesystem::remove_all(folder.path() + "/" + node_folder(node));
         }},
        {"open", "Path/File access error - opening", true, named("TIDEWARDEN_FAULT_OPEN", EACCES)},
        {"read", "Device I/O error - reading", false, named("TIDEWARDEN_FAULT_READ", EIO)},
        {"temporary file", "Disk full - opening", false, file_step(1, ENOSPC)},
        {"write", "Disk full - writing", false, file_step(2, ENOSPC)},
        {"flush", "Device I/O error - writing", false, file_step(3, EIO)},
        {"close", "Device I/O error - closing", false, file_step(4, EIO)},
        {"rename", "Device I/O error - replacing", false, file_step(5, EIO)},
    };
    for (int failing : {1, 7, 17}) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(fault.step) + " of node " + std::to_string(failing));
            auto folder = bbs_of(kNodes);
            auto environment = fault_environment(*folder, 0, 0);
            fault.arrange(environment, *folder, failing);
            Outcome outcome = run_updater(*folder, environment);
            EXPECT_EQ(outcome.exit_code, 1);
            EXPECT_NE(outcome.screen.find(fault.message + " C:\\" + node_folder(failing) + "\\pcboard.dat"),
                      std::string::npos)
                << outcome.screen;
            EXPECT_EQ(outcome.screen.find("no node was changed") != std::string::npos, fault.before_any_node)
                << outcome.screen;
            const int last_changed = fault.before_any_node ? 0 : failing - 1;
            // Past the checks, the end says which nodes were set: the progress lines cannot.
            const std::string said = fault.before_any_node ? ""
                                     : last_changed == 0
                                         ? "No node was changed."
                                         : "Nodes 1 to " + std::to_string(last_changed) + " were set; nodes " +
                                               std::to_string(failing) + " to 20 were not.";
            if (!said.empty())
                EXPECT_NE(unwrapped(outcome.screen).find(unwrapped(said)), std::string::npos) << outcome.screen;
            EXPECT_EQ(outcome.screen.find("were set") != std::string::npos, last_changed > 0) << outcome.screen;
            EXPECT_EQ(outcome.screen.find("No node was changed.") != std::string::npos,
                      !fault.before_any_node && last_changed == 0)
                << outcome.screen;
            for (int node = 1; node <= kNodes; ++node) {
                bool shown = outcome.screen.find(" Node:  " + std::to_string(node) + " Modified") != std::string::npos;
                EXPECT_EQ(shown, node <= last_changed + (fault.before_any_node ? 0 : 1))
                    << "progress line of node " << node;
                if (node == failing && fault.step == std::string("lookup")) continue;
                std::string content = folder->read(node_folder(node) + "/pcboard.dat");
                EXPECT_TRUE(content == (node <= last_changed ? kNewContent : kOldContent)) << "node " << node;
                EXPECT_EQ(folder->entry_count(node_folder(node)), 1) << "a temporary file stayed in node " << node;
            }
            EXPECT_TRUE(folder->exists("nodes.dat"));
        }
    }
}

// One node after the other, a node whose move fails is the last to get a
// temporary file: nothing of the nodes after it is touched.
TEST(InjectedFaults, OneNodeAfterTheOtherNoNodeAfterAFailingOneGetsATemporaryFile) {
    constexpr int kNodes = 5, kFailing = 3;
    auto folder = bbs_of(kNodes);
    const std::string log = folder->path() + "/steps.log";
    auto environment = fault_environment(*folder, 5, EIO, log);  // step 5 of the failing node: its rename
    environment["TIDEWARDEN_FAULT_FILE"] = "/" + node_folder(kFailing) + "/";
    environment["TIDEWARDEN_NODES_IN_FLIGHT"] = "1";
    Outcome outcome = run_updater(*folder, environment);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.screen.find("Device I/O error - replacing C:\\" + node_folder(kFailing) + "\\pcboard.dat"),
              std::string::npos)
        << outcome.screen;
    std::set<std::string> created;
    for (const LoggedStep& step : logged_steps(log))
        if (step.call == "create") created.insert(std::filesystem::path(step.name).parent_path().filename().string());
    std::set<std::string> expected;
    for (int node = 1; node <= kFailing; ++node) expected.insert(node_folder(node));
    EXPECT_EQ(created, expected);
    for (int node = 1; node <= kNodes; ++node)
        EXPECT_EQ(folder->entry_count(node_folder(node)), 1) << "a temporary file stayed in node " << node;
}

// A node file that takes long (a share that stopped answering) gets the screen
// sent meanwhile, so the operator sees which node the run waits on: in the
// checks before the first change, and at its progress line.
TEST(InjectedFaults, TheNodeThatHangsIsOnTheScreenWhileItHangs) {
    auto folder = bbs_of(5);
    PtyOptions options;
    options.program = TIDEWRDN;
    options.folder = folder->path();
    options.environment = fault_environment(*folder, 0, 0);
    options.environment["TIDEWARDEN_FAULT_HANG"] = "/PCB3/pcboard.dat";
    options.environment["TIDEWARDEN_FAULT_HANG_SECONDS"] = "3";
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?"));
    session.type(kActiveRunKeys);
    // Its checks before the first node hang too, twice: its read and its open for writing.
    ASSERT_TRUE(session.wait_for_text(" Checking node 3 ...", 10)) << session.screen_text();
    EXPECT_EQ(session.screen_text().find(" Node:  1 Modified"), std::string::npos) << session.screen_text();
    ASSERT_TRUE(session.wait_for_text(" Node:  3 Modified", 20)) << session.screen_text();
    std::string while_hanging = session.screen_text();
    EXPECT_EQ(while_hanging.find("Checking"), std::string::npos) << "what the checks waited on stayed";
    EXPECT_EQ(while_hanging.find(" Node:  4 Modified"), std::string::npos) << while_hanging;
    EXPECT_EQ(while_hanging.find("Finished"), std::string::npos) << while_hanging;
    // Every open of the node file hangs: in the checks its read and its open for writing, in the run those of
    // its temporary file.
    ASSERT_TRUE(session.wait_for_text("Finished Running Tidewarden", 30)) << session.screen_text();
    EXPECT_EQ(session.wait_exit(), 0);
    for (int node = 1; node <= 5; ++node) EXPECT_TRUE(folder->read(node_folder(node) + "/pcboard.dat") == kNewContent);
}

// A SIGTERM while the last node file is being put in place: the end waits
// for it on the run's own thread, then says that every node was set; the
// completion never runs, so the settings stay for the operator's next run.
TEST(InjectedFaults, AnEndToldDuringTheLastNodeWaitsForItAndSaysEveryNodeWasSet) {
    auto folder = bbs_of(3);
    const std::string log = folder->path() + "/steps.log";
    PtyOptions options;
    options.program = TIDEWRDN;
    options.folder = folder->path();
    options.environment = fault_environment(*folder, 0, 0, log);
    options.environment["TIDEWARDEN_FAULT_RENAME_MS"] = "1500";
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?"));
    session.type(kActiveRunKeys);
    auto node_3_renames = [&] {
        for (const LoggedStep& step : logged_steps(log))
            if (step.call == "rename-waits" && step.name.find("/PCB3/") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(session.wait_until(node_3_renames, 20));
    ASSERT_EQ(kill(session.pid(), SIGTERM), 0);  // node 3's rename waits its 1.5 s now
    EXPECT_GT(session.wait_exit(20), 0);
    session.wait_for_last_output_until([&] { return session.screen_text().find("Told") != std::string::npos; });
    EXPECT_NE(session.screen_text().find("Told to end. Nodes 1 to 3 were set."), std::string::npos)
        << session.screen_text();
    EXPECT_EQ(session.screen_text().find("Finished"), std::string::npos) << session.screen_text();
    for (int node = 1; node <= 3; ++node) {
        EXPECT_TRUE(folder->read(node_folder(node) + "/pcboard.dat") == kNewContent) << "node " << node;
        EXPECT_EQ(folder->entry_count(node_folder(node)), 1) << "a temporary file stayed in node " << node;
    }
    EXPECT_TRUE(folder->exists("nodes.dat"));
}

// A power failure at any moment leaves each node file whole: the new content is on
// disk before its rename, and by the completion line every new name is on disk too.
// Until its rename the temporary file is locked, so another run's sweep leaves it.
TEST(InjectedFaults, NodeFilesAreOnDiskAndLockedBeforeTheirRenameAndTheirFoldersBeforeTheCompletionLine) {
    auto folder = bbs_of(2);
    std::string log = folder->path() + "/steps.log";
    PtyOptions options;
    options.program = TIDEWRDN;
    options.folder = folder->path();
    options.environment = fault_environment(*folder, 0, 0, log);
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?"));
    session.type(kActiveRunKeys);
    ASSERT_TRUE(session.wait_for_text("Finished Running Tidewarden"));
    std::string seen_at_completion = folder->read("steps.log");  // the program is still in its pause
    EXPECT_EQ(session.wait_exit(), 0);

    for (const char* node : kNodeFolders) {
        SCOPED_TRACE(node);
        std::string folder_path = folder->path() + "/" + node;
        std::size_t flushed = seen_at_completion.find(" fsync " + folder_path + "/");
        std::size_t renamed = seen_at_completion.find(" rename " + folder_path + "/");
        std::size_t folder_flushed = seen_at_completion.find(" fsync-folder " + folder_path + "\n");
        std::size_t locked = seen_at_completion.find("0 locked " + folder_path + "/");
        EXPECT_NE(locked, std::string::npos) << seen_at_completion;
        EXPECT_LT(locked, renamed);
        ASSERT_NE(flushed, std::string::npos) << seen_at_completion;
        ASSERT_NE(renamed, std::string::npos) << seen_at_completion;
        ASSERT_NE(folder_flushed, std::string::npos) << seen_at_completion;
        EXPECT_LT(flushed, renamed);
        EXPECT_LT(renamed, folder_flushed);
    }
    EXPECT_EQ(seen_at_completion.find(" unlocked "), std::string::npos) << seen_at_completion;
}

// A board user who can write the node tree swaps node 1's link to another file
// once the run has read it: the node's path no longer leads to the file that
// was read, so neither file is written, and the node ends "changed meanwhile".
// Both files are named pcboard.dat, so that the swap comes at the end of the
// first node file read, which is node 1's or an earlier one, whichever of
// the nodes in flight is read first.
TEST(InjectedFaults, ALinkSwappedWhileItsNodeIsRewrittenChangesNeitherFile) {
    struct Case {
        const char* what;
        const char* first;   // where PCB/pcboard.dat leads when the run reads it
        const char* second;  // where it leads once the run has read the first to its end
    };
    const Case cases[] = {
        {"from the board user's file to a root-only one", "../board/pcboard.dat", "../root/pcboard.dat"},
        {"from a root-only file to the board user's", "../root/pcboard.dat", "../board/pcboard.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = bbs_of(2);
        std::string board = folder->write("board/pcboard.dat", kOldContent);
        std::string secret = folder->write("root/pcboard.dat", kOldContent + "SECRET\r\n");
        chmod(board.c_str(), 0666);
        chmod(secret.c_str(), 0600);
        std::string link = folder->path() + "/PCB/pcboard.dat";
        std::remove(link.c_str());
        ASSERT_EQ(symlink(c.first, link.c_str()), 0);
        auto environment = fault_environment(*folder, 0, 0);
        environment["TIDEWARDEN_FAULT_SWAP_LINK"] = link;
        environment["TIDEWARDEN_FAULT_SWAP_TARGET"] = c.second;
        Outcome outcome = run_updater(*folder, environment);
        EXPECT_EQ(outcome.exit_code, 1) << outcome.screen;
        EXPECT_NE(unwrapped(outcome.screen)
                      .find(unwrapped("Path/File access error - replacing C:\\PCB\\pcboard.dat "
                                      "(it was changed meanwhile: its folder is no longer on "
                                      "that path)")),
                  std::string::npos)
            << outcome.screen;

        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        ASSERT_EQ(std::string(target), c.second) << "the link was not swapped";
        EXPECT_TRUE(folder->read("board/pcboard.dat") == kOldContent) << "the board user's file was written";
        EXPECT_TRUE(folder->read("root/pcboard.dat") == kOldContent + "SECRET\r\n") << "the root-only file was written";
        struct stat st {};
        stat(secret.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the root-only file was opened up";
        EXPECT_EQ(folder->entry_count("board") + folder->entry_count("root"), 2) << "a temporary file stayed";
    }
}

// A board user who owns a node folder moves it off the drive once the run has
// read its file, and makes a new one of its name with a copy of the old file:
// the run writes into neither, and never reports the node as set.
TEST(InjectedFaults, ANodeFolderMovedOffTheDriveIsNeitherWrittenNorReportedSet) {
    auto folder = bbs_of(1);
    TempFolder outside;
    auto environment = fault_environment(*folder, 0, 0);
    environment["TIDEWARDEN_FAULT_MOVE_FOLDER"] = folder->path() + "/PCB";
    environment["TIDEWARDEN_FAULT_MOVE_TO"] = outside.path() + "/PCB";
    Outcome outcome = run_updater(*folder, environment);
    ASSERT_TRUE(outside.exists("PCB/pcboard.dat")) << "the folder was not moved";
    EXPECT_EQ(outcome.exit_code, 1) << outcome.screen;
    EXPECT_NE(unwrapped(outcome.screen)
                  .find(unwrapped("replacing C:\\PCB\\pcboard.dat (it was changed meanwhile: "
                                  "its folder is no longer on that path)")),
              std::string::npos)
        << outcome.screen;
    EXPECT_EQ(outcome.screen.find("Finished"), std::string::npos);
    EXPECT_TRUE(outside.read("PCB/pcboard.dat") == kOldContent) << "written off the drive";
    EXPECT_TRUE(folder->read("PCB/pcboard.dat") == kOldContent);
    EXPECT_EQ(outside.entry_count("PCB"), 1) << "a temporary file stayed off the drive";
    EXPECT_EQ(folder->entry_count("PCB"), 1);
}

// The sysop's editor changes a byte of a node file, keeping its size, in the
// moment between the run's last look at it and the move: the change is kept.
TEST(InjectedFaults, ASameSizeEditJustBeforeTheMoveIsKept) {
    auto folder = bbs_of(2);
    const std::string log = folder->path() + "/steps.log";
    auto environment = fault_environment(*folder, 0, 0, log);
    environment["TIDEWARDEN_FAULT_EDIT_BEFORE_MOVE"] = "1";
    Outcome outcome = run_updater(*folder, environment);
    std::ifstream in(log);
    std::stringstream steps;
    steps << in.rdbuf();
    ASSERT_NE(steps.str().find("edited-before-move"), std::string::npos) << steps.str();
    EXPECT_EQ(outcome.exit_code, 1) << outcome.screen;
    EXPECT_NE(unwrapped(outcome.screen).find(unwrapped("replacing C:\\PCB\\pcboard.dat (it was changed meanwhile)")),
              std::string::npos)
        << outcome.screen;
    std::string edited = kOldContent;
    edited[0] = edited[0] == 'E' ? 'e' : 'E';
    EXPECT_TRUE(folder->read("PCB/pcboard.dat") == edited) << "the edit is lost";
    EXPECT_TRUE(folder->read("PCB2/pcboard.dat") == kOldContent);
    for (const char* node : kNodeFolders) EXPECT_EQ(folder->entry_count(node), 1) << node;
}

TEST(InjectedFaults, AFolderThatRefusesTheTemporaryFileGetsItsNodeFileRewrittenInPlace) {
    auto folder = bbs_of(2);
    Outcome outcome = run_updater(*folder, fault_environment(*folder, 1, EACCES));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
    EXPECT_EQ(folder->read("PCB/pcboard.dat"), kNewContent);
    EXPECT_EQ(folder->read("PCB2/pcboard.dat"), kNewContent);
}

// An SMB client may refuse for a moment to delete a file that it has just
// closed: the temporary file of a node rewritten in place still goes.
TEST(InjectedFaults, ATemporaryFileWhoseDeletionIsRefusedForAMomentAfterItsCloseStillGoes) {
    auto folder = bbs_of(2);
    auto environment = fault_environment(*folder, 5, EACCES);  // node 1's rename is refused
    environment["TIDEWARDEN_FAULT_FILE"] = "/PCB/";
    environment["TIDEWARDEN_FAULT_UNLINK_BUSY"] = "3";
    Outcome outcome = run_updater(*folder, environment);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
    for (const char* node : kNodeFolders) {
        EXPECT_EQ(folder->read(std::string(node) + "/pcboard.dat"), kNewContent) << node;
        EXPECT_EQ(folder->entry_count(node), 1) << node << ": a temporary file stayed";
    }
}

}  // namespace
}  // namespace tw::test
