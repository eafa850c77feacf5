// The whole road: the built tidesetp, with tidewrdn beside it, in a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>

#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"
#include "updater/tests/event_questions.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

struct Road {
    TempFolder folder;
    std::unique_ptr<PtySession> session;

    explicit Road(std::map<std::string, std::string> environment = {}, const std::string& program = TIDESETP) {
        make_node_tree(folder, "PCB", 3);
        PtyOptions options;
        options.program = program;
        options.folder = folder.path();
        environment["TIDEWARDEN_DRIVE_C"] = folder.path();
        options.environment = environment;
        session = std::make_unique<PtySession>(options);
    }
    void answer(const std::string& question, const std::string& reply) {
        ASSERT_TRUE(session->wait_for_text(question)) << session->screen_text();
        session->type(reply + "\r");
    }
    // Answers the four setup questions.
    void set_up(const std::string& drive, const std::string& dir, const std::string& nodes,
                const std::string& selection) {
        answer("What is your drive your nodes are stored on ?", drive);
        answer("What is your nodes directory EX. PCB ?", dir);
        answer("How many nodes do you have ?", nodes);
        answer("[ A / I ] ?", selection);
    }
    // Waits for the key prompt that ends the setup and presses a key.
    void load_updater() {
        ASSERT_TRUE(session->wait_for_text("Press Any Key To Load Tidewarden")) << session->screen_text();
        session->type(" ");
    }
    std::string line(const std::string& node, int number) const {
        return line_of(folder.read(node + "/pcboard.dat"), number);
    }
};

TEST(Tidesetp, OneCompleteAllNodesUse) {
    Road road;
    PtySession& s = *road.session;
    road.set_up("c", "pcb", "3", "A");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden"));
    EXPECT_EQ(s.color(21, 6), 7);
    EXPECT_EQ(s.color(11, 6), 4);
    EXPECT_EQ(s.character(1, 4), U'┌');
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Loading"));
    EXPECT_EQ(s.color(1, 2), 6);

    ASSERT_TRUE(s.wait_for_text("Tidewarden Version 1.0 for Pcboard 14.5", 10));
    std::string screen;
    ASSERT_TRUE(answer_in_turn(s, kActiveEventQuestions, {"Y", "03:15", "y", "10", "y", "20", "n"}, screen)) << screen;
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", 10));
    EXPECT_EQ(s.row_text(1), " Node:  1 Modified");
    EXPECT_EQ(s.row_text(3), " Node:  3 Modified");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.row_text(4), " Finished Running Tidewarden") << "the screen stays as the updater left it";

    for (const char* node : {"PCB", "PCB2", "PCB3"}) {
        EXPECT_EQ(event_lines(road.folder.read(std::string(node) + "/pcboard.dat")),
                  (EventLines{"-1", "03:15", "10", "-1", "0", "20"}))
            << node;
    }
    EXPECT_EQ(road.folder.read("dir.dat"), "pcb\r\n");
    EXPECT_EQ(road.folder.read("total.dat"), "YES\r\n");
    EXPECT_FALSE(road.folder.exists("drive.dat"));
    EXPECT_FALSE(road.folder.exists("nodes.dat"));
}

