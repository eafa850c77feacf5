// The Windows programs under wine, in a pseudo-terminal read through libvterm:
// what an operator sees, types and gets, as on POSIX.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"
#include "updater/tests/event_questions.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

// How wine's drive Z:, the whole machine, names a POSIX path.
std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

// Makes node 1's folder a file system of its own that is full but for a few bytes;
// false where this machine does not let the test mount one.
bool fill_node_1_folder(TempFolder& folder) {
    const std::string node = folder.path() + "/PCB";
    const std::string content = folder.read("PCB/pcboard.dat");
    std::filesystem::remove_all(node);
    std::filesystem::create_directory(node);
    if (mount("tmpfs", node.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
    folder.write("PCB/pcboard.dat", content);
    // Filled to the last byte, then the last page given back for the folder's own needs.
    std::string block(4096, 'x');
    FILE* filler = std::fopen((node + "/filler").c_str(), "wb");
    while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    if (filler) std::fclose(filler);
    return true;
}

std::map<std::string, std::string> wine_environment() {
    std::map<std::string, std::string> environment{{"WINEDEBUG", "-all"}, {"WINEPATH", windows_path(WINDOWS_BIN)}};
    if (const char* prefix = std::getenv("WINEPREFIX")) environment["WINEPREFIX"] = prefix;
    return environment;
}

// What the interpreter the program was started from writes once it has ended.
constexpr const char* kAfterTheProgram = "The program has ended";

// The row that holds `text`; 0 when none does.
int row_holding(const PtySession& session, const std::string& text) {
    for (int row = 1; row <= 25; ++row)
        if (session.row_text(row).find(text) != std::string::npos) return row;
    return 0;
}

// Whether the interpreter's text after the program came in the console's own
// colours, light grey or the terminal's default, as the next prompt will. Wine's
// console draws from a process of its own, which may write after the program ended.
bool colors_given_back(PtySession& session) {
    if (!session.wait_for_last_output_until([&] { return row_holding(session, kAfterTheProgram) != 0; }, 10))
        return false;
    const int row = row_holding(session, kAfterTheProgram);
    const int column = static_cast<int>(session.row_text(row).find(kAfterTheProgram)) + 1;
    for (int c = column; c < column + static_cast<int>(std::strlen(kAfterTheProgram)); ++c)
        if (session.color(row, c) != 7 && session.color(row, c) != -1) return false;
    return true;
}

// How a program is started under wine.
struct WineStart {
    std::string program = "tidesetp.exe";
    std::function<void(TempFolder&)> before_start;  // changes the BBS before the program starts on it
    // From cmd.exe, as an operator starts it, which writes a line once the program ended;
    // else alone.
    bool from_cmd = true;
    // The programs copied into a folder TOOLS of the BBS and started from there;
    // empty: the built programs.
    std::vector<std::string> copied;
    bool built_on_path = true;     // PATH holds the built programs' folder
    bool without_comspec = false;  // cmd.exe takes COMSPEC out of the environment first
    std::string tools = "TOOLS";   // the folder of the BBS that the programs are copied into
};

// A BBS of three nodes, and one of the programs started on it under wine.
struct WineRoad {
    TempFolder folder;
    std::unique_ptr<PtySession> session;

    explicit WineRoad(const WineStart& start = {}) {
        make_node_tree(folder, "PCB", 3);
        if (start.program == "tidewrdn.exe") write_settings(folder, Settings{});
        if (start.before_start) start.before_start(folder);
        PtyOptions options;
        options.program = WINE;
        options.environment = wine_environment();
        if (!start.built_on_path) options.environment.erase("WINEPATH");
        std::string programs = WINDOWS_BIN;
        if (!start.copied.empty()) {
            programs = folder.path() + "/" + start.tools;
            std::filesystem::create_directory(programs);
            for (const std::string& name : start.copied)
                std::filesystem::copy_file(std::string(WINDOWS_BIN) + "/" + name, programs + "/" + name);
        }
        const std::string path = windows_path(programs + "/" + start.program);
        if (start.from_cmd)
            options.arguments = {
                "cmd.exe", "/C",
                std::string(start.without_comspec ? "set COMSPEC=& " : "") + path + " & echo " + kAfterTheProgram};
        else
            options.arguments = {path};
        options.folder = folder.path();
        options.environment["TIDEWARDEN_DRIVE_C"] = windows_path(folder.path());
        session = std::make_unique<PtySession>(options);
    }
    void answer(const std::string& question, const std::string& reply) {
        ASSERT_TRUE(session->wait_for_text(question, 30)) << session->screen_text();
        session->type(reply + "\r");
    }
    void set_up(const std::string& nodes, const std::string& selection) {
        answer("What is your drive your nodes are stored on ?", "C");
        answer("What is your nodes directory EX. PCB ?", "PCB");
        answer("How many nodes do you have ?", nodes);
        answer("[ A / I ] ?", selection);
    }
    std::string node(const std::string& name) const { return folder.read(name + "/pcboard.dat"); }
    // Sets up all three nodes and loads the updater, which is to run when `runs`.
    void load_updater_for_all_nodes(bool runs) {
        set_up("3", "A");
        ASSERT_TRUE(session->wait_for_text("Press Any Key To Load Tidewarden", 30)) << session->screen_text();
        session->type(" ");
        if (!runs) return;
        answer("Is a Timed Event Active (Y/N) ?", "n");
        ASSERT_TRUE(session->wait_for_text("Finished Running Tidewarden", 30)) << session->screen_text();
    }
};

TEST(UnderWine, OneCompleteAllNodesUseFromTidesetpThroughTidewrdn) {
    WineRoad road;
    PtySession& s = *road.session;
    road.set_up("3", "A");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden", 30)) << s.screen_text();
    EXPECT_EQ(s.character(1, 4), U'┌');
    EXPECT_EQ(s.color(1, 4), 3);
    EXPECT_EQ(s.color(2, 11), 14);
    EXPECT_EQ(s.color(11, 6), 4);
    EXPECT_TRUE(s.color(21, 6) == 7 || s.color(21, 6) == -1) << "light grey, the console's own default";
    EXPECT_EQ(road.folder.read("nodes.dat"), "3\r\n");
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Loading", 30));
    EXPECT_EQ(s.color(1, 2), 6);
    ASSERT_TRUE(s.wait_for_text("Tidewarden Version 1.0 for Pcboard 14.5", 30)) << s.screen_text();
    std::string screen;
    ASSERT_TRUE(answer_in_turn(s, kActiveEventQuestions, {"Y", "03:15", "y", "10", "y", "20", "n"}, screen, 30))
        << screen;
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", 30)) << s.screen_text();
    EXPECT_EQ(s.row_text(1), " Node:  1 Modified");
    EXPECT_EQ(s.row_text(3), " Node:  3 Modified");
    EXPECT_EQ(s.color(1, 2), 4);
    EXPECT_EQ(s.wait_exit(30), 0);
    for (const char* node : {"PCB", "PCB2", "PCB3"})
        EXPECT_EQ(road.node(node), with_event_lines(pcboard_dat(), {"-1", "03:15", "10", "-1", "0", "20"})) << node;
    EXPECT_EQ(road.folder.read("dir.dat"), "PCB\r\n");
    EXPECT_EQ(road.folder.read("total.dat"), "YES\r\n");
    EXPECT_FALSE(road.folder.exists("drive.dat"));
    EXPECT_FALSE(road.folder.exists("nodes.dat"));
    EXPECT_EQ(road.folder.entry_count("PCB"), 1) << "nothing left beside the node file";
    EXPECT_TRUE(colors_given_back(s));
    // The interpreter goes on where the updater left the cursor, below its last line, as on Linux.
    EXPECT_GT(row_holding(s, kAfterTheProgram), row_holding(s, "Finished Running Tidewarden")) << s.screen_text();
}

// A console larger than 80x24, as Windows 10 and 11 open at 120x30: the first
// clear blanks the whole window, so no text of before stays beside or below.
TEST(UnderWine, ALargerConsoleIsBlankedWholeByTheFirstClear) {
    TempFolder folder;
    make_node_tree(folder, "PCB", 3);
    PtyOptions options;
    options.program = WINE;
    options.environment = wine_environment();
    options.environment["TIDEWARDEN_DRIVE_C"] = windows_path(folder.path());
    options.folder = folder.path();
    options.rows = 30;
    options.columns = 120;
    const std::string before(110, 'x');
    options.arguments = {
        "cmd.exe", "/C",
        "echo " + before + "& echo " + before + "& " + windows_path(std::string(WINDOWS_BIN) + "/tidesetp.exe")};
    PtySession s(options);
    ASSERT_TRUE(s.wait_for_text("What is your drive your nodes are stored on ?", 30)) << s.screen_text();
    EXPECT_EQ(s.screen_text().find('x'), std::string::npos) << "text of before stayed:\n" << s.screen_text();
    s.type("\x03");
    s.press_keys_until_exit(30);
}

TEST(UnderWine, OneCompleteChosenNodesUseWithKeysTypedDuringTheAnimation) {
    WineRoad road;
    PtySession& s = *road.session;
    road.set_up("3", "i");
    ASSERT_TRUE(s.wait_for_text("Enter Node Number To Set ?", 30)) << s.screen_text();
    EXPECT_EQ(s.row_text(3), " [ 3 ]");
    EXPECT_EQ(s.color(22, 6), 3);
    s.type("3\r");
    road.answer("Would you like to set more ?", "y");
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_row() == 22; }, 30));
    s.type("1\r");
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_row() == 23; }, 30));
    s.type("n\r");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden", 30));
    EXPECT_EQ(road.folder.read("numbers.dat"), "3\r\n1\r\n");
    s.type("x");
    ASSERT_TRUE(s.wait_for_text("Loading", 30));
    s.type("n\r");  // the updater's first answer, typed before it has started
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", 30)) << s.screen_text();
    EXPECT_EQ(s.row_text(12), "            Is a Timed Event Active (Y/N) ? n");
    EXPECT_EQ(s.wait_exit(30), 0);
    EXPECT_EQ(line_of(road.node("PCB3"), 112), "0");
    EXPECT_EQ(line_of(road.node("PCB"), 112), "0");
    EXPECT_EQ(road.node("PCB2"), pcboard_dat());
    for (const char* gone : {"drive.dat", "nodes.dat", "numbers.dat"}) EXPECT_FALSE(road.folder.exists(gone)) << gone;
}

