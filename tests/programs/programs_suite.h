// What an operator sees, types and gets from the built programs, however they
// start: one suite, typed by the start, instantiated once for each.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "tests/harness/keyboard_noise.h"
#include "tests/programs/road.h"
#include "updater/tests/event_questions.h"
#include "updater/tests/node_tree.h"

namespace tw::test {

// The names in each of the BBS's node folders.
inline std::map<std::string, std::set<std::string>> node_folder_entries(const TempFolder& bbs) {
    // A folder that is missing or empty gets no key at all: the iterator reports its error through
    // `error` and is at its end at once. Two results thus differ when a folder appears or goes, as
    // well as when a file does.
    std::map<std::string, std::set<std::string>> entries;
    for (const char* node : {"PCB", "PCB2", "PCB3"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(bbs.path() + "/" + node, error))
            entries[node].insert(entry.path().filename().string());
    }
    return entries;
}

// The screen's rows one after the other, as one line: a message that wraps is whole in it.
inline std::string screen_as_one_line(const PtySession& session) {
    // Rows come without their trailing blanks, so each is filled up to 80: a row of 30 characters
    // gets 50 spaces. Without them, a message that wraps at a space would lose it. The min keeps
    // the unsigned subtraction from wrapping round when a row takes more than 80 bytes, as UTF-8
    // text can.
    std::string line;
    for (int row = 1; row <= 25; ++row) {
        std::string text = session.row_text(row);
        line += text + std::string(80 - std::min<std::size_t>(text.size(), 80), ' ');
    }
    return line;
}

// The title box as a transcript shows it, with `title` and the author in it:
// drawn in UTF-8, or else in ASCII.
inline std::vector<std::string> title_box_lines(const std::string& title, int title_column, bool utf8) {
    const std::string side = utf8 ? "│" : "|";
    // The caller names the corners in their UTF-8 form whichever kind is drawn. In ASCII the two
    // side junctions become | and the other corners +, so the middle rule reads |---| and the
    // outer ones +---+.
    auto rule = [&](const char* left, const char* right) {
        std::string line = std::string("   ") + (utf8 ? left : left == std::string("├") ? "|" : "+");
        for (int i = 0; i < 68; ++i) line += utf8 ? "─" : "-";
        return line + (utf8 ? right : right == std::string("┤") ? "|" : "+");
    };
    // `column` is a screen column counted from 1. Three blanks and the side fill columns 1 to 4,
    // so the first inner cell is column 5, and a title at column 10 starts at cell 5. The text
    // must fit in the cells left, or the right side moves out.
    auto inside = [&](const std::string& text, int column) {
        std::string cells(68, ' ');
        cells.replace(static_cast<std::size_t>(column - 5), text.size(), text);
        return "   " + side + cells + side;
    };
    const std::string empty = inside("", 5);
    return {rule("┌", "┐"), inside(title, title_column), empty, inside(" Written By : Zentrevik ", 26),
            rule("├", "┤"), empty, empty, empty, rule("└", "┘")};
}

// The lines of `text`, each ended by `line_end`; a line that holds a line end of
// another kind keeps it, so that the comparison shows it.
inline std::vector<std::string> lines_ended_by(const std::string& text, std::string_view line_end) {
    // With "\n" as the line end, "a\r\nb\n" gives "a\r" and "b". With "\r\n" it gives "a" and
    // "b\n<no line end>", as the rest has no such end. A text that finishes with its line end adds
    // no empty last line, and an empty text gives no lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(line_end, start)) != std::string::npos; start = end + line_end.size())
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// Each test is compiled once for each start it is instantiated with, and the concept turns away a
// type that lacks a member the tests call. Whatever differs between starts has to be asked of
// Start, not written into a test.
template <ProgramStart Start>
class Programs : public ::testing::Test {
protected:
    static constexpr double kPatience = Start::kPatience;
    Start start;
};
// Declares the suite without naming a start. The tests follow, the registration at the end lists
// them, and a source file such as native_programs_test.cpp then supplies the type.
TYPED_TEST_SUITE_P(Programs);

TYPED_TEST_P(Programs, OneCompleteAllNodesUseFromTidesetpThroughTidewrdn) {
    // The fixture is a base class that depends on the type parameter, so its members are not found
    // by their bare names: the constant is fetched through TestFixture, and the start through
    // `this`.
    constexpr double kPatience = TestFixture::kPatience;
    Road road(this->start, "tidesetp");
    // The session is used unchecked because no change to the BBS is passed to this Road. The test
    // of failing node files passes one, and has to check.
    PtySession& s = *road.session;
    road.set_up("c", "pcb", "3", "A");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden", kPatience)) << s.screen_text();
    EXPECT_EQ(s.character(1, 4), U'┌');
    EXPECT_EQ(s.color(1, 4), 3);
    EXPECT_EQ(s.color(2, 11), 14);
    EXPECT_EQ(s.color(11, 6), 4);
    // Asked of the start rather than compared here, since what counts as the console's own grey is
    // the start's to say; the native one takes color 7.
    EXPECT_TRUE(this->start.is_console_grey(s.color(21, 6))) << s.color(21, 6);
    // Read while tidesetp still waits for a key: the file carries the number of nodes over to the
    // updater and is gone by the end of the run.
    EXPECT_EQ(road.folder.read("nodes.dat"), "3\r\n");
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("Loading", kPatience));
    EXPECT_EQ(s.color(1, 2), 6);
    ASSERT_TRUE(s.wait_for_text("Tidewarden Version 1.0 for Pcboard 14.5", kPatience)) << s.screen_text();
    std::string screen;
    ASSERT_TRUE(answer_in_turn(s, kActiveEventQuestions, {"Y", "03:15", "y", "10", "y", "20", "n"}, screen, kPatience))
        << screen;
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", kPatience)) << s.screen_text();
    EXPECT_EQ(s.row_text(1), " Node:  1 Modified");
    EXPECT_EQ(s.row_text(3), " Node:  3 Modified");
    EXPECT_EQ(s.color(1, 2), 4);
    // The files below are read after the program has ended, so that none is seen half written or
    // not yet deleted.
    EXPECT_EQ(s.wait_exit(kPatience), 0);
    EXPECT_EQ(s.row_text(4), " Finished Running Tidewarden") << "the screen stays as the updater left it";
    // The answers come back in the file's own order, with -1 for yes and 0 for no: active (-1),
    // the time 03:15, 10 minutes to suspend activity, uploads disallowed (-1), not sliding (0),
    // and the 20 minutes for uploads last. The "y" after the time just confirms it and is not
    // stored. Comparing whole files also shows that no other line changed.
    for (const char* node : {"PCB", "PCB2", "PCB3"})
        EXPECT_EQ(road.node(node), with_event_lines(pcboard_dat(), {"-1", "03:15", "10", "-1", "0", "20"})) << node;
    EXPECT_EQ(road.folder.read("dir.dat"), "pcb\r\n");
    EXPECT_EQ(road.folder.read("total.dat"), "YES\r\n");
    EXPECT_FALSE(road.folder.exists("drive.dat"));
    EXPECT_FALSE(road.folder.exists("nodes.dat"));
    // Looks for leftovers, such as a temporary or backup file, in the folders that hold the node
    // files.
    for (const auto& [node, names] : node_folder_entries(road.folder))
        EXPECT_EQ(names, std::set<std::string>{"pcboard.dat"}) << node << ": something left beside the node file";
    EXPECT_TRUE(this->start.console_given_back(s, "Finished Running Tidewarden")) << s.screen_text();
}

TYPED_TEST_P(Programs, OneCompleteChosenNodesUseWithKeysTypedDuringTheAnimation) {
    constexpr double kPatience = TestFixture::kPatience;
    Road road(this->start, "tidesetp");
    PtySession& s = *road.session;
    road.set_up("C", "PCB", "3", "i");
    ASSERT_TRUE(s.wait_for_text("Enter Node Number To Set ?", kPatience)) << s.screen_text();
    // One row for each of the three nodes given in the set-up, and an empty fourth row to show
    // that the list stops there.
    EXPECT_EQ(s.row_text(1), " [ 1 ]");
    EXPECT_EQ(s.row_text(3), " [ 3 ]");
    EXPECT_EQ(s.row_text(4), "");
    EXPECT_EQ(s.color(22, 6), 3);
    s.type("3\r");
    road.answer("Would you like to set more ?", "y");
    // The prompts are written again over their earlier answers: the cursor tells which one waits.
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_row() == 22; }, kPatience));
    s.type("1\r");
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_row() == 23; }, kPatience));
    s.type("n\r");
    ASSERT_TRUE(s.wait_for_text("Press Any Key To Load Tidewarden", kPatience));
    // The numbers stand in the order they were typed, not sorted. The updater goes through them in
    // that order too, which is why node 3 is reported above node 1 further down.
    EXPECT_EQ(road.folder.read("numbers.dat"), "3\r\n1\r\n");
    s.type("x");
    ASSERT_TRUE(s.wait_for_text("Loading", kPatience));
    s.type("n\r");  // the updater's first answer, typed before it has started
    ASSERT_TRUE(s.wait_for_text("Finished Running Tidewarden", kPatience)) << s.screen_text();
    // The answer typed during the animation must turn up behind its question, which shows that it
    // was neither lost nor taken by tidesetp.
    EXPECT_EQ(s.row_text(12), "            Is a Timed Event Active (Y/N) ? n");
    EXPECT_EQ(s.row_text(13), " Node: 3 Modified");
    EXPECT_EQ(s.row_text(14), " Node: 1 Modified");
    EXPECT_EQ(s.wait_exit(kPatience), 0);
    EXPECT_EQ(line_of(road.node("PCB3"), 112), "0");
    EXPECT_EQ(line_of(road.node("PCB"), 112), "0");
    EXPECT_EQ(road.node("PCB2"), pcboard_dat());
    for (const char* gone : {"drive.dat", "nodes.dat", "numbers.dat"}) EXPECT_FALSE(road.folder.exists(gone)) << gone;
    EXPECT_EQ(road.folder.read("total.dat"), "NO\r\n");
    EXPECT_TRUE(this->start.console_given_back(s, "Finished Running Tidewarden")) << s.screen_text();
}

