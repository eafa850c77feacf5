// tidesetp's dialogue, node picker and launch, in-process on real settings files.
#include <gtest/gtest.h>

#include "console/tests/console_rig.h"
#include "setup/node_picker.h"
#include "setup/setup_dialogue.h"

namespace tw::test {
namespace {

// Drives run_setup from typed keys and keeps at most one copy of the screen, so a test can check
// what stood there before later output cleared it.
struct SetupRig : ConsoleRig {
    int run_setup() { return run(tw::run_setup); }
    // The screen as it stood when the byte `key` was taken from the keyboard.
    void snapshot_at(int key) {
        // Only the first matching byte takes the picture, so the same key later in the script
        // cannot overwrite it. This fills the host's on_read hook: a test that assigns its own
        // on_read afterwards replaces it. The hook holds `this`, so the rig must stay where it is
        // until the run ends.
        host.on_read = [this, key](int byte) {
            if (byte == key && !snapshot) snapshot = console.screen();
        };
    }
    // Call it only once the chosen key has been read, since the optional is dereferenced without a
    // check.
    std::string snapshot_text(int row, int column, int length) const { return snapshot->text(row, column, length); }
    std::optional<ScreenModel> snapshot;
};

// Compares just as many cells as `text` has characters. Spaces at its ends are therefore part of
// the check, and whatever follows on the row is not.
void expect_text(const ScreenModel& screen, int row, int column, const std::string& text) {
    EXPECT_EQ(screen.text(row, column, static_cast<int>(text.size())), text) << "row " << row << ", column " << column;
}

TEST(SetupDialogue, AsksFourQuestionsWritesEachAnswerAndLoadsTheUpdaterForAllNodes) {
    SetupRig rig;
    rig.host.type("C\rPCB\r4\rA\r");
    // The second argument is a delay in seconds on the host's clock. The key arrives a second
    // after the answers, so the program has to wait for it, and the snapshot shows the finished
    // dialogue.
    rig.host.type("k", 1);
    rig.snapshot_at('k');
    ASSERT_EQ(rig.run_setup(), 0);

    ASSERT_TRUE(rig.snapshot);
    const ScreenModel& screen = *rig.snapshot;
    EXPECT_EQ(screen.text(1, 4, 70), "\xDA" + std::string(68, '\xC4') + "\xBF");
    EXPECT_EQ(screen.text(2, 10, 53), " Configuration Module Version 1.0 for Tidewarden 1.0 ");
    // The text starts with a space at column 10, so the colour is read from column 11, its first
    // visible character. The other colour checks are offset by one for the same reason.
    EXPECT_EQ(screen.cell(2, 11).color, 14);
    EXPECT_EQ(screen.text(4, 26, 24), " Written By : Zentrevik ");
    EXPECT_EQ(screen.cell(4, 27).color, 10);
    expect_text(screen, 11, 5, " What is your drive your nodes are stored on ? C ");
    expect_text(screen, 13, 5, " What is your nodes directory EX. PCB ? PCB ");
    expect_text(screen, 15, 5, " How many nodes do you have ? 4 ");
    expect_text(screen, 17, 5, " Would you like to set All or Individual nodes [ A / I ] ? A ");
    for (int row : {11, 13, 15, 17}) EXPECT_EQ(screen.cell(row, 6).color, 4) << row;
    // The typed A is the 60th character of the text that starts at column 5, hence 5 + 59 = 64.
    EXPECT_EQ(screen.cell(17, 64).color, 4) << "the typing too";
    EXPECT_EQ(screen.text(21, 5, 34), " Press Any Key To Load Tidewarden ");
    EXPECT_EQ(screen.cell(21, 6).color, 7);

    EXPECT_EQ(rig.folder.read("drive.dat"), "C\r\n");
    EXPECT_EQ(rig.folder.read("dir.dat"), "PCB\r\n");
    EXPECT_EQ(rig.folder.read("nodes.dat"), "4\r\n");
    EXPECT_EQ(rig.folder.read("total.dat"), "YES\r\n");
    EXPECT_FALSE(rig.folder.exists("numbers.dat"));
    EXPECT_EQ(rig.host.started(), std::vector<std::string>{"tidewrdn"});
    EXPECT_EQ(rig.host.unread(), 0) << "the key was taken";
}

// Ctrl-C at the key wait is no key to load the updater with: it breaks off.
TEST(SetupDialogue, CtrlCAtTheKeyWaitEndsWithoutStartingTheUpdater) {
    // Both ways to the key wait are covered: straight after A, and through the node picker after
    // I, node 2 and no more nodes.
    for (const char* answers : {"C\rPCB\r4\rA\r", "C\rPCB\r2\rI\r2\rn\r"}) {
        SetupRig rig;
        rig.host.type(answers);
        rig.host.type("\x03", 1);
        rig.host.type("k", 5);  // the key that ends the failure screen
        EXPECT_EQ(rig.run_setup(), 1) << answers;
        EXPECT_TRUE(rig.shows("*Break*")) << rig.screen_text();
        EXPECT_TRUE(rig.host.started().empty()) << "the updater was started";
        EXPECT_TRUE(rig.folder.exists("nodes.dat")) << "the settings files stay";
    }
}

TEST(SetupDialogue, EmptyAnswersAreWrittenAsEmptyLines) {
    SetupRig rig;
    // Three bare Returns answer drive, directory and count. The lower-case a must pass as A,
    // because another answer would restart the dialogue and use up the remaining keys.
    rig.host.type("\r\r\ra\rk");
    ASSERT_EQ(rig.run_setup(), 0);
    for (const char* name : {"drive.dat", "dir.dat", "nodes.dat"}) EXPECT_EQ(rig.folder.read(name), "\r\n") << name;
}

TEST(SetupDialogue, EveryOtherSelectionAnswerDeletesTheThreeFilesAndStartsAgain) {
    // "All", "Individual" and "ab" show that the whole answer is compared and not just its first
    // letter; the empty string is a bare Return.
    for (const char* other : {"All", "Individual", "y", "", "ab"}) {
        SetupRig rig;
        // Both files are planted so that the second pass can show the restart spared them.
        // total.dat is overwritten later by the final A, while numbers.dat keeps its 5 to the end.
        rig.folder.write("total.dat", "NO\r\n");
        rig.folder.write("numbers.dat", "5\r\n");
        rig.host.type(std::string("C\rPCB\r4\r") + other + "\rD\rNODE\r2\rA\rk");
        // The screen and the folder as the second pass finds them: the three answers' files gone, the others kept.
        std::vector<std::string> present;
        rig.host.on_read = [&](int byte) {
            // The first D read is the second pass's drive answer, as the first pass types no
            // capital D. NODE brings another D, and the snapshot check keeps that one from
            // recording the folder again.
            if (byte != 'D' || rig.snapshot) return;
            rig.snapshot = rig.console.screen();
            for (const char* name : {"drive.dat", "dir.dat", "nodes.dat", "total.dat", "numbers.dat"})
                if (rig.folder.exists(name)) present.push_back(name);
        };
        ASSERT_EQ(rig.run_setup(), 0) << other;
        EXPECT_EQ(present, (std::vector<std::string>{"total.dat", "numbers.dat"})) << other;
        // The dialogue began again on a cleared screen.
        expect_text(*rig.snapshot, 2, 10, " Configuration Module Version 1.0 for Tidewarden 1.0 ");
        // The hook sees the byte before it is echoed, so a blank cell stands where the D will
        // appear.
        expect_text(*rig.snapshot, 11, 5, " What is your drive your nodes are stored on ?  ");
        for (int row : {13, 15, 17}) expect_text(*rig.snapshot, row, 1, std::string(80, ' '));
        EXPECT_EQ(rig.folder.read("drive.dat"), "D\r\n") << other;
        EXPECT_EQ(rig.folder.read("dir.dat"), "NODE\r\n");
        EXPECT_EQ(rig.folder.read("nodes.dat"), "2\r\n");
        EXPECT_EQ(rig.folder.read("total.dat"), "YES\r\n");
        EXPECT_EQ(rig.folder.read("numbers.dat"), "5\r\n") << "the restart leaves numbers.dat alone";
    }
}

TEST(SetupDialogue, TheRestartDeletesNodesThenDriveThenDir) {
    SetupRig rig;
    // drive.dat vanishes before the restart deletes it: what was deleted before it is gone, what after it stays.
    rig.host.on_read = [&](int byte) {
        // The x is read before the Return that completes the answer, so drive.dat disappears after
        // it was written and before the restart begins deleting.
        if (byte == 'x') std::remove((rig.folder.path() + "/drive.dat").c_str());
    };
    rig.host.type("C\rPCB\r4\rx\r");
    ASSERT_EQ(rig.run_setup(), 1);
    EXPECT_TRUE(rig.shows("File not found - deleting drive.dat"));
    // nodes.dat gone and dir.dat still there place the failed deletion of drive.dat between the
    // two.
    EXPECT_FALSE(rig.folder.exists("nodes.dat"));
    EXPECT_TRUE(rig.folder.exists("dir.dat"));
}

TEST(SetupDialogue, AKeyAlreadyWaitingEndsTheKeyWaitAtOnce) {
    SetupRig rig;
    rig.host.type("C\rPCB\r4\rA\rk");
    ASSERT_EQ(rig.run_setup(), 0);
    EXPECT_EQ(rig.host.started().size(), 1u);
    EXPECT_EQ(rig.host.unread(), 0);
}

// The picker's screen for the node-count answer `count`, as it stood at the node prompt.
ScreenModel grid_for(const std::string& count) {
    SetupRig rig;
    rig.host.type("C\rPCB\r" + count + "\rI\r");
    rig.host.type("\x01", 1);  // taken at the node prompt: the snapshot's moment
    rig.snapshot_at(1);
    // Finishes the run once the picture is taken: a bare Return names no node, n declines more,
    // and k ends the key wait.
    rig.host.type("\rn\rk");
    EXPECT_EQ(rig.run_setup(), 0);
    EXPECT_EQ(rig.folder.read("total.dat"), "NO\r\n");
    return *rig.snapshot;
}

TEST(NodePicker, ShowsTheGridForTheNodeCount) {
    // A whole count from 0 to 100 shows that many entries. A count that equals none of those
    // numbers, such as 150, -3 or 2.5, leaves the grid full at 100, and abc counts as 0.
    struct Case {
        const char* count;
        int entries;
    } cases[] = {{"0", 0},     {"7", 7},     {"20", 20},  {"21", 21},   {"81", 81},
                 {"100", 100}, {"150", 100}, {"-3", 100}, {"2.5", 100}, {"abc", 0}};
    const int columns[] = {1, 10, 20, 30, 40};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("node count ") + c.count);
        ScreenModel screen = grid_for(c.count);
        EXPECT_EQ(screen.text(12, 55, 21), " Number Of Available ");
        EXPECT_EQ(screen.text(13, 58, 14), " Nodes To Set ");
        EXPECT_EQ(screen.cell(12, 56).color, 4);
        for (int k = 1; k <= 100; ++k) {
            // Entries run down 20 rows and then move to the next column: 21 gives row 20 % 20 + 1
            // = 1 and columns[1] = 10, and 100 gives row 20 at column 40.
            int row = (k - 1) % 20 + 1, column = columns[(k - 1) / 20];
            std::string entry = " [ " + std::to_string(k) + " ]";
            std::string shown = screen.text(row, column, static_cast<int>(entry.size()));
            if (k <= c.entries) {
                EXPECT_EQ(shown, entry) << "entry " << k;
                EXPECT_EQ(screen.cell(row, column + 1).color, 4);
            } else {
                // An entry beyond the count must be blank over its full width, so even a partly
                // drawn one fails.
                EXPECT_EQ(shown, std::string(entry.size(), ' ')) << "entry " << k;
            }
        }
        EXPECT_EQ(screen.text(22, 5, 28), " Enter Node Number To Set ? ");
        EXPECT_EQ(screen.cell(22, 6).color, 3);
    }
}

