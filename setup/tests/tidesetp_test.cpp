// The built tidesetp, with tidewrdn beside it, in a pseudo-terminal or on pipes:
// the cases run on this machine's programs alone. Those run for every start,
// under wine too, are the suite in tests/programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/harness/keyboard_noise.h"
#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"
#include "tests/programs/native_start.h"
#include "tests/programs/road.h"
#include "updater/tests/event_questions.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

// tidesetp on a BBS of three nodes, with `environment` added, started from `program`.
struct TidesetpRoad : Road<NativeStart> {
    explicit TidesetpRoad(std::map<std::string, std::string> environment = {},
                          std::string program = NativeStart::program_path("tidesetp"))
        : Road(NativeStart{}, "tidesetp", Started::kAsAnOperatorDoes,
               [&](const TempFolder&, PtyOptions& options) {
                   options.environment.merge(environment);
                   options.program = program;
                   return nothing_in_the_way();
               }) {}
};

TEST(Tidesetp, NoiseTypedAtEveryPromptOfBothProgramsLeavesOnlyTheAnswer) {
    TidesetpRoad road;
    PtySession& s = *road.session;
    unsigned seed = 1;
    auto answer_through_noise = [&](const std::string& question, const std::string& reply) {
        ASSERT_TRUE(s.wait_for_text(question, 20)) << s.screen_text();
        s.type(keyboard_noise(seed++) + reply + "\r");
    };
    answer_through_noise("What is your drive your nodes are stored on ?", "C");
    answer_through_noise("What is your nodes directory EX. PCB ?", "PCB");
    answer_through_noise("How many nodes do you have ?", "3");
    answer_through_noise("[ A / I ] ?", "I");
    answer_through_noise("Enter Node Number To Set ?", "2");
    answer_through_noise("Would you like to set more ?", "n");
    road.load_updater();
    answer_through_noise("Is a Timed Event Active (Y/N) ?", "y");
    answer_through_noise("Ex. 06:00 ?", "03:15");
    answer_through_noise("(Y/N) ?", "y");
    answer_through_noise("Suspend All Activity ?", "10");
    answer_through_noise("Disallow Uploads Prior to an Event ?", "y");
    answer_through_noise("Minutes Prior to Disallow Uploads ?", "20");
    answer_through_noise("Sliding One (Y/N)?", "n");
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", 20)) << s.screen_text();
    EXPECT_EQ(s.wait_exit(), 0);

    EXPECT_EQ(event_lines(road.folder.read("PCB2/pcboard.dat")), (EventLines{"-1", "03:15", "10", "-1", "0", "20"}));
    EXPECT_EQ(road.folder.read("PCB/pcboard.dat"), pcboard_dat());
    EXPECT_EQ(road.folder.read("PCB3/pcboard.dat"), pcboard_dat());
    EXPECT_EQ(road.folder.read("dir.dat"), "PCB\r\n");
    EXPECT_EQ(road.folder.read("total.dat"), "NO\r\n");
}

// In the terminal: Ctrl-C at the key wait ends tidesetp as *Break*, and no updater starts.
TEST(Tidesetp, CtrlCAtTheKeyWaitBreaksOffWithoutLoadingTheUpdater) {
    TidesetpRoad road;
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "3", "A");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden"));
    s.type("\x03");
    ASSERT_TRUE(s.wait_for_text("*Break*", 10)) << s.screen_text();
    EXPECT_EQ(s.screen_text().find("Loading"), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.press_keys_until_exit(), 1);
    EXPECT_EQ(s.screen_text().find("Is a Timed Event Active"), std::string::npos) << "the updater started";
    EXPECT_TRUE(road.folder.exists("nodes.dat")) << "the settings files stay";
}

TEST(Tidesetp, StartsTheUpdaterBesideItThroughComspecWithSlashCAndItsFullPath) {
    TempFolder interpreter;
    std::string recorder =
        interpreter.write("command.sh",
                          "#!/bin/sh\n"
                          "for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > \"$(dirname \"$0\")/args\"\n"
                          "stty -a > \"$(dirname \"$0\")/modes\"\n"
                          "echo interpreter ran\n");
    chmod(recorder.c_str(), 0755);
    TidesetpRoad road({{"COMSPEC", recorder}});
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "2", "A");
    road.load_updater();
    ASSERT_TRUE(s.wait_for_text("interpreter ran", 10));
    EXPECT_EQ(s.wait_exit(), 0);
    // The updater beside tidesetp by its full path: the interpreter runs no tidewrdn of the current folder.
    EXPECT_EQ(interpreter.read("args"),
              "/C\n" + std::string(PROGRAMS) + "/tidewrdn\n");
    // The keyboard as the updater wants it from the first moment: nothing echoed, no line
    // editing, Ctrl-C a key and no signal; the output as the terminal had it.
    std::string modes = interpreter.read("modes");
    for (const char* mode : {"-icanon", "-echo ", "-isig", "\nopost"})
        EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in\n" << modes;
    EXPECT_TRUE(road.folder.exists("drive.dat")) << "the settings files stay as written";
}