// Every node starts from an active event, which the run's answer would switch off:
// whatever fails, before the first node file changes, leaves every node as it was.
TYPED_TEST_P(Programs, AFailingNodeFileGivesItsDosMessageChangesNoNodeAndGivesTheConsoleBack) {
    using Start = TypeParam;
    constexpr double kPatience = TestFixture::kPatience;
    // One way for a run to fail. break_bbs may change the folder, the options the program is
    // started with, or both; an empty result means that this start cannot bring the failure about,
    // and the case is skipped.
    struct Case {
        const char* name;
        // Breaks the BBS; nothing where the start cannot break it so. A full disk is
        // met only once node 1's file is written, after the checks of every node.
        std::function<std::optional<InTheWay>(const Start&, const TempFolder&, PtyOptions&)> break_bbs;
        std::string message;  // the whole message, as the screen shows it
    };
    const Case cases[] = {
        {"a missing node folder",
         [](const Start&, const TempFolder& bbs, PtyOptions&) {
             // Takes away the last node, not the first: a program that wrote each node as it came
             // to it would have changed nodes 1 and 2 before it met the error.
             std::filesystem::remove_all(bbs.path() + "/PCB3");
             return nothing_in_the_way();
         },
         "Path not found - opening C:\\PCB3\\pcboard.dat; no node was changed"},
        {"a read-only node file",
         [](const Start&, const TempFolder& bbs, PtyOptions&) {
             chmod((bbs.path() + "/PCB3/pcboard.dat").c_str(), 0444);
             return nothing_in_the_way();
         },
         "Path/File access error - opening C:\\PCB3\\pcboard.dat (it is read-only); no node was changed"},
        {"a folder in the node file's place",
         [](const Start&, const TempFolder& bbs, PtyOptions&) {
             // The file has to go first, as a folder cannot be made under a name that a file still
             // has.
             std::filesystem::remove(bbs.path() + "/PCB3/pcboard.dat");
             bbs.make_folder("PCB3/pcboard.dat");
             return nothing_in_the_way();
         },
         "Path/File access error - opening C:\\PCB3\\pcboard.dat (it is a folder); no node was changed"},
        {"a node file another program holds, sharing nothing",
         [](const Start& start, const TempFolder& bbs, PtyOptions&) {
             return start.hold_sharing_nothing(bbs, "PCB3/pcboard.dat");
         },
         "Permission denied - opening C:\\PCB3\\pcboard.dat; no node was changed"},
        {"a full disk",
         [](const Start& start, const TempFolder& bbs, PtyOptions& options) {
             // The message expected here does not add that no node was changed, since the failure
             // comes in the middle of writing and not in the checks before it. That the nodes are
             // intact is checked from the files below.
             return start.fill_node_1_disk(bbs, options);
         },
         "Disk full - writing C:\\PCB\\pcboard.dat"},
    };
    // Differs from what the run's "n" would leave, since its first line would turn from "-1" to
    // "0". A node that was changed by mistake therefore shows.
    const EventLines active{"-1", "02:00", "3", "0", "-1", "7"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function prepares the BBS before the program starts. The node files are written
        // first and the damage is done after that: the other way round, the writes would meet the
        // missing folder or the read-only file themselves.
        Road road(this->start, "tidewrdn", Started::kAsAnOperatorDoes, [&](const TempFolder& bbs, PtyOptions& options) {
            for (const char* node : {"PCB", "PCB2", "PCB3"})
                bbs.write(std::string(node) + "/pcboard.dat", with_event_lines(pcboard_dat(), active));
            return c.break_bbs(this->start, bbs, options);
        });
        // No session means that break_bbs gave nothing, as the native start does for a file held
        // without sharing. The case is passed over with a note, and the remaining ones still run.
        if (!road.session) {
            std::printf("skipped %s: not with this start on this machine\n", c.name);
            continue;
        }
        PtySession& s = *road.session;
        // Taken after the damage and before the first answer, so that the comparison at the end
        // shows what the run did and not what the case did.
        const auto entries = node_folder_entries(road.folder);
        road.answer("Is a Timed Event Active (Y/N) ?", "n");
        ASSERT_TRUE(s.wait_for_text("Hit any key to return to system", kPatience)) << s.screen_text();
        // The longer messages do not fit in one row of 80, so the search goes over the joined
        // rows.
        EXPECT_NE(screen_as_one_line(s).find(c.message), std::string::npos) << s.screen_text();
        EXPECT_EQ(s.press_keys_until_exit(kPatience), 1);
        EXPECT_TRUE(this->start.console_given_back(s, "Hit any key to return to system")) << s.screen_text();
        for (const char* node : {"PCB", "PCB2", "PCB3"}) {
            // Where the case removed PCB3's file or put a folder in its place, there is nothing to
            // read. The nodes that still have a file must hold the event they started with.
            if (std::filesystem::is_regular_file(road.folder.path() + "/" + node + "/pcboard.dat")) {
                EXPECT_EQ(event_lines(road.node(node)), active) << node;
            }
        }
        EXPECT_EQ(node_folder_entries(road.folder), entries) << "a file left, or gone, beside a node file";
        // A failed run keeps all four files, whereas a finished one deletes drive.dat and
        // nodes.dat.
        for (const char* kept : {"drive.dat", "dir.dat", "nodes.dat", "total.dat"})
            EXPECT_TRUE(road.folder.exists(kept)) << kept;
    }
}