TEST(NodePicker, TheGridComparesTheCountAsASinglePrecisionNumber) {
    EXPECT_TRUE(grid_shows(7.0f, 7));
    EXPECT_FALSE(grid_shows(7.0f, 8));
    // No entry equals 7.5, so the grid does not stop early, yet 100 remains the last entry.
    EXPECT_TRUE(grid_shows(7.5f, 100));
    EXPECT_FALSE(grid_shows(7.5f, 101));
    EXPECT_TRUE(grid_shows(99.0f, 99));
    EXPECT_FALSE(grid_shows(99.0f, 100));
    // Floats near 20 lie about 0.0000019 apart, so 20.000001 rounds up to the next one above 20
    // and not to 20 itself.
    EXPECT_TRUE(grid_shows(static_cast<float>(20.000001), 100)) << "not a whole number once held as a float";
}

// numbers.dat after the picker has taken `typed`.
std::string numbers_after(const std::string& typed, const std::string& before = "") {
    SetupRig rig;
    if (!before.empty()) rig.folder.write("numbers.dat", before);
    // The lower-case i opens the picker. `typed` must end by declining more nodes, so that the k
    // after it reaches the key wait and is not taken as part of an answer.
    rig.host.type("C\rPCB\r20\ri\r" + typed + "k");
    EXPECT_EQ(rig.run_setup(), 0);
    return rig.folder.exists("numbers.dat") ? rig.folder.read("numbers.dat") : "<none>";
}