TEST(UnderWine, AFailingNodeFileGivesItsDosMessageLeavesItUnchangedAndGivesTheConsoleBack) {
    struct Case {
        const char* name;
        std::function<void(TempFolder&)> before_start;
        std::function<std::unique_ptr<PipedProgram>(WineRoad&)> meanwhile;  // what holds a file, if anything
        std::string message;
    };
    bool mounted = false;
    const Case cases[] = {
        {"a read-only node file",
         [](TempFolder& folder) { chmod((folder.path() + "/PCB2/pcboard.dat").c_str(), 0444); },
         {},
         "Path/File access error - opening C:\\PCB2\\pcboard.dat"},
        {"a node file another program holds, sharing nothing",
         {},
         [](WineRoad& road) {
             PipedOptions options;
             options.arguments = {std::string(WINDOWS_BIN) + "/hold_file.exe",
                                  windows_path(road.folder.path() + "/PCB2/pcboard.dat"), "none"};
             auto holder = std::make_unique<PipedProgram>(WINE, road.folder.path(), wine_environment(), "", options);
             EXPECT_TRUE(holder->wait_for_output("holding", 30)) << holder->output();
             return holder;
         },
         "Permission denied - opening C:\\PCB2\\pcboard.dat"},
        {"a missing node folder",
         [](TempFolder& folder) { std::filesystem::remove_all(folder.path() + "/PCB2"); },
         {},
         "Path not found - opening C:\\PCB2\\pcboard.dat"},
        {"a full disk",
         [&mounted](TempFolder& folder) { mounted = fill_node_1_folder(folder); },
         {},
         "Disk full - writing C:\\PCB\\pcboard.dat"},
    };
    for (const Case& c : cases) {
        mounted = false;
        WineRoad road({.program = "tidewrdn.exe", .before_start = c.before_start});
        std::unique_ptr<PipedProgram> holder = c.meanwhile ? c.meanwhile(road) : nullptr;
        if (std::string(c.name) == "a full disk" && !mounted) {
            std::printf("skipped %s: this machine lets the test mount no file system\n", c.name);
            continue;
        }
        std::map<std::string, std::string> before;
        for (const char* node : {"PCB", "PCB2", "PCB3"})
            if (road.folder.exists(std::string(node) + "/pcboard.dat")) before[node] = road.node(node);
        PtySession& s = *road.session;
        road.answer("Is a Timed Event Active (Y/N) ?", "n");
        ASSERT_TRUE(s.wait_for_text("Hit any key to return to system", 30)) << c.name << ":\n" << s.screen_text();
        EXPECT_NE(s.screen_text().find(c.message), std::string::npos) << c.name << ":\n" << s.screen_text();
        EXPECT_EQ(s.press_keys_until_exit(30), 1) << c.name;
        holder.reset();
        // The failing node and those after it stay as they were.
        const std::string failing = mounted ? "PCB" : "PCB2";
        for (const auto& [node, content] : before) {
            if (node < failing) continue;
            EXPECT_EQ(road.node(node), content) << c.name << ": " << node;
        }
        EXPECT_EQ(s.terminal_modes(), s.modes_at_start()) << c.name;
        EXPECT_TRUE(colors_given_back(s)) << c.name;
        if (mounted) umount2((road.folder.path() + "/PCB").c_str(), MNT_DETACH);
    }
}