TYPED_TEST_P(Programs, AScriptedUseWithBothEndsOnPipesWritesAPlainTranscriptLineByLine) {
    // One whole run: the keys for both programs in a single string, and the lines each program
    // should write, kept apart because the loading animation and the second title box come between
    // them.
    struct Use {
        std::string name;
        std::string keys;
        std::vector<std::string> setup_lines;    // between the title box and the loading animation
        std::vector<std::string> updater_lines;  // after the updater's title box
    };
    const std::string q = "            ";  // the updater's questions stand in column 13
    // In the first use, four entries answer tidesetp, the space loads the updater, and the rest is
    // the updater's. All of it is on the pipe from the start, so the keys after the space must
    // still reach the second program. Answering N to 04:00 makes it ask for the time again, and
    // 05:30 is the one that ends up in the files. The second use mixes upper and lower case, and
    // the transcript shows each answer as it was typed.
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
        SCOPED_TRACE(use.name);
        TempFolder folder;
        // Made anew for each use, so that the second does not start from node files or settings
        // that the first one changed.
        make_node_tree(folder, "PCB", 3);
        for (const char* node : {"PCB", "PCB2", "PCB3"})
            folder.write(std::string(node) + "/pcboard.dat", with_event_lines(pcboard_dat(), before));
        PipedOptions options;
        options.keys_on_pipe = true;
        std::unique_ptr<PipedProgram> run = this->start.on_pipes("tidesetp", folder, use.keys, options);
        // Twice the usual patience, because this one wait covers both programs and the animation
        // between them.
        ASSERT_EQ(run->wait_exit(2 * TestFixture::kPatience), 0) << run->output();

        // Put together in the order the run writes it: the first title box, the set-up's lines,
        // the animation, the updater's box and its lines.
        std::vector<std::string> expected =
            title_box_lines(" Configuration Module Version 1.0 for Tidewarden 1.0 ", 10, TypeParam::kTranscriptInUtf8);
        expected.insert(expected.end(), use.setup_lines.begin(), use.setup_lines.end());
        // On a pipe nothing can be drawn over, so each frame of the animation stays as a line of
        // its own.
        for (const char* frame : {" Loading.........", " Loading......", " Loading.........", " Loading...."})
            expected.push_back(frame);
        for (const std::string& line :
             title_box_lines(" Tidewarden Version 1.0 for Pcboard 14.5 ", 17, TypeParam::kTranscriptInUtf8))
            expected.push_back(line);
        expected.insert(expected.end(), use.updater_lines.begin(), use.updater_lines.end());
        // The log says which run it is; the updater, which goes on on the same screen, adds no line of its own.
        std::vector<std::string> lines = lines_ended_by(run->output(), TypeParam::kLineEnd);
        // Must stop the test here when there is no output, since front() and erase() below need a
        // first line.
        ASSERT_FALSE(lines.empty());
        // The first line holds the time of the run, so it is matched by its form. It is then taken
        // off, and the others can be compared exactly.
        EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(tidesetp \(Tidewarden\) 1\.0, run )"
                                                               R"(20\d\d-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")))
            << lines.front();
        lines.erase(lines.begin());
        // A line end of another kind stays in its line, and fails the comparison.
        EXPECT_EQ(lines, expected) << run->output();
        // Neither an escape nor a bell character may be in the output: no cursor movement, colour
        // or beep belongs in a transcript.
        EXPECT_EQ(run->output().find_first_of("\x1b\a"), std::string::npos);

        // The use's name decides which results are expected, so renaming "all nodes" there means
        // changing it here as well.
        const bool all = use.name == "all nodes";
        // The six values follow the order of the node file: the 10 minutes for uploads are typed
        // before the sliding question but stand last, after its 0.
        EventLines set = all ? EventLines{"-1", "05:30", "5", "-1", "0", "10"} : before;
        if (!all) set[0] = "0";  // switched off, the rest kept
        for (const char* node : {"PCB", "PCB3"})
            EXPECT_EQ(folder.read(std::string(node) + "/pcboard.dat"), with_event_lines(pcboard_dat(), set)) << node;
        // Node 2 is the one that tells the uses apart: the first sets it like the others, and the
        // second, which chose 3 and 1, leaves its event alone.
        EXPECT_EQ(event_lines(folder.read("PCB2/pcboard.dat")), all ? set : before);
        // The folder name is stored in the case it was typed in; the all-nodes test in a terminal
        // types it in small letters and finds it so.
        EXPECT_EQ(folder.read("dir.dat"), "PCB\r\n");
        EXPECT_EQ(folder.read("total.dat"), all ? "YES\r\n" : "NO\r\n");
        for (const char* gone : {"drive.dat", "nodes.dat", "numbers.dat"}) EXPECT_FALSE(folder.exists(gone)) << gone;
    }
}

