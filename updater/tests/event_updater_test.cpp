// tidewrdn's dialogue and node runs, in-process on real node folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>

#include "console/tests/console_rig.h"
#include "files/tests/faulty_file_system.h"
#include "updater/event_dialogue.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

// Seven answers, each ended by Enter: event active, time, time confirmed, suspend minutes, uploads
// disallowed, upload minutes, sliding. They lead to kActiveEvent.
const char* const kActiveAnswers = "y\r06:00\ry\r15\ry\r30\rn\r";

struct UpdaterRig : ConsoleRig {
    // The number of node folders is given apart from the count in `settings`, so a test can have
    // more folders than the run is told of, or fewer.
    explicit UpdaterRig(const Settings& settings = {}, int nodes = 3, std::unique_ptr<FileSystem> file_system = nullptr)
        : ConsoleRig(std::move(file_system)) {
        write_settings(folder, settings);
        make_node_tree(folder, settings.dir, nodes);
    }
    int run_updater() { return run(run_event_updater); }
    std::string node_file(const std::string& folder_name) const { return folder.read(folder_name + "/pcboard.dat"); }
    // Compares the whole file, so one changed byte anywhere counts as touched; a rewrite with the
    // same bytes does not show.
    bool untouched(const std::string& folder_name) const { return node_file(folder_name) == pcboard_dat(); }
};

// The six lines stand in file order, 112 to 117, not in the order of the questions: the sliding
// answer (n, so 0) comes before the upload minutes (30), though it is asked last. Yes is written
// as -1.
const EventLines kActiveEvent = {"-1", "06:00", "15", "-1", "0", "30"};

// Checks both ways: a name in `left` must exist and the other settings files must be gone. A name
// outside the five in the loop is not checked at all.
void expect_settings_left(const UpdaterRig& rig, std::vector<std::string> left) {
    for (const char* name : {"drive.dat", "dir.dat", "nodes.dat", "total.dat", "numbers.dat"}) {
        bool expected = std::find(left.begin(), left.end(), name) != left.end();
        EXPECT_EQ(rig.folder.exists(name), expected) << name;
    }
}

TEST(EventUpdater, DrawsTheTitleBoxAndAsksTheFirstQuestion) {
    UpdaterRig rig;
    rig.host.type("n\r");
    ASSERT_EQ(rig.run_updater(), 0);
    // A box row is 3 blanks, a corner, 68 of these line characters and a corner: 3 + 1 + 68 + 1 =
    // 73 columns. That puts the corners in columns 4 and 73, where their colours are read below.
    const std::string rule(68, '\xC4');
    EXPECT_EQ(rig.row(1), "   \xDA" + rule + "\xBF");
    EXPECT_EQ(rig.row(3), "   \xB3" + std::string(68, ' ') + "\xB3");
    EXPECT_EQ(rig.row(5), "   \xC3" + rule + "\xB4");
    EXPECT_EQ(rig.row(9), "   \xC0" + rule + "\xD9");
    EXPECT_EQ(rig.console.screen().text(2, 17, 41), " Tidewarden Version 1.0 for Pcboard 14.5 ");
    EXPECT_EQ(rig.console.screen().text(4, 26, 24), " Written By : Zentrevik ");
    EXPECT_EQ(rig.console.screen().text(6, 5, 68), std::string(68, ' '));
    EXPECT_EQ(rig.color(1, 4), 3);
    EXPECT_EQ(rig.color(9, 73), 3);
    EXPECT_EQ(rig.color(2, 18), 14);
    EXPECT_EQ(rig.color(4, 27), 10);
    EXPECT_EQ(rig.row(12), "            Is a Timed Event Active (Y/N) ? n");
    EXPECT_EQ(rig.color(12, 13), 4);
}

