// The built tidewrdn with failures put in its way by the fault shim: each step
// of a node file's rewrite in turn, and settings files it may not open. The
// node files keep their old content, no temporary file stays behind, and the
// operator reads what went wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/harness/pty_session.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

const std::string kOldContent = pcboard_dat(198);
const std::string kNewContent = with_event_lines(kOldContent, kActiveRunEventLines);
const char* const kNodeFolders[] = {"PCB", "PCB2"};

struct Step {
    std::string call;
    int node;  // 1 or 2
};

struct Outcome {
    int exit_code;
    std::string screen;
};

std::map<std::string, std::string> fault_environment(const TempFolder& folder, long step, int error,
                                                     const std::string& log = "", const std::string& refused = "") {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    return {
        {"TIDEWARDEN_DRIVE_C", folder.path()},
        {"LD_PRELOAD", FAULT_SHIM},
        {"TIDEWARDEN_FAULT_STEP", std::to_string(step)},
        {"TIDEWARDEN_FAULT_ERRNO", std::to_string(error)},
        {"TIDEWARDEN_FAULT_LOG", log},
        {"TIDEWARDEN_FAULT_OPEN", refused},
        // A sanitized build must let the shim come first.
        {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
    };
}

// An all-nodes active run over two nodes, with the fault in place.
Outcome run_updater(const TempFolder& folder, const std::map<std::string, std::string>& environment) {
    PtyOptions options;
    options.program = TIDEWRDN;
    options.folder = folder.path();
    options.environment = environment;
    PtySession session(options);
    auto shows = [&](const char* text) { return session.screen_text().find(text) != std::string::npos; };
    session.wait_until([&] { return shows("Is a Timed Event Active (Y/N) ?") || shows("Hit any key"); });
    if (!shows("Hit any key")) session.type(kActiveRunKeys);
    session.wait_until([&] { return shows("Hit any key") || shows("Finished"); });
    std::string screen = session.screen_text();
    if (screen.find("Hit any key") == std::string::npos) return {session.wait_exit(), screen};
    return {session.press_keys_until_exit(), screen};
}

std::unique_ptr<TempFolder> two_node_bbs() {
    auto folder = std::make_unique<TempFolder>();
    make_node_tree(*folder, "PCB", 2);
    write_settings(*folder, {.nodes = "2", .numbers = {}});
    return folder;
}

// The steps of a whole run, as the shim saw them.
std::vector<Step> record_steps() {
    auto folder = two_node_bbs();
    std::string log = folder->path() + "/steps.log";
    Outcome outcome = run_updater(*folder, fault_environment(*folder, 0, 0, log));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
    std::vector<Step> steps;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long number;
        std::string call, name;
        fields >> number >> call >> name;
        if (number == 0) continue;  // a folder flush, which no fault is put in
        steps.push_back({call, name.find("/PCB2/") != std::string::npos ? 2 : 1});
    }
    return steps;
}

TEST(InjectedFaults, EveryStepOfTheRewriteThatFailsLeavesTheOldFileNoLeftoverAndTheDosMessage) {
    const std::vector<Step> steps = record_steps();
    std::map<std::string, int> per_call;
    for (const Step& step : steps) ++per_call[step.call];
    // Per node: the temporary file is made, written, flushed to disk, closed and renamed.
    EXPECT_EQ(per_call["create"], 2);
    EXPECT_GE(per_call["write"], 2);
    EXPECT_EQ(per_call["fsync"], 2);
    EXPECT_EQ(per_call["close"], 2);
    EXPECT_EQ(per_call["rename"], 2);

    const std::pair<int, std::string> faults[] = {{ENOSPC, "Disk full"}, {EIO, "Device I/O error"}};
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        const Step& step = steps[k - 1];
        for (const auto& [error, message] : faults) {
            SCOPED_TRACE("step " + std::to_string(k) + ", " + step.call + " of node " + std::to_string(step.node) +
                         ", failing with " + message);
            auto folder = two_node_bbs();
            Outcome outcome = run_updater(*folder, fault_environment(*folder, static_cast<long>(k), error));
            EXPECT_EQ(outcome.exit_code, 1);
            std::string node_name = std::string("C:\\") + kNodeFolders[step.node - 1] + "\\pcboard.dat";
            EXPECT_NE(outcome.screen.find(message + " - "), std::string::npos) << outcome.screen;
            EXPECT_NE(outcome.screen.find(node_name), std::string::npos) << outcome.screen;
            for (int node = 1; node <= 2; ++node) {
                std::string content = folder->read(std::string(kNodeFolders[node - 1]) + "/pcboard.dat");
                EXPECT_EQ(content, node < step.node ? kNewContent : kOldContent) << "node " << node;
                EXPECT_EQ(folder->entry_count(kNodeFolders[node - 1]), 1) << "a temporary file stayed";
            }
            EXPECT_TRUE(folder->exists("nodes.dat"));
            EXPECT_TRUE(folder->exists("drive.dat"));
        }
    }
}