TEST(UnderWine, AScriptedUseWithBothEndsOnPipesWritesAPlainTranscript) {
    TempFolder folder;
    make_node_tree(folder, "PCB", 3);
    std::map<std::string, std::string> environment = wine_environment();
    environment["TIDEWARDEN_DRIVE_C"] = windows_path(folder.path());
    PipedOptions options;
    options.arguments = {std::string(WINDOWS_BIN) + "/tidesetp.exe"};
    options.keys_on_pipe = true;
    PipedProgram run(WINE, folder.path(), environment, "C\rPCB\r3\rA\r Y\r04:00\rY\r5\rY\r10\rN\r", options);
    ASSERT_EQ(run.wait_exit(60), 0) << run.output();
    for (const char* line : {"     What is your drive your nodes are stored on ? C\r\n",
                             "            Is this the time correct time 04:00                (Y/N) ? Y\r\n",
                             " Node:  3 Modified\r\n", " Finished Running Tidewarden\r\n"})
        EXPECT_NE(run.output().find(line), std::string::npos) << line << " in:\n" << run.output();
    EXPECT_EQ(run.output().find_first_of("\x1b\a"), std::string::npos);
    // One heading, tidesetp's: the updater goes on with the same log.
    EXPECT_TRUE(run.output().starts_with("tidesetp (Tidewarden) 1.0, run 20")) << run.output();
    EXPECT_EQ(run.output().find("(Tidewarden) 1.0, run", run.output().find('\n')), std::string::npos) << run.output();
    // Lines as Windows ends them, so that `type` and Notepad show them whole.
    for (std::size_t at = run.output().find('\n'); at != std::string::npos; at = run.output().find('\n', at + 1))
        EXPECT_TRUE(at > 0 && run.output()[at - 1] == '\r') << "a line ended by LF alone at " << at;
    for (const char* node : {"PCB", "PCB2", "PCB3"})
        EXPECT_EQ(event_lines(folder.read(std::string(node) + "/pcboard.dat")),
                  (EventLines{"-1", "04:00", "5", "-1", "0", "10"}))
            << node;
}