TEST(EventUpdater, AllNodesInactiveRunWritesBelowTheQuestionAndSetsOnlyTheActiveLine) {
    UpdaterRig rig;
    // Names a node that has no folder in this tree of three. The run must still succeed and leave
    // the file behind, since an all-nodes run neither follows nor deletes the list.
    rig.folder.write("numbers.dat", "7\r\n");
    rig.host.type("N\r");
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(rig.console.screen().text(13, 1, 20), " Node:  1 Modified  ");
    EXPECT_EQ(rig.row(14), " Node:  2 Modified");
    EXPECT_EQ(rig.row(15), " Node:  3 Modified");
    EXPECT_EQ(rig.row(16), " Finished Running Tidewarden");
    EXPECT_EQ(rig.color(13, 2), 4);
    for (const char* node : {"PCB", "PCB2", "PCB3"}) {
        std::string expected = pcboard_dat();
        expected.replace(expected.find("\r\n0\r\n04:00") + 2, 1, "0");
        EXPECT_EQ(rig.node_file(node), expected) << node;
    }
    expect_settings_left(rig, {"dir.dat", "total.dat", "numbers.dat"});
}

TEST(EventUpdater, AllNodesActiveRunClearsTheScreenAndSetsEveryEventLine) {
    // Four folders against a count of three, so a run that set each folder it found would be
    // caught at PCB4.
    UpdaterRig rig({}, 4);
    rig.host.type(kActiveAnswers);
    double start = rig.host.now();
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(rig.row(1), " Node:  1 Modified");
    EXPECT_EQ(rig.row(3), " Node:  3 Modified");
    EXPECT_EQ(rig.row(4), " Finished Running Tidewarden");
    // Row 5 held a line of the title box, so an empty row shows that the screen was cleared and
    // not just written over.
    EXPECT_EQ(rig.row(5), "");
    for (const char* node : {"PCB", "PCB2", "PCB3"}) EXPECT_EQ(event_lines(rig.node_file(node)), kActiveEvent) << node;
    EXPECT_TRUE(rig.untouched("PCB4")) << "only nodes 1 to the node count";
    expect_settings_left(rig, {"dir.dat", "total.dat"});
    EXPECT_GE(rig.host.now() - start, 2) << "the completion pause";
}

TEST(EventUpdater, DisallowUploadsIsEncodedOnlyForYesAndNo) {
    struct Case {
        const char* answer;
        const char* line;
    } cases[] = {{"y", "-1"}, {"Y", "-1"}, {"n", "0"}, {"N", "0"}, {"15", "15"}, {"", ""}, {"maybe", "maybe"}};
    for (const auto& c : cases) {
        UpdaterRig rig({}, 1);
        // The default settings count three nodes but this tree has one folder; without this line
        // the run would end at the missing PCB2.
        rig.folder.write("nodes.dat", "1\r\n");
        rig.host.type(std::string("y\r06:00\ry\r15\r") + c.answer + "\r30\rY\r");
        ASSERT_EQ(rig.run_updater(), 0);
        EXPECT_EQ(line_of(rig.node_file("PCB"), 115), c.line) << c.answer;
        EXPECT_EQ(line_of(rig.node_file("PCB"), 116), "-1");
    }
}

TEST(EventUpdater, AnOtherFirstAnswerReadsNodesDatAgainAndAsksAgain) {
    UpdaterRig rig;
    // Runs as the x is read, before its Enter, so the new count is on disk by the time the answer
    // is complete. A run that kept the first count of 3 would go on to set PCB3.
    rig.host.on_read = [&](int byte) {
        if (byte == 'x') rig.folder.write("nodes.dat", "2\r\n");
    };
    rig.host.type("x\rn\r");
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(rig.row(12), "            Is a Timed Event Active (Y/N) ? n");
    EXPECT_EQ(rig.row(14), " Node:  2 Modified");
    EXPECT_EQ(rig.row(15), " Finished Running Tidewarden");
    EXPECT_TRUE(rig.untouched("PCB3"));
}