TEST(NodePicker, AppendsEachAcceptedAnswerAsTyped) {
    EXPECT_EQ(numbers_after("12\ry\r3\rn\r"), "12\r\n3\r\n");
    EXPECT_EQ(numbers_after("0\rn\r5\rn\r"), "5\r\n") << "0 asks for a node again, not whether there are more";
    // abc and 0.5 are turned away as 0 is and the node is asked again, while 1.5 is accepted and
    // written as typed.
    EXPECT_EQ(numbers_after("abc\r0.5\r1.5\rN\r"), "1.5\r\n");
    // The file receives the typed text and not the number read from it, so the leading zero and
    // the trailing letters survive.
    EXPECT_EQ(numbers_after("07\ry\r3abc\rn\r"), "07\r\n3abc\r\n");
    EXPECT_EQ(numbers_after("40000\r4\rn\r"), "4\r\n") << "a number past 16 bits is no node";
    // Only n or N ends the picker: "no", "Y" and a bare Return each lead to another node.
    EXPECT_EQ(numbers_after("1\rno\r2\rY\r3\r\r4\rn\r"), "1\r\n2\r\n3\r\n4\r\n");
    // Unlike 0, an empty node answer does go on to the question about more nodes, and it writes
    // nothing.
    EXPECT_EQ(numbers_after("\rn\r"), "<none>");
}