// A tidewrdn that is missing, or found but no program that can run: the
// message, in the colour the launch set, then the normal end.
TEST(Tidesetp, WithoutARunnableTidewrdnBesideItOrOnThePathSaysSoAndFails) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no tidewrdn at all
        int mode;
    };
    const Case cases[] = {
        {"missing", nullptr, 0},
        {"not executable", "#!/bin/sh\necho ran\n", 0644},
        {"of a wrong format",
         "\x7f"
         "ELF garbage that no machine runs",
         0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder alone;
        std::filesystem::copy_file(NativeStart::program_path("tidesetp"), alone.path() + "/tidesetp");
        if (c.content) chmod(alone.write("tidewrdn", c.content).c_str(), static_cast<mode_t>(c.mode));
        TidesetpRoad road({{"PATH", alone.path()}}, alone.path() + "/tidesetp");
        PtySession& s = *road.session;
        road.set_up("C", "PCB", "2", "A");
        road.load_updater();
        ASSERT_TRUE(s.wait_for_text("Bad command or file name", 10)) << s.screen_text();
        EXPECT_EQ(s.row_text(2), "Bad command or file name");
        EXPECT_EQ(s.color(2, 1), 6) << "not in the colour the launch set";
        EXPECT_EQ(s.wait_exit(), 127) << "a script must see that nothing was updated";
        EXPECT_EQ(s.terminal_modes(), s.modes_at_start());
        EXPECT_TRUE(road.folder.exists("drive.dat")) << "the settings files stay as written";
    }
}

// Keys typed all through the animation and the start of the updater reach the
// updater's first entry, every one, none echoed, and Ctrl-C among them is a key.
TEST(Tidesetp, KeysTypedAcrossTheHandOverAllReachTheUpdaterAsKeys) {
    TidesetpRoad road;
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "2", "a");
    road.load_updater();
    ASSERT_TRUE(s.wait_for_text("Loading"));
    // q stands in no text of either program; each key also ends a loading pause early.
    const std::string question = "Is a Timed Event Active (Y/N) ? ";
    int typed = 0;
    for (int after_question = 0; after_question < 20 && typed < 250; ++typed) {
        s.type("q");
        s.wait_until([] { return false; }, 0.005);
        if (after_question > 0 || s.screen_text().find(question) != std::string::npos) ++after_question;
    }
    s.type("\x03");
    ASSERT_TRUE(s.wait_for_text("*Break*")) << s.screen_text();
    std::string screen = s.screen_text();
    std::size_t entry = screen.find(question);
    ASSERT_NE(entry, std::string::npos) << screen;
    entry += question.size();
    std::size_t entry_end = screen.find("*Break*", entry);
    std::string typed_in = screen.substr(entry, entry_end - entry);
    std::erase(typed_in, '\n');
    EXPECT_EQ(typed_in, std::string(static_cast<std::size_t>(typed), 'q')) << "keys lost on the way";
    EXPECT_EQ(std::count(screen.begin(), screen.end(), 'q'), typed) << "keys echoed outside the entry:\n" << screen;
    EXPECT_EQ(s.press_keys_until_exit(), 1) << "tidesetp ends with the updater's failure";
    EXPECT_EQ(s.terminal_modes(), s.modes_at_start());
    EXPECT_TRUE(road.folder.exists("drive.dat")) << "the updater stopped before any node";
}

// A read-only settings file is not deleted when the dialogue starts again;
// the run ends with the DOS message and nothing after it is deleted.
TEST(Tidesetp, ARestartThatMeetsAReadOnlySettingsFileEndsWithAccessError) {
    TidesetpRoad road;
    PtySession& s = *road.session;
    road.answer("What is your drive your nodes are stored on ?", "C");
    road.answer("What is your nodes directory EX. PCB ?", "PCB");
    road.answer("How many nodes do you have ?", "2");
    ASSERT_TRUE(s.wait_for_text("[ A / I ] ?"));
    chmod((road.folder.path() + "/nodes.dat").c_str(), 0444);
    s.type("x\r");
    ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
    EXPECT_NE(s.screen_text().find("Path/File access error - deleting nodes.dat"), std::string::npos)
        << s.screen_text();
    EXPECT_EQ(s.press_keys_until_exit(), 1);
    for (const char* file : {"nodes.dat", "drive.dat", "dir.dat"}) EXPECT_TRUE(road.folder.exists(file)) << file;
}

// The updater finds the screen as tidesetp left it, as on DOS: a failure before
// it draws anything leaves the last loading frame and starts below the cursor.
TEST(Tidesetp, AnUpdaterThatFailsBeforeItDrawsLeavesTheLastLoadingFrame) {
    TidesetpRoad road;
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "2", "I");
    road.answer("Enter Node Number To Set ?", "");
    road.answer("Would you like to set more ?", "n");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Hit any key to return to system", 10)) << s.screen_text();
    EXPECT_EQ(s.row_text(1), " Loading....");
    EXPECT_EQ(s.row_text(2), "");
    EXPECT_EQ(s.row_text(3).substr(0, 36), "File not found - opening numbers.dat");
    EXPECT_EQ(s.press_keys_until_exit(), 1);
}

// The README's timed job, with node 4's folder missing: the job fails, and says
// why on standard error as well as in its log, so that cron's mail tells of it.
TEST(Tidesetp, TheReadmesTimedJobFailsWithTheMessageOnStandardErrorWhenAnUpdateFails) {
    TempFolder folder;
    make_node_tree(folder, "PCB", 3);
    PipedOptions options;
    options.keys_on_pipe = true;
    options.capture_errors = true;
    std::unique_ptr<PipedProgram> run =
        NativeStart{}.on_pipes("tidesetp", folder, "C\rPCB\r4\rA\r Y\r04:00\rY\r5\rY\r10\rN\r", options);
    EXPECT_EQ(run->wait_exit(20), 1) << run->output();
    const std::string message = "Path not found - opening C:\\PCB4\\pcboard.dat; no node was changed";
    EXPECT_EQ(run->errors(), message + "\n");
    EXPECT_NE(run->output().find(message), std::string::npos) << run->output();
    EXPECT_EQ(folder.read("PCB3/pcboard.dat"), pcboard_dat()) << "a node changed";
    EXPECT_TRUE(folder.exists("nodes.dat")) << "the settings of a failed run stay";
}

}  // namespace
}  // namespace tw::test