// A power failure at any moment leaves each node file whole: the new content is on
// disk before its rename, and by the completion line every new name is on disk too.
// Until its rename the temporary file is locked, so another run's sweep leaves it.
TEST(InjectedFaults, NodeFilesAreOnDiskAndLockedBeforeTheirRenameAndTheirFoldersBeforeTheCompletionLine) {
    auto folder = two_node_bbs();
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
// once the run has read it: the file that was read is the one replaced, and
// the other is neither written nor given the first one's content.
TEST(InjectedFaults, ALinkSwappedWhileItsNodeIsRewrittenChangesNothingButTheFileThatWasRead) {
    struct Case {
        const char* what;
        const char* first;   // where PCB/pcboard.dat leads when the run reads it
        const char* second;  // where it leads once the run has read the first to its end
    };
    const Case cases[] = {
        {"from the board user's file to a root-only one", "../board/pcboard.dat", "../root/secret.dat"},
        {"from a root-only file to the board user's", "../root/secret.dat", "../board/pcboard.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = two_node_bbs();
        std::string board = folder->write("board/pcboard.dat", kOldContent);
        std::string secret = folder->write("root/secret.dat", kOldContent + "SECRET\r\n");
        chmod(board.c_str(), 0666);
        chmod(secret.c_str(), 0600);
        std::string link = folder->path() + "/PCB/pcboard.dat";
        std::remove(link.c_str());
        ASSERT_EQ(symlink(c.first, link.c_str()), 0);
        auto environment = fault_environment(*folder, 0, 0);
        environment["TIDEWARDEN_FAULT_SWAP_LINK"] = link;
        environment["TIDEWARDEN_FAULT_SWAP_TARGET"] = c.second;
        Outcome outcome = run_updater(*folder, environment);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;

        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        ASSERT_EQ(std::string(target), c.second) << "the link was not swapped";
        bool read_the_board_file = std::string(c.first).find("board") != std::string::npos;
        std::string read_file = read_the_board_file ? "board/pcboard.dat" : "root/secret.dat";
        std::string other_file = read_the_board_file ? "root/secret.dat" : "board/pcboard.dat";
        std::string read_old = read_the_board_file ? kOldContent : kOldContent + "SECRET\r\n";
        std::string other_old = read_the_board_file ? kOldContent + "SECRET\r\n" : kOldContent;
        EXPECT_TRUE(folder->read(read_file) == with_event_lines(read_old, kActiveRunEventLines))
            << "the file read did not get the new event lines";
        EXPECT_TRUE(folder->read(other_file) == other_old) << "the file swapped in was written";
        struct stat st {};
        stat(secret.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the root-only file was opened up";
        EXPECT_EQ(folder->entry_count("board") + folder->entry_count("root"), 2) << "a temporary file stayed";
    }
}

TEST(InjectedFaults, AFolderThatRefusesTheTemporaryFileGetsItsNodeFileRewrittenInPlace) {
    auto folder = two_node_bbs();
    Outcome outcome = run_updater(*folder, fault_environment(*folder, 1, EACCES));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.screen;
    EXPECT_EQ(folder->read("PCB/pcboard.dat"), kNewContent);
    EXPECT_EQ(folder->read("PCB2/pcboard.dat"), kNewContent);
}

TEST(InjectedFaults, ASettingsFileThatMayNotBeOpenedEndsTheRunBeforeAnyNodeFile) {
    const std::pair<int, std::string> faults[] = {{EACCES, "Path/File access error"}, {EBUSY, "Permission denied"}};
    for (const char* file : {"drive.dat", "dir.dat", "nodes.dat", "total.dat"}) {
        for (const auto& [error, message] : faults) {
            SCOPED_TRACE(std::string(file) + " refused with " + message);
            auto folder = two_node_bbs();
            Outcome outcome = run_updater(*folder, fault_environment(*folder, 0, error, "", file));
            EXPECT_EQ(outcome.exit_code, 1);
            EXPECT_NE(outcome.screen.find(message + " - opening " + file), std::string::npos) << outcome.screen;
            EXPECT_EQ(folder->read("PCB/pcboard.dat"), kOldContent);
            EXPECT_EQ(folder->read("PCB2/pcboard.dat"), kOldContent);
        }
    }
}

}  // namespace
}  // namespace tw::test