TEST(Tidesetp, OneCompleteIndividualNodesUse) {
    Road road;
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "3", "i");
    ASSERT_TRUE(s.wait_for_text("Enter Node Number To Set ?"));
    EXPECT_EQ(s.row_text(1), " [ 1 ]");
    EXPECT_EQ(s.row_text(3), " [ 3 ]");
    EXPECT_EQ(s.row_text(4), "");
    EXPECT_EQ(s.color(22, 6), 3);
    s.type("3\r");
    road.answer("Would you like to set more ?", "y");
    // The prompts are written again over their earlier answers: the cursor tells which one waits.
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_row() == 22; }));
    s.type("1\r");
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_row() == 23; }));
    s.type("n\r");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden"));
    EXPECT_EQ(road.folder.read("numbers.dat"), "3\r\n1\r\n");
    s.type("x");
    road.answer("Is a Timed Event Active (Y/N) ?", "n");
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", 10));
    EXPECT_EQ(s.row_text(13), " Node: 3 Modified");
    EXPECT_EQ(s.row_text(14), " Node: 1 Modified");
    EXPECT_EQ(s.wait_exit(), 0);

    EXPECT_EQ(road.line("PCB3", 112), "0");
    EXPECT_EQ(road.line("PCB", 112), "0");
    EXPECT_EQ(road.folder.read("PCB2/pcboard.dat"), pcboard_dat());
    for (const char* gone : {"drive.dat", "nodes.dat", "numbers.dat"}) EXPECT_FALSE(road.folder.exists(gone)) << gone;
    EXPECT_EQ(road.folder.read("total.dat"), "NO\r\n");
}

// 10,000 bytes of everything a keyboard or a terminal can send but Enter and
// Ctrl-C: control keys, NUL, Ctrl-Z, escape sequences, broken UTF-8 and
// characters that code page 437 lacks. Then enough Backspaces to empty the entry.
std::string keyboard_noise(unsigned seed) {
    std::mt19937 random(seed);
    std::string noise;
    while (noise.size() < 10000) {
        switch (random() % 50) {
            case 0: noise += "\x1b[A"; break;
            case 1: noise += "\x1b[15~"; break;
            case 2: noise += "\xe2\x82\xac"; break;  // the euro sign
            case 3: noise += "\xe6\x97\xa5"; break;  // a CJK character
            case 4: noise += "\xc3\xa9"; break;      // é, which code page 437 has
            default: {
                char byte = static_cast<char>(random() & 0xFF);
                if (byte != '\r' && byte != '\n' && byte != 3) noise += byte;
            }
        }
    }
    return noise + std::string(300, '\x7f');
}