TEST(EventUpdater, TheTimeIsAskedAgainUntilConfirmedWithY) {
    UpdaterRig rig;
    // The form of the time is not checked: 25:99 and bad both reach the confirmation. n, N and x
    // each lead back to the time question, where the missing input ends the run with exit 1.
    rig.host.type("y\r25:99\rn\r07:30\rN\rbad\rx\r");  // the input ends at the next time question
    ASSERT_EQ(rig.run_updater(), 1);
    // Each repeat writes over the last one without clearing.
    const std::string time_question = " Time to Begin Event (Military time) Ex. 06:00 ? ";
    EXPECT_EQ(rig.console.screen().text(14, 12, static_cast<int>(time_question.size())), time_question);
    // The bad30 is the last answer over the one before: bad covers the first three characters of
    // 07:30, and its 30 stays on the screen.
    EXPECT_EQ(rig.row(16), "            Is this the time correct time bad30                (Y/N) ? x");
    EXPECT_EQ(rig.color(16, 13), 14);
    EXPECT_EQ(rig.color(16, 63), 14);
    EXPECT_EQ(rig.color(14, 13), 4);

    UpdaterRig confirmed({}, 1);
    confirmed.folder.write("nodes.dat", "1\r\n");
    confirmed.host.type("y\r25:99\rn\r07:30\ry\r1\r2\r3\rn\r");
    ASSERT_EQ(confirmed.run_updater(), 0);
    EXPECT_EQ(line_of(confirmed.node_file("PCB"), 113), "07:30");
}

TEST(EventUpdater, AnOtherSlidingAnswerAsksTheWholeBlockAgainOverTheScrolledScreen) {
    UpdaterRig rig;
    rig.host.type("y\r06:00\ry\r15\ry\r30\ryes\r");  // the input ends at the repeated block
    ASSERT_EQ(rig.run_updater(), 1);
    // The line end after the answer on row 24 scrolled everything up one row.
    EXPECT_EQ(rig.console.screen().text(1, 17, 41), " Tidewarden Version 1.0 for Pcboard 14.5 ");
    // The old block moved up with the scroll, from row 18 to 17, while the new one is written at
    // its fixed rows again. So the suspend question stands twice: in row 17 with its old answer
    // 15, and in row 18 waiting for a new one.
    EXPECT_EQ(rig.row(17), "            Minutes Prior to Suspend All Activity ? 15");
    EXPECT_EQ(rig.row(23), "            Would You Like The Event To Be A Sliding One (Y/N)? yes");
    EXPECT_EQ(rig.console.screen().text(18, 12, 41), " Minutes Prior to Suspend All Activity ? ");
    EXPECT_TRUE(rig.shows("Input past end of file"));

    UpdaterRig repeated({}, 1);
    repeated.folder.write("nodes.dat", "1\r\n");
    repeated.host.type("y\r06:00\ry\r15\ry\r30\ryes\r16\rn\r31\ry\r");
    ASSERT_EQ(repeated.run_updater(), 0);
    // The second round replaces all four answers: 15, y, 30 and yes give way to 16, n, 31 and y.
    // The time is not asked again and stays 06:00.
    EXPECT_EQ(event_lines(repeated.node_file("PCB")), (EventLines{"-1", "06:00", "16", "0", "-1", "31"}));
}

TEST(EventUpdater, LowerCaseYesChoosesAllNodesButNumbersDatIsStillOpened) {
    Settings settings;
    settings.total = "yes";
    UpdaterRig missing(settings);
    missing.host.type("n\r");
    EXPECT_EQ(missing.run_updater(), 1);
    // The row holds the first 80 characters of the message, so the text breaks off after the first
    // letter of a word.
    EXPECT_EQ(missing.row(2), "File not found - opening numbers.dat (tidesetp writes it: run tidesetp in this f");

    // Lists only node 2, yet node 3 gets its progress line too: the file is opened, but its list
    // is not followed.
    settings.numbers = {"2"};
    UpdaterRig rig(settings);
    rig.host.type("n\r");
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(rig.row(15), " Node:  3 Modified");
    expect_settings_left(rig, {"dir.dat", "total.dat", "numbers.dat"});
}