TEST(NodePicker, StartsANewSelectionOverWhatAnUnfinishedRunLeft) {
    EXPECT_EQ(numbers_after("5\rn\r", "9\r\n"), "5\r\n");
    // With no node chosen, the old file is emptied and not deleted, whereas a folder without the
    // file gets none.
    EXPECT_EQ(numbers_after("\rn\r", "9\r\n"), "");
}

TEST(NodePicker, EndsWithTheKeyWaitOnAClearedScreen) {
    SetupRig rig;
    rig.host.type("C\rPCB\r3\rI\r2\rn\r");
    rig.host.type("k", 1);
    rig.snapshot_at('k');
    ASSERT_EQ(rig.run_setup(), 0);
    // On this road the message stands at the top left in colour 3; after A it stands at row 21,
    // column 5, in colour 7.
    EXPECT_EQ(rig.snapshot_text(1, 1, 34), " Press Any Key To Load Tidewarden ");
    EXPECT_EQ(rig.snapshot->cell(1, 2).color, 3);
    // Row 22 held the node prompt, so its blanks show that the picker's screen was cleared.
    EXPECT_EQ(rig.snapshot_text(22, 1, 80), std::string(80, ' '));
}

TEST(Launch, ShowsFourFramesWithPausesThenStartsTheUpdater) {
    SetupRig rig;
    rig.host.type("C\rPCB\r3\rA\rk");
    std::vector<std::string> frames;
    rig.host.on_sleep = [&] {
        std::string row1 = rig.console.screen().text(1, 1, 20);
        // The hook may run several times within one pause, so a repeated row is recorded once.
        // Neighbouring frames differ, so none is lost by this.
        if (frames.empty() || frames.back() != row1) frames.push_back(row1);
    };
    double started_at = 0, key_taken_at = 0;
    rig.host.on_read = [&](int byte) {
        if (byte == 'k') key_taken_at = rig.host.now();
    };
    rig.host.on_start = [&](const std::string&) {
        started_at = rig.host.now();
        // No pause follows the fourth frame, so it is recorded here, when the updater starts.
        frames.push_back(rig.console.screen().text(1, 1, 20));
        EXPECT_EQ(rig.console.screen().cell(1, 2).color, 6);
        EXPECT_EQ(rig.row(2), "");
        return StartResult::finished;
    };
    ASSERT_EQ(rig.run_setup(), 0);
    std::vector<std::string> expected;
    for (std::string frame : {" Loading......... ", " Loading......    ", " Loading.........  ", " Loading....       "})
        expected.push_back(frame + std::string(20 - frame.size(), ' '));
    EXPECT_EQ(frames, expected);
    // Four frames have three pauses of one second between them.
    EXPECT_NEAR(started_at - key_taken_at, 3, 0.1);
}