TEST(Tidesetp, NoiseTypedAtEveryPromptOfBothProgramsLeavesOnlyTheAnswer) {
    Road road;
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

TEST(Tidesetp, CtrlCAmidNoiseBreaksOffAndLeavesTheTerminalAsItWas) {
    Road road;
    PtySession& s = *road.session;
    ASSERT_TRUE(s.wait_for_text("What is your drive your nodes are stored on ?"));
    std::string noise = keyboard_noise(99);
    s.type(noise.substr(0, 5000) + "\x03");
    ASSERT_TRUE(s.wait_for_text("*Break*")) << s.screen_text();
    ASSERT_TRUE(s.wait_for_text("Hit any key to return to system"));
    EXPECT_EQ(s.press_keys_until_exit(), 1);
    EXPECT_EQ(s.terminal_modes(), s.modes_at_start());
    EXPECT_FALSE(road.folder.exists("drive.dat"));
}

// In the terminal: Ctrl-C at the key wait ends tidesetp as *Break*, and no updater starts.
TEST(Tidesetp, CtrlCAtTheKeyWaitBreaksOffWithoutLoadingTheUpdater) {
    Road road;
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

TEST(Tidesetp, KeysTypedDuringTheAnimationReachTheUpdater) {
    Road road;
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "2", "a");
    road.load_updater();
    ASSERT_TRUE(s.wait_for_text("Loading"));
    s.type("n\r");  // the updater's first answer, typed before it has started
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", 10)) << s.screen_text();
    EXPECT_EQ(s.row_text(12), "            Is a Timed Event Active (Y/N) ? n");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(road.line("PCB2", 112), "0");
    EXPECT_EQ(road.folder.read("PCB3/pcboard.dat"), pcboard_dat());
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
    Road road({{"COMSPEC", recorder}});
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "2", "A");
    road.load_updater();
    ASSERT_TRUE(s.wait_for_text("interpreter ran", 10));
    EXPECT_EQ(s.wait_exit(), 0);
    // The updater beside tidesetp by its full path: the interpreter runs no tidewrdn of the current folder.
    EXPECT_EQ(interpreter.read("args"),
              "/C\n" + std::filesystem::path(TIDESETP).parent_path().string() + "/tidewrdn\n");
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
        std::filesystem::copy_file(TIDESETP, alone.path() + "/tidesetp");
        if (c.content) chmod(alone.write("tidewrdn", c.content).c_str(), static_cast<mode_t>(c.mode));
        Road road({{"PATH", alone.path()}}, alone.path() + "/tidesetp");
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
    Road road;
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
    Road road;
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
    Road road;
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

// The title box as a transcript shows it: the box in UTF-8 with `title` and the author in it.
std::vector<std::string> title_box_lines(const std::string& title, int title_column) {
    auto rule = [](const char* left, const char* right) {
        std::string line = std::string("   ") + left;
        for (int i = 0; i < 68; ++i) line += "─";
        return line + right;
    };
    auto inside = [](const std::string& text, int column) {
        std::string cells(68, ' ');
        cells.replace(static_cast<std::size_t>(column - 5), text.size(), text);
        return "   │" + cells + "│";
    };
    const std::string empty = inside("", 5);
    return {rule("┌", "┐"), inside(title, title_column), empty, inside(" Written By : Zentrevik ", 26),
            rule("├", "┤"), empty, empty, empty, rule("└", "┘")};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

TEST(Tidesetp, AScriptedUseWithBothEndsOnPipesWritesAPlainTranscriptLineByLine) {
    struct Use {
        std::string name;
        std::string keys;
        std::vector<std::string> setup_lines;  // between the title box and the loading animation
        std::vector<std::string> updater_lines;  // after the updater's title box
    };
    const std::string q = "            ";  // the updater's questions stand in column 13
    const Use uses[] = {
        {"all nodes",
         "C\rPCB\r3\rA\r Y\r04:00\rN\r05:30\rY\r5\rY\r10\rN\r",
         {"     What is your drive your nodes are stored on ? C", "     What is your nodes directory EX. PCB ? PCB",
          "     How many nodes do you have ? 3", "     Would you like to set All or Individual nodes [ A / I ] ? A",
          "     Press Any Key To Load Tidewarden"},
         {q + "Is a Timed Event Active (Y/N) ? Y", q + "Time to Begin Event (Military time) Ex. 06:00 ? 04:00",
          q + "Is this the time correct time 04:00                (Y/N) ? N",
          q + "Time to Begin Event (Military time) Ex. 06:00 ? 05:30",
          q + "Is this the time correct time 05:30                (Y/N) ? Y",
          q + "Minutes Prior to Suspend All Activity ? 5", q + "Disallow Uploads Prior to an Event ? Y",
          q + "Minutes Prior to Disallow Uploads ? 10", q + "Would You Like The Event To Be A Sliding One (Y/N)? N",
          " Node:  1 Modified", " Node:  2 Modified", " Node:  3 Modified", " Finished Running Tidewarden"}},
        {"chosen nodes",
         "C\rPCB\r3\rI\r3\ry\r1\rn\r N\r",
         {"     What is your drive your nodes are stored on ? C", "     What is your nodes directory EX. PCB ? PCB",
          "     How many nodes do you have ? 3", "     Would you like to set All or Individual nodes [ A / I ] ? I",
          " [ 1 ]", " [ 2 ]", " [ 3 ]", std::string(54, ' ') + " Number Of Available",
          std::string(57, ' ') + " Nodes To Set", "     Enter Node Number To Set ? 3",
          "     Would you like to set more ? y", "     Enter Node Number To Set ? 1",
          "     Would you like to set more ? n", " Press Any Key To Load Tidewarden"},
         {q + "Is a Timed Event Active (Y/N) ? N", " Node: 3 Modified", " Node: 1 Modified",
          " Finished Running Tidewarden"}},
    };
    // The nodes start from an active event, which both uses change.
    const EventLines before{"-1", "02:00", "3", "0", "-1", "7"};
    for (const Use& use : uses) {
        TempFolder folder;
        make_node_tree(folder, "PCB", 3);
        for (const char* node : {"PCB", "PCB2", "PCB3"})
            folder.write(std::string(node) + "/pcboard.dat", with_event_lines(pcboard_dat(), before));
        PipedOptions options;
        options.keys_on_pipe = true;
        PipedProgram run(TIDESETP, folder.path(), {{"TIDEWARDEN_DRIVE_C", folder.path()}}, use.keys, options);
        ASSERT_EQ(run.wait_exit(20), 0) << use.name << ":\n" << run.output();

        std::vector<std::string> expected =
            title_box_lines(" Configuration Module Version 1.0 for Tidewarden 1.0 ", 10);
        expected.insert(expected.end(), use.setup_lines.begin(), use.setup_lines.end());
        for (const char* frame : {" Loading.........", " Loading......", " Loading.........", " Loading...."})
            expected.push_back(frame);
        for (const std::string& line : title_box_lines(" Tidewarden Version 1.0 for Pcboard 14.5 ", 17))
            expected.push_back(line);
        expected.insert(expected.end(), use.updater_lines.begin(), use.updater_lines.end());
        // The log says which run it is; the updater, which goes on on the same screen, adds no line of its own.
        std::vector<std::string> lines = lines_of(run.output());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(tidesetp \(Tidewarden\) 1\.0, run )"
                                                               R"(20\d\d-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")))
            << lines.front();
        lines.erase(lines.begin());
        EXPECT_EQ(lines, expected) << use.name << ":\n" << run.output();
        EXPECT_EQ(run.output().find_first_of("\x1b\a\r"), std::string::npos) << use.name;

        const bool all = use.name == "all nodes";
        EventLines set = all ? EventLines{"-1", "05:30", "5", "-1", "0", "10"} : before;
        if (!all) set[0] = "0";  // switched off, the rest kept
        for (const char* node : {"PCB", "PCB3"})
            EXPECT_EQ(folder.read(std::string(node) + "/pcboard.dat"), with_event_lines(pcboard_dat(), set))
                << use.name << " " << node;
        EXPECT_EQ(event_lines(folder.read("PCB2/pcboard.dat")), all ? set : before) << use.name;
        EXPECT_EQ(folder.read("dir.dat"), "PCB\r\n");
        EXPECT_EQ(folder.read("total.dat"), all ? "YES\r\n" : "NO\r\n");
        for (const char* gone : {"drive.dat", "nodes.dat", "numbers.dat"})
            EXPECT_FALSE(folder.exists(gone)) << use.name << " " << gone;
    }
}

// The README's timed job, with node 4's folder missing: the job fails, and says
// why on standard error as well as in its log, so that cron's mail tells of it.
TEST(Tidesetp, TheReadmesTimedJobFailsWithTheMessageOnStandardErrorWhenAnUpdateFails) {
    TempFolder folder;
    make_node_tree(folder, "PCB", 3);
    PipedOptions options;
    options.keys_on_pipe = true;
    options.capture_errors = true;
    PipedProgram run(TIDESETP, folder.path(), {{"TIDEWARDEN_DRIVE_C", folder.path()}},
                     "C\rPCB\r4\rA\r Y\r04:00\rY\r5\rY\r10\rN\r", options);
    EXPECT_EQ(run.wait_exit(20), 1) << run.output();
    const std::string message = "Path not found - opening C:\\PCB4\\pcboard.dat; no node was changed";
    EXPECT_EQ(run.errors(), message + "\n");
    EXPECT_NE(run.output().find(message), std::string::npos) << run.output();
    EXPECT_EQ(folder.read("PCB3/pcboard.dat"), pcboard_dat()) << "a node changed";
    EXPECT_TRUE(folder.exists("nodes.dat")) << "the settings of a failed run stay";
}

}  // namespace
}  // namespace tw::test