TEST(EventUpdater, ChosenNodesRunSetsTheListedNodesInFileOrderWithAPauseEach) {
    // Each of these means chosen nodes: YES and yes are taken for all nodes, but the mixed Yes is
    // not, nor is an empty line.
    for (const char* total : {"NO", "Yes", ""}) {
        SCOPED_TRACE(std::string("total.dat holds ") + total);
        Settings settings;
        settings.total = total;
        // The 3 before the 1 shows that file order is kept, and 12 that a number of two digits is
        // taken whole. Node 1 has the folder without a number, PCB.
        settings.numbers = {"3", "1", "12"};
        UpdaterRig rig(settings, 12);
        rig.host.type("n\r");
        double start = rig.host.now();
        ASSERT_EQ(rig.run_updater(), 0);
        EXPECT_EQ(rig.console.screen().text(13, 1, 20), " Node: 3 Modified   ");
        EXPECT_EQ(rig.row(14), " Node: 1 Modified");
        EXPECT_EQ(rig.row(15), " Node: 12 Modified");
        EXPECT_EQ(rig.row(16), " Finished Running Tidewarden");
        for (const char* node : {"PCB3", "PCB", "PCB12"}) EXPECT_EQ(line_of(rig.node_file(node), 112), "0") << node;
        EXPECT_TRUE(rig.untouched("PCB2"));
        expect_settings_left(rig, {"dir.dat", "total.dat"});
        EXPECT_NEAR(rig.host.now() - start, 3 + 2, 0.1) << "three pauses of a second, then the completion pause";
    }
}

TEST(EventUpdater, ChosenNodesActiveRunUsesTheNumberTextAsRead) {
    Settings settings;
    settings.total = "NO";
    // The text is joined to the folder base as it stands: 01 means PCB01, not PCB, which the
    // number 1 would give. The tree has no such folder, so the test adds it.
    settings.numbers = {"01", "2"};
    UpdaterRig rig(settings, 2);
    rig.folder.write("PCB01/pcboard.dat", pcboard_dat());
    rig.host.type(kActiveAnswers);
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(rig.row(1), " Node: 01 Modified");
    EXPECT_EQ(rig.row(2), " Node: 2 Modified");
    EXPECT_EQ(event_lines(rig.node_file("PCB01")), kActiveEvent);
    EXPECT_EQ(event_lines(rig.node_file("PCB2")), kActiveEvent);
    EXPECT_TRUE(rig.untouched("PCB"));
    expect_settings_left(rig, {"dir.dat", "total.dat"});
}

// A disk that fails to make the new names durable: both runs end as any other
// failure ends them, with the message and every settings file still there.
TEST(EventUpdater, ARunWhoseNodeFilesCannotBeMadeDurableEndsWithItsMessageAndKeepsItsSettings) {
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "chosen nodes" : "all nodes");
        Settings settings;
        if (chosen) settings.numbers = {"2"};
        // The screen must show the DOS text of this error, a dash and the place given here.
        // Settings files are deleted after the nodes are done, so a failure at this point must
        // leave them for another run.
        UpdaterRig rig(
            settings, 3,
            std::make_unique<FaultyFileSystem>(DosError{DosCode::device_io_error, "writing the folder of C:\\PCB2"}));
        rig.host.type("n\r");
        EXPECT_EQ(rig.run_updater(), 1);
        EXPECT_TRUE(rig.shows("Device I/O error - writing the folder of C:\\PCB2")) << rig.screen_text();
        EXPECT_FALSE(rig.shows("Finished"));
        expect_settings_left(
            rig, chosen ? std::vector<std::string>{"drive.dat", "dir.dat", "nodes.dat", "total.dat", "numbers.dat"}
                        : std::vector<std::string>{"drive.dat", "dir.dat", "nodes.dat", "total.dat"});
    }
}

TEST(EventUpdater, ChosenNodesRunBuildsPathsFromTheDirectoryBase) {
    Settings settings;
    settings.dir = "NODE";
    settings.total = "NO";
    settings.numbers = {"3", "1"};
    UpdaterRig rig(settings, 3);
    rig.host.type("n\r");
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(line_of(rig.node_file("NODE3"), 112), "0");
    EXPECT_EQ(line_of(rig.node_file("NODE"), 112), "0");
    EXPECT_TRUE(rig.untouched("NODE2"));
}

