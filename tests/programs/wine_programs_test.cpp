// The program tests with the Windows programs under wine, and what only a
// Windows start has: its console's size, and where cmd.exe finds programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/programs/programs_suite.h"
#include "tests/programs/road.h"
#include "tests/programs/wine_start.h"

namespace tw::test {

INSTANTIATE_TYPED_TEST_SUITE_P(UnderWine, Programs, WineStart);

namespace {

// How tidesetp.exe is started, and where its updater is to be found.
struct Launch {
    std::function<void(const TempFolder&)> before_start = {};  // changes the BBS before the program starts on it
    // From cmd.exe, as an operator starts it, which writes a line once the program ended;
    // else alone.
    bool from_cmd = true;
    // The programs copied into a folder TOOLS of the BBS and started from there;
    // empty: the built programs.
    std::vector<std::string> copied = {};
    bool built_on_path = true;     // PATH holds the built programs' folder
    bool without_comspec = false;  // cmd.exe takes COMSPEC out of the environment first
    std::string tools = "TOOLS";   // the folder of the BBS that the programs are copied into
    std::string path = "";         // what PATH holds besides the system's folders, where not the built programs
};

// A BBS of three nodes, and tidesetp.exe started on it as `start` says.
struct LaunchRoad : Road<WineStart> {
    explicit LaunchRoad(const Launch& start)
        : Road(WineStart{}, "tidesetp", Started::kAsAnOperatorDoes, [&](const TempFolder& bbs, PtyOptions& options) {
              if (start.before_start) start.before_start(bbs);
              if (!start.built_on_path) options.environment.erase("WINEPATH");
              if (!start.path.empty()) options.environment["WINEPATH"] = start.path;
              std::string programs = WINDOWS_BIN;
              if (!start.copied.empty()) {
                  programs = bbs.path() + "/" + start.tools;
                  std::filesystem::create_directory(programs);
                  for (const std::string& name : start.copied)
                      std::filesystem::copy_file(std::string(WINDOWS_BIN) + "/" + name, programs + "/" + name);
              }
              const std::string path = windows_path(programs + "/tidesetp.exe");
              if (start.from_cmd)
                  options.arguments = {"cmd.exe", "/C",
                                       std::string(start.without_comspec ? "set COMSPEC=& " : "") + path + " & echo " +
                                           std::string(kAfterTheProgram)};
              else
                  options.arguments = {path};
              return nothing_in_the_way();
          }) {}
    // Sets up all three nodes and loads the updater, which is to run when `runs`.
    void load_updater_for_all_nodes(bool runs) {
        set_up("C", "PCB", "3", "A");
        load_updater();
        if (!runs) return;
        answer("Is a Timed Event Active (Y/N) ?", "n");
        ASSERT_TRUE(session->wait_for_text("Finished Running Tidewarden", kPatience)) << session->screen_text();
    }
};

// A console larger than 80x24, as Windows 10 and 11 open at 120x30: the first
// clear blanks the whole window, so no text of before stays beside or below.
TEST(UnderWine, ALargerConsoleIsBlankedWholeByTheFirstClear) {
    TempFolder folder;
    make_node_tree(folder, "PCB", 3);
    PtyOptions options = WineStart{}.in_terminal("tidesetp", folder);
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

// tidesetp.exe starts the tidewrdn.exe beside it, else the one on PATH, itself
// and by its full path, whatever COMSPEC says: nothing the current folder (the
// board's) holds runs in its place, and a folder name that cmd would expand
// (%OS%) is only a name. With none, "Bad command or file name" and exit 127.
TEST(UnderWine, TheUpdaterBesideTheProgramOrOnPathRunsAndNothingThatTheBbsFolderHolds) {
    struct Case {
        const char* name;
        Launch start;
        bool found;
    };
    const auto plant = [](const TempFolder& folder) {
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
        {"only on PATH, without COMSPEC",
         {.copied = {"tidesetp.exe"}, .built_on_path = true, .without_comspec = true},
         true},
        {"in a folder whose name cmd would expand",
         {.from_cmd = false, .copied = {"tidesetp.exe", "tidewrdn.exe"}, .built_on_path = false, .tools = "T%OS%W"},
         true},
        {"nowhere", {.copied = {"tidesetp.exe"}, .built_on_path = false}, false},
        {"nowhere, without COMSPEC",
         {.copied = {"tidesetp.exe"}, .built_on_path = false, .without_comspec = true},
         false},
        {"only in the current folder",
         {.before_start = plant, .copied = {"tidesetp.exe"}, .built_on_path = false},
         false},
        {"only in the current folder, which empty and relative PATH entries name",
         {.before_start = plant, .copied = {"tidesetp.exe"}, .built_on_path = false, .path = ".;;TOOLS\\..;.\\"},
         false},
        {"only on PATH, in quotes",
         {.copied = {"tidesetp.exe"}, .built_on_path = false, .path = "\"" + windows_path(WINDOWS_BIN) + "\""},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRoad road(c.start);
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
            EXPECT_TRUE(interpreter_colors_given_back(s));
        }
    }
}

}  // namespace
}  // namespace tw::test