// tidesetp.exe starts the tidewrdn.exe beside it, else the one on PATH, itself
// and by its full path, whatever COMSPEC says: nothing the current folder (the
// board's) holds runs in its place, and a folder name that cmd would expand
// (%OS%) is only a name. With none, "Bad command or file name" and exit 127.
TEST(UnderWine, TheUpdaterBesideTheProgramOrOnPathRunsAndNothingThatTheBbsFolderHolds) {
    struct Case {
        const char* name;
        WineStart start;
        bool found;
    };
    const auto plant = [](TempFolder& folder) {
        folder.write("tidewrdn.bat", "@echo planted> planted.txt\r\n");
        folder.write("tidewrdn.cmd", "@echo planted> planted.txt\r\n");
        folder.write("tidewrdn.com", "not a program");
        std::filesystem::copy_file(std::string(WINDOWS_BIN) + "/tidewrdn.exe", folder.path() + "/tidewrdn.exe");
    };
    const Case cases[] = {
        {"beside, updaters planted in the BBS folder", {.before_start = plant}, true},
        {"beside, with no PATH", {.copied = {"tidesetp.exe", "tidewrdn.exe"}, .built_on_path = false}, true},
        {"beside, without COMSPEC",
         {.copied = {"tidesetp.exe", "tidewrdn.exe"}, .built_on_path = false, .without_comspec = true},
         true},
        {"only on PATH, updaters planted in the BBS folder",
         {.before_start = plant, .copied = {"tidesetp.exe"}, .built_on_path = true},
         true},
        {"only on PATH, without COMSPEC", {.copied = {"tidesetp.exe"}, .built_on_path = true, .without_comspec = true},
         true},
        {"in a folder whose name cmd would expand",
         {.from_cmd = false, .copied = {"tidesetp.exe", "tidewrdn.exe"}, .built_on_path = false, .tools = "T%OS%W"},
         true},
        {"nowhere", {.copied = {"tidesetp.exe"}, .built_on_path = false}, false},
        {"nowhere, without COMSPEC", {.copied = {"tidesetp.exe"}, .built_on_path = false, .without_comspec = true},
         false},
        {"only in the current folder",
         {.before_start = plant, .copied = {"tidesetp.exe"}, .built_on_path = false},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WineRoad road(c.start);
        PtySession& s = *road.session;
        ASSERT_NO_FATAL_FAILURE(road.load_updater_for_all_nodes(c.found));
        if (c.found) {
            EXPECT_EQ(line_of(road.node("PCB3"), 112), "0");
        } else {
            ASSERT_TRUE(s.wait_for_text("Bad command or file name", 30)) << s.screen_text();
            EXPECT_EQ(s.row_text(2), "Bad command or file name");
            EXPECT_EQ(s.color(2, 1), 6) << "in the colour the launch set";
            EXPECT_TRUE(road.folder.exists("drive.dat")) << "the settings files stay as written";
        }
        EXPECT_FALSE(road.folder.exists("planted.txt")) << "the planted updater ran";
        // cmd's & echo keeps the error level: the exit code is tidesetp's.
        EXPECT_EQ(s.wait_exit(30), c.found ? 0 : 127) << "no updater, no success";
        if (c.start.from_cmd) {
            EXPECT_TRUE(colors_given_back(s));
        }
    }
}

// Started alone: wine raises Ctrl-C as an event in every process on the console,
// which ends cmd.exe, where Windows gives it to the reading program as a key only.
// The colours after a fatal message are checked with the failing node files.
TEST(UnderWine, CtrlCInAnEntryBreaksOffAndGivesTheConsoleModesBack) {
    WineRoad road({.from_cmd = false});
    PtySession& s = *road.session;
    ASSERT_TRUE(s.wait_for_text("What is your drive your nodes are stored on ?", 30)) << s.screen_text();
    s.type("C\x03");
    ASSERT_TRUE(s.wait_for_text("*Break*", 30)) << s.screen_text();
    ASSERT_TRUE(s.wait_for_text("Hit any key to return to system", 30));
    EXPECT_EQ(s.press_keys_until_exit(30), 1);
    EXPECT_EQ(s.terminal_modes(), s.modes_at_start());
    EXPECT_FALSE(road.folder.exists("drive.dat"));
}

}  // namespace
}  // namespace tw::test