TEST(EventUpdater, ChosenNodesFlowAsksAgainAfterAnOtherFirstAnswerAndKeepsTheSelection) {
    Settings settings;
    settings.total = "NO";
    settings.numbers = {"2"};
    UpdaterRig rig(settings);
    // The x repeats the question but must not lose the list taken from numbers.dat: after the n,
    // node 2 is still set.
    rig.host.type("x\rn\r");
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(rig.row(12), "            Is a Timed Event Active (Y/N) ? n");
    EXPECT_EQ(line_of(rig.node_file("PCB2"), 112), "0");
    expect_settings_left(rig, {"dir.dat", "total.dat"});
}

TEST(EventUpdater, AKeyDuringANodePauseEndsThatPauseOnly) {
    Settings settings;
    settings.total = "NO";
    settings.numbers = {"1", "2", "3"};
    UpdaterRig rig(settings);
    rig.host.type("n\r");
    // Comes a quarter of a second into the first pause. The total is 0.25 for the cut pause, 1 and
    // 1 for the other two and 2 for the completion pause: 4.25 seconds in place of 5.
    rig.host.type("k", 0.25);
    double start = rig.host.now();
    ASSERT_EQ(rig.run_updater(), 0) << rig.screen_text();
    EXPECT_NEAR(rig.host.now() - start, 0.25 + 1 + 1 + 2, 0.1);
    // Read to tell it from a Ctrl-C, and kept: no entry takes it, no other pause ends early.
    EXPECT_EQ(rig.host.unread(), 0);
}

TEST(EventUpdater, AnEmptySelectionFinishesAtOnce) {
    Settings settings;
    settings.total = "NO";
    UpdaterRig rig(settings);
    // Written by hand, as an empty `numbers` leaves no file and the run would end with "File not
    // found". A file without lines is a valid selection of no nodes.
    rig.folder.write("numbers.dat", "");
    rig.host.type("n\r");
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_EQ(rig.row(13), " Finished Running Tidewarden");
    for (const char* node : {"PCB", "PCB2", "PCB3"}) EXPECT_TRUE(rig.untouched(node));
}