// Started alone: an interpreter may take Ctrl-C for itself (wine's cmd.exe
// ends on it), where the program reads it as a key. Noise comes first where the
// program gets the bytes as typed.
TYPED_TEST_P(Programs, CtrlCInAnEntryBreaksOffAndGivesTheTerminalModesBack) {
    constexpr double kPatience = TestFixture::kPatience;
    Road road(this->start, "tidesetp", Started::kAlone);
    PtySession& s = *road.session;
    ASSERT_TRUE(s.wait_for_text("What is your drive your nodes are stored on ?", kPatience)) << s.screen_text();
    // Either way something is already typed when Ctrl-C arrives, so the break comes in the middle
    // of an entry. The parentheses matter: without them, the noise would be sent with no Ctrl-C
    // after it.
    s.type((TypeParam::kBytesReachTheProgram ? keyboard_noise(99).substr(0, 5000) : "C") + "\x03");
    ASSERT_TRUE(s.wait_for_text("*Break*", kPatience)) << s.screen_text();
    ASSERT_TRUE(s.wait_for_text("Hit any key to return to system", kPatience));
    // A break ends with exit code 1, like a failure, and not with the 0 of a finished run.
    EXPECT_EQ(s.press_keys_until_exit(kPatience), 1);
    EXPECT_EQ(s.terminal_modes(), s.modes_at_start());
    // The break came in the first entry, so the drive must not have been saved.
    EXPECT_FALSE(road.folder.exists("drive.dat"));
}

// Each test above has to be listed here by its exact name. GoogleTest checks the list against the
// tests defined, so a new or renamed test must be entered here too.
REGISTER_TYPED_TEST_SUITE_P(Programs, OneCompleteAllNodesUseFromTidesetpThroughTidewrdn,
                            OneCompleteChosenNodesUseWithKeysTypedDuringTheAnimation,
                            AFailingNodeFileGivesItsDosMessageChangesNoNodeAndGivesTheConsoleBack,
                            AScriptedUseWithBothEndsOnPipesWritesAPlainTranscriptLineByLine,
                            CtrlCInAnEntryBreaksOffAndGivesTheTerminalModesBack);

}  // namespace tw::test