// The updater's result is the whole use's: 0 when it finished, its own code
// when it failed, the shells' 127 when there was none to start, which is told.
TEST(Launch, TidesetpEndsWithTheUpdatersExitCode) {
    const std::pair<StartOutcome, int> cases[] = {{{StartResult::finished, 0}, 0},
                                                  {{StartResult::finished, 1}, 1},
                                                  {{StartResult::finished, 130}, 130},
                                                  {{StartResult::not_found}, 127}};
    for (const auto& [outcome, code] : cases) {
        SCOPED_TRACE(code);
        SetupRig rig;
        rig.host.type("C\rPCB\r3\rA\rk");
        rig.host.on_start = [&](const std::string&) { return outcome; };
        EXPECT_EQ(rig.run_setup(), code);
        // An updater that ran tells its own failures; one that is missing is told by tidesetp, for a script too.
        EXPECT_EQ(rig.host.reported(),
                  code == 127 ? std::vector<std::string>{"Bad command or file name"} : std::vector<std::string>{});
    }
}

TEST(Launch, AKeyDuringAPauseEndsItAndIsLeftForTheUpdater) {
    SetupRig rig;
    rig.host.type("C\rPCB\r3\rA\rk");
    // Half a second after k falls in the middle of the first pause.
    rig.host.type("y", 0.5);
    int unread_at_start = -1;
    double started_at = 0;
    rig.host.on_start = [&](const std::string&) {
        // Counted at the moment of the start, which is what the updater would find waiting.
        unread_at_start = rig.host.unread();
        started_at = rig.host.now();
        return StartResult::finished;
    };
    double before = rig.host.now();
    ASSERT_EQ(rig.run_setup(), 0);
    EXPECT_EQ(unread_at_start, 1);
    // Only the pause in which the key arrives is cut, to 0.5 seconds. The two later ones last
    // their full second although the key is still unread.
    EXPECT_NEAR(started_at - before, 0.5 + 1 + 1, 0.1);
}

}  // namespace
}  // namespace tw::test