// Every kind of node count, from nothing to past the last node: 1 to 99 sets
// those nodes; no number at all counts as none; a count that names no node
// folder is refused before any node file changes, every settings file kept.
TEST(EventUpdater, EveryNodeCountFromNoneToPastTheLastNode) {
    struct Case {
        const char* what;
        std::string nodes_dat;
        int folders;  // node folders in the tree
        int exit_code;
        std::string shown;
        bool changed;  // every node of the tree set
    };
    std::mt19937 random(4);
    std::string garbage(4096, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random() & 0xFF);
    const std::string finished = " Finished Running Tidewarden";
    // The string of NUL bytes needs its length of 5, since a literal taken as a C string would end
    // at the first NUL. For 99 nodes the last progress line and the closing line are looked for
    // together, as the earlier ones scroll away.
    const Case cases[] = {
        {"none", "0\r\n", 1, 0, finished, false},
        {"the last node", "99\r\n", 99, 0, " Node:  99 Modified\n" + finished, true},
        {"one past the last node", "100\r\n", 99, 1,
         "No node folder for node 100 - Tidewarden sets nodes 1 to 99; no node was changed\n", false},
        {"a negative count", "-3\r\n", 3, 1,
         "Node count out of range - nodes.dat holds -3; Tidewarden sets nodes 1 to 99", false},
        {"random bytes", garbage, 3, 0, finished, false},
        {"NUL bytes", std::string("\0\0\0\r\n", 5), 3, 0, finished, false},
        {"a megabyte of blanks", std::string(1 << 20, ' '), 3, 0, finished, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterRig rig({}, c.folders);
        rig.folder.write("nodes.dat", c.nodes_dat);
        rig.host.type("n\r");
        ASSERT_EQ(rig.run_updater(), c.exit_code) << rig.screen_text();
        EXPECT_TRUE(rig.shows(c.shown)) << rig.screen_text();
        if (c.exit_code != 0) {
            EXPECT_FALSE(rig.shows("Modified"));
            expect_settings_left(rig, {"drive.dat", "dir.dat", "nodes.dat", "total.dat"});
        }
        for (int node = 1; node <= c.folders; ++node) {
            const std::string content = rig.node_file(node_folder(node));
            if (c.changed)
                EXPECT_EQ(line_of(content, 112), "0") << node;
            else
                EXPECT_EQ(content, pcboard_dat()) << node;
        }
    }
}

// The ordinary mistakes of a 12-node board: each is found before the first node
// file changes, and the run ends naming the node, with no node changed.
TEST(EventUpdater, AMistakeThatCanBeKnownFirstChangesNoNode) {
    struct Case {
        const char* what;
        std::string nodes;                 // nodes.dat, for an all-nodes run
        std::vector<std::string> numbers;  // numbers.dat, for a chosen-nodes run, when not empty
        std::function<void(TempFolder&)> arrange;
        const char* shown;
    };
    // In each case good nodes come before the bad one. With 3, 13 and 4, a run that checked each
    // node just before setting it would have changed PCB3 by the time it met 13.
    const Case cases[] = {
        {"a node folder missing in the middle",
         "12",
         {},
         [](TempFolder& folder) { std::filesystem::remove_all(folder.path() + "/PCB7"); },
         "Path not found - opening C:\\PCB7\\pcboard.dat; no node was changed"},
        {"a node count one too high",
         "13",
         {},
         [](TempFolder&) {},
         "Path not found - opening C:\\PCB13\\pcboard.dat; no node was changed"},
        {"a chosen node outside the board",
         "12",
         {"3", "13", "4"},
         [](TempFolder&) {},
         "Path not found - opening C:\\PCB13\\pcboard.dat; no node was changed"},
        {"a read-only node file in the middle",
         "12",
         {},
         [](TempFolder& folder) { chmod((folder.path() + "/PCB6/pcboard.dat").c_str(), 0444); },
         "Path/File access error - opening C:\\PCB6\\pcboard.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings;
        settings.nodes = c.nodes;
        if (!c.numbers.empty()) {
            settings.total = "NO";
            settings.numbers = c.numbers;
        }
        UpdaterRig rig(settings, 12);
        c.arrange(rig.folder);
        rig.host.type(kActiveAnswers);
        EXPECT_EQ(rig.run_updater(), 1);
        // A long message goes on in the next row: compared without blanks and line ends.
        auto unwrapped = [](std::string text) {
            std::erase_if(text, [](char ch) { return ch == '\n' || ch == ' '; });
            return text;
        };
        const std::string screen = unwrapped(rig.screen_text());
        EXPECT_NE(screen.find(unwrapped(c.shown)), std::string::npos) << rig.screen_text();
        // Checked apart from `shown`, since the read-only case leaves this ending out of its text.
        EXPECT_NE(screen.find("nonodewaschanged"), std::string::npos) << rig.screen_text();
        EXPECT_FALSE(rig.shows("Modified")) << "a progress line of a node not changed";
        for (int node = 1; node <= 12; ++node) {
            const std::string name = node_folder(node);
            if (rig.folder.exists(name + "/pcboard.dat")) {
                EXPECT_TRUE(rig.untouched(name)) << name;
            }
        }
        for (const char* kept : {"drive.dat", "dir.dat", "nodes.dat", "total.dat"})
            EXPECT_TRUE(rig.folder.exists(kept)) << kept;
    }
}

// Ctrl-C during a run stops it between nodes, as *Break* ends an entry: the
// nodes before it set, the rest old, the settings files kept, exit 1. The
// progress line of the node it stops before is on the screen already, so the
// end says which nodes were set.
TEST(EventUpdater, CtrlCDuringARunStopsItBetweenNodes) {
    struct Case {
        const char* what;
        bool chosen;
        double after;  // seconds on the fake clock after the answers, when Ctrl-C comes
        int set;       // how many of nodes 1 to 3 get the event
        const char* said;
    };
    // Each chosen node waits one second before it is set, so the pauses run from 0 to 1, 1 to 2
    // and 2 to 3 seconds. A Ctrl-C at 1.5 falls in the second: node 1 is set, 2 and 3 are not. In
    // the all-nodes case the key is already waiting when the answers end.
    const Case cases[] = {
        {"all nodes, typed ahead", false, 0, 0, "No node was changed."},
        {"chosen nodes, in the pause before the first", true, 0.5, 0, "No node was changed."},
        {"chosen nodes, in the pause before the second", true, 1.5, 1, "Node 1 was set; nodes 2 and 3 were not."},
        {"chosen nodes, in the pause before the third", true, 2.5, 2, "Nodes 1 and 2 were set; node 3 was not."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings;
        if (c.chosen) {
            settings.total = "NO";
            settings.numbers = {"1", "2", "3"};
        }
        UpdaterRig rig(settings);
        rig.host.type(kActiveAnswers);
        rig.host.type("\x03", c.after);
        rig.host.type("k", 10);
        EXPECT_EQ(rig.run_updater(), 1);
        EXPECT_TRUE(rig.shows("*Break*")) << rig.screen_text();
        EXPECT_TRUE(rig.shows(c.said)) << rig.screen_text();
        for (int node = 1; node <= 3; ++node) {
            EXPECT_EQ(rig.untouched(node_folder(node)), node > c.set) << node;
            // The one entry is pcboard.dat itself; a second would be left over from a replacement
            // that was under way.
            EXPECT_EQ(rig.folder.entry_count(node_folder(node)), 1) << "a temporary file stayed";
        }
        EXPECT_TRUE(rig.folder.exists("nodes.dat"));
    }
}

TEST(EventUpdater, ANodeNumberThatIsAPathIsRefused) {
    // Between them these hold both kinds of slash, a parent folder and a drive colon, none of
    // which belongs in a node number.
    for (const char* bad : {"..\\X", "2/../3", "C:", "\\PCB"}) {
        Settings settings;
        settings.total = "NO";
        // The bad line comes second, after a good one, so an unchanged PCB2 shows that the whole
        // list is checked before the first node is set.
        settings.numbers = {"2", bad, "3"};
        UpdaterRig rig(settings);
        rig.host.type("n\r");
        ASSERT_EQ(rig.run_updater(), 1) << bad;
        // The message wraps at the screen's edge: read without line ends and blanks.
        auto unwrapped = [](std::string text) {
            std::erase_if(text, [](char c) { return c == '\n' || c == ' '; });
            return text;
        };
        EXPECT_NE(unwrapped(rig.screen_text())
                      .find(unwrapped("Bad node number in numbers.dat - the line " + std::string(bad) +
                                      " holds a path, not a node number; no node was changed")),
                  std::string::npos)
            << rig.screen_text();
        EXPECT_FALSE(rig.shows("Modified")) << "refused before any node";
        EXPECT_TRUE(rig.untouched("PCB2"));
        EXPECT_TRUE(rig.untouched("PCB3"));
    }
}

TEST(EventUpdater, TheCompletionPauseEndsTwoSecondsLaterAcrossMidnightAsleep) {
    Settings settings;
    settings.nodes = "0";
    UpdaterRig rig(settings, 0);
    // Half a second before midnight, as a day has 86400 seconds. The pause ends 1.5 seconds into
    // the next day, where the time of day is smaller than at its start; a wait for 86401.5 would
    // not end.
    rig.host.set_time_of_day(86399.5);
    rig.host.type("n\r");
    double start = rig.host.now();
    ASSERT_EQ(rig.run_updater(), 0);
    EXPECT_NEAR(rig.host.now() - start, 2, 0.05);
    EXPECT_EQ(rig.host.sleeps(), std::vector<double>{2.0}) << "one sleep, not a loop of clock readings";
}

}  // namespace
}  // namespace tw::test
