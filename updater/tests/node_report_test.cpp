// tidewrdn --show and --check, in-process over real node folders.
#include "updater/node_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <sstream>

#include "console/tests/console_rig.h"
#include "updater/nodes_in_flight.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

// Nodes 1 to 4 holding one event, node 3 another start time.
struct ReportRig : ConsoleRig {
    ReportRig() {
        make_node_tree(folder, "PCB", 4);
        for (int node = 1; node <= 4; ++node) {
            EventLines event = kActiveRunEventLines;
            if (node == 3) event[1] = "06:00";
            folder.write(node_folder(node) + "/pcboard.dat", with_event_lines(pcboard_dat(), event));
        }
    }
    // Passing check as false stands for --show and true for --check. The folder is read only at
    // this call, so a test can rearrange it after building the rig.
    NodeReport report(const std::vector<std::string>& args, bool check, std::size_t readers = kNodesInFlight) {
        return report_nodes(console.files(), args, check, readers);
    }
};

TEST(NodeReport, ShowsEveryNodesEventAndMarksWhatDiffersFromMostNodes) {
    ReportRig rig;
    NodeReport shown = rig.report({"C", "PCB", "4"}, false);
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.err, "");
    // Nodes 1, 2 and 4 hold 05:30, so node 3's 06:00 gets the star, which takes one space of the
    // column's padding and keeps the columns aligned. Stored -1 prints as Y and 0 as N. The
    // columns don't follow the order of EventLines: From is its last entry, 20, and Slides the one
    // before it.
    EXPECT_EQ(shown.out,
              "Node  Folder   Active    Begins    Suspend   Uploads   From      Slides\n"
              "1     C:\\PCB   Y         05:30     5         N         20        Y\n"
              "2     C:\\PCB2  Y         05:30     5         N         20        Y\n"
              "3     C:\\PCB3  Y         06:00*    5         N         20        Y\n"
              "4     C:\\PCB4  Y         05:30     5         N         20        Y\n"
              "3 of 4 nodes agree; node 3 differs (marked *).\n");
    // The same folders gave 0 above, so a difference changes the exit code only under --check.
    EXPECT_EQ(rig.report({"C", "PCB", "4"}, true).exit_code, 1) << "--check: they differ";
    // A count of 2 leaves node 3 out, and the nodes that remain agree.
    NodeReport agreeing = rig.report({"C", "PCB", "2"}, true);
    EXPECT_EQ(agreeing.exit_code, 0);
    EXPECT_NE(agreeing.out.find("All 2 nodes hold the same event.\n"), std::string::npos) << agreeing.out;
}

TEST(NodeReport, TheNodesOfTheSettingsFilesAreTheOnesARunWouldSet) {
    ReportRig rig;
    // With total set to NO, the nodes are the ones in numbers.dat, 2 and 4, although nodes.dat
    // says 4. That leaves out node 3, the one that differs, so --check can return 0.
    write_settings(rig.folder, {.nodes = "4", .total = "NO", .numbers = {"2", "4"}});
    NodeReport shown = rig.report({}, true);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out.find("C:\\PCB3"), std::string::npos) << "a node not chosen";
    EXPECT_NE(shown.out.find("All 2 nodes hold the same event."), std::string::npos) << shown.out;
    // Reporting only reads the settings, so the files must still be there for the run that uses
    // them.
    for (const char* kept : {"drive.dat", "dir.dat", "nodes.dat", "total.dat", "numbers.dat"})
        EXPECT_TRUE(rig.folder.exists(kept)) << kept;
}

TEST(NodeReport, TroubleIsExitCodeTwoWithTheMessageThatNamesTheNode) {
    // Empty args make the report take its nodes from the settings files. A null err stands for the
    // missing drive.dat message, which the loop below spells out.
    struct Case {
        const char* what;
        std::function<void(TempFolder&)> arrange;
        std::vector<std::string> args;
        const char* err;
    };
    // A second temporary folder lies outside the one the rig uses as drive C. It holds a full set
    // of event lines, so if the link were followed, SECRET would turn up in the table. It must
    // outlive the cases, since one of them captures it by reference.
    TempFolder outside;
    outside.write("secret.dat", with_event_lines(pcboard_dat(), {"SECRET", "SECRET", "", "", "", ""}));
    // The range messages name where the count came from: "the node count" for an argument,
    // nodes.dat for the settings files. 0 and 100 are the values just outside 1 to 99.
    const Case cases[] = {
        {"a node folder missing",
         [](TempFolder& f) { std::filesystem::remove_all(f.path() + "/PCB2"); },
         {"C", "PCB", "4"},
         "Path not found - opening C:\\PCB2\\pcboard.dat (node 2)\n"},
        {"a node file that is a link off the drive",
         [&](TempFolder& f) {
             // The real file has to go first, because create_symlink fails when the path already
             // exists.
             std::filesystem::remove(f.path() + "/PCB4/pcboard.dat");
             std::error_code no_links;  // Windows without the right to make links: the folder stays missing a file
             std::filesystem::create_symlink(outside.path() + "/secret.dat", f.path() + "/PCB4/pcboard.dat", no_links);
         },
         {"C", "PCB", "4"},
         "Path/File access error - opening C:\\PCB4\\pcboard.dat (pcboard.dat is a link that leads outside drive C:) "
         "(node 4)\n"},
        {"no settings files", [](TempFolder&) {}, {}, nullptr},
        {"a usage error", [](TempFolder&) {}, {"C", "PCB"}, "usage: tidewrdn --show|--check [DRIVE DIR COUNT]\n"},
        {"no nodes",
         [](TempFolder&) {},
         {"C", "PCB", "0"},
         "Node count out of range - the node count holds 0; Tidewarden reads nodes 1 to 99\n"},
        {"more nodes than a board has",
         [](TempFolder&) {},
         {"C", "PCB", "100"},
         "Node count out of range - the node count holds 100; Tidewarden reads nodes 1 to 99\n"},
        {"no nodes in the settings files",
         [](TempFolder& f) { write_settings(f, {.nodes = "0", .numbers = {}}); },
         {},
         "Node count out of range - nodes.dat holds 0; Tidewarden reads nodes 1 to 99\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own rig, so a folder or file removed by one case is back for the
        // next.
        ReportRig rig;
        c.arrange(rig.folder);
        NodeReport shown = rig.report(c.args, false);
        EXPECT_EQ(shown.exit_code, 2);
        EXPECT_EQ(shown.out, "") << "no table for a board that could not be read";
        // Without the link, node 4 simply has no file. That is still exit code 2 with no table, as
        // checked above, but the message is a different one, so only its text is skipped.
        if (!std::filesystem::exists(rig.folder.path() + "/PCB4/pcboard.dat")) continue;  // no link made
        if (c.err) {
            EXPECT_EQ(shown.err, c.err);
        } else {
            EXPECT_EQ(shown.err,
                      "File not found - opening drive.dat (no settings files here: name the nodes, as in tidewrdn "
                      "--check C PCB 12)\n");
        }
    }
}

// Read several at a time, the nodes still come out in node order, and of
// several that fail, the first in that order is the one named.
TEST(NodeReport, ReadersInFlightKeepNodeOrderAndNameTheFirstNodeThatFails) {
    for (std::size_t readers : {std::size_t{1}, std::size_t{4}, kNodesInFlight}) {
        SCOPED_TRACE(readers);
        ConsoleRig rig;
        make_node_tree(rig.folder, "PCB", 40);
        for (int node = 1; node <= 40; ++node) {
            EventLines event = kActiveRunEventLines;
            // A value of its own for each node shows up a row that carries another node's data,
            // which equal events would hide.
            event[2] = std::to_string(node);  // minutes before to suspend: the node's own number
            rig.folder.write(node_folder(node) + "/pcboard.dat", with_event_lines(pcboard_dat(), event));
        }
        NodeReport shown = report_nodes(rig.console.files(), {"C", "PCB", "40"}, false, readers);
        ASSERT_EQ(shown.exit_code, 0) << shown.err;
        std::istringstream lines(shown.out);
        std::string line;
        std::getline(lines, line);  // the heading
        for (int node = 1; node <= 40; ++node) {
            ASSERT_TRUE(std::getline(lines, line));
            std::istringstream fields(line);
            std::string number, folder, active, begins, suspend;
            fields >> number >> folder >> active >> begins >> suspend;
            EXPECT_EQ(number, std::to_string(node));
            // All 40 values differ, so no value has a majority and the tie goes to node 1's. Its 1
            // stands unmarked, while node 7, for example, shows 7*.
            EXPECT_EQ(suspend, std::to_string(node) + (node == 1 ? "" : "*")) << line;
        }

        // The lowest of the three is neither first nor last in this list. The report must name
        // node 7 whichever read fails first.
        for (int node : {31, 7, 19})
            std::filesystem::remove(rig.folder.path() + "/" + node_folder(node) + "/pcboard.dat");
        NodeReport failed = report_nodes(rig.console.files(), {"C", "PCB", "40"}, false, readers);
        EXPECT_EQ(failed.exit_code, 2);
        EXPECT_EQ(failed.err, "File not found - opening C:\\PCB7\\pcboard.dat (node 7)\n");
        // Nodes 1 to 5 still have their files, so a failure here could only come from what the
        // failed report left behind in the same console.
        NodeReport again = report_nodes(rig.console.files(), {"C", "PCB", "5"}, false, readers);
        EXPECT_EQ(again.exit_code, 0) << "a failed report leaves a channel open: " << again.err;
    }
}

// Lines that no timed event can hold are trouble, named for each node, and
// never a difference: a cron job's --check tells them apart by the exit code.
TEST(NodeReport, ValuesNoEventCanHoldAndFilesTooShortAreTroubleNotADifference) {
    struct Case {
        const char* what;
        std::string content;  // of every node's pcboard.dat
        const char* why;      // "": an event
    };
    auto event = [](int at, const std::string& value) {
        EventLines lines = kActiveRunEventLines;
        lines[static_cast<std::size_t>(at)] = value;
        return with_event_lines(pcboard_dat(), lines);
    };
    // The leading 0 makes the event inactive. Its 25:00 and five are refused in an active event by
    // the cases below, but must pass here, since an event that is off keeps whatever it had.
    const EventLines off = {"0", "25:00", "five", "0", "0", "never"};
    const Case cases[] = {
        {"an event", event(1, "05:30"), ""},
        {"a start time at one digit's hour", event(1, "5:30"), ""},
        {"a start time past the day", event(1, "25:00"), "line 113 holds 25:00, which is no time of day"},
        {"a start time of words", event(1, "four"), "line 113 holds four, which is no time of day"},
        {"minutes of a word", event(2, "five"), "line 114 holds five, which is no number of minutes"},
        {"a yes or no that is neither", event(3, "Y"), "line 115 holds Y, not -1 or 0 (yes or no)"},
        {"an event that is off, with the time and minutes it had", with_event_lines(pcboard_dat(), off), ""},
        {"a file of 50 lines", pcboard_dat(50), "its pcboard.dat has 50 lines, too few to hold an event (line 172)"},
        {"an empty file", "", "its pcboard.dat has 0 lines, too few to hold an event (line 172)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRig rig;
        // Both nodes get identical content, so exit code 1 can't be right for any case. Node 3,
        // with its other start time, is not asked for.
        for (int node = 1; node <= 2; ++node) rig.folder.write(node_folder(node) + "/pcboard.dat", c.content);
        NodeReport checked = rig.report({"C", "PCB", "2"}, true);
        const std::string why = c.why;
        EXPECT_EQ(checked.exit_code, why.empty() ? 0 : 2);
        EXPECT_EQ(checked.err,
                  why.empty() ? "" : "Node 1 holds no event: " + why + ".\nNode 2 holds no event: " + why + ".\n");
        // Unlike a file that can't be opened, a bad value still leaves the table on the output,
        // with the trouble told separately on the error side.
        EXPECT_NE(checked.out.find("All 2 nodes hold the same event."), std::string::npos) << "the table is shown";
    }
}

// What a terminal would obey reaches it only visibly, as cat -v shows it, and
// a line of megabytes only as its start.
TEST(NodeReport, ControlBytesOfANodeFileAreShownVisiblyAndALongLineOnlyAsItsStart) {
    struct Case {
        const char* what;
        std::string stored;  // on line 113
        std::string shown;
    };
    // A control byte shows as a caret and the character 0x40 above it, so 0x1b becomes ^[ and 0x07
    // becomes ^G. From 0x80 up, M- comes before the form of the byte less 0x80: 0x9b becomes M-^[.
    // Some literals are split because a hex escape swallows every hex digit after it, and \x7f30
    // would be read as one escape.
    const Case cases[] = {
        {"ESC and BEL: a title for the terminal", "\x1b]0;X\x07", "^[]0;X^G"},
        {"DEL",
         "05\x7f"
         "30",
         "05^?30"},
        {"a raw C1 CSI",
         "\x9b"
         "2J",
         "M-^[2J"},
        {"a C1 CSI in UTF-8",
         "\xc2\x9b"
         "2J",
         "\xc2M-^[2J"},
        {"a C1 OSC in UTF-8",
         "\xc2\x9d"
         "0;X",
         "\xc2M-^]0;X"},
        {"a line of five megabytes", std::string(5 << 20, '7'), std::string(40, '7') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRig rig;
        rig.folder.write("PCB/pcboard.dat", with_event_lines(pcboard_dat(), {"-1", c.stored, "5", "0", "-1", "20"}));
        NodeReport shown = rig.report({"C", "PCB", "1"}, false);
        for (char control : {'\x1b', '\x07', '\x7f', '\x9b', '\x9d'})
            EXPECT_EQ(shown.out.find(control), std::string::npos) << shown.out;
        // The folder column is as wide as its longest entry, here C:\PCB alone, so two spaces
        // follow it rather than the three in the four-node table. A single node has nothing to
        // differ from, so no star follows the value.
        EXPECT_NE(shown.out.find("C:\\PCB  Y         " + c.shown), std::string::npos) << shown.out;
        // Both outputs are counted, since a refused value can be quoted in the error message as
        // well as in the table.
        EXPECT_LT(shown.out.size() + shown.err.size(), 1000u) << "all of a long line was printed";
    }
}

#ifndef _WIN32
// A board user's link to a file only root may read is refused as the update
// refuses it, before a byte of it is read: a root --show prints none of it.
TEST(NodeReport, ABoardUsersLinkToARootOnlyFileIsRefusedUnread) {
    // Giving the link to another user with lchown below needs root.
    if (geteuid() != 0) GTEST_SKIP() << "a board user is only taken on by root";
    ReportRig rig;
    // The content is a well-formed node file, so reading it would put SECRET in the table instead
    // of failing for some other reason.
    rig.folder.write("MAIN/USERS.DAT", with_event_lines(pcboard_dat(), {"-1", "SECRET", "5", "0", "-1", "20"}));
    chmod((rig.folder.path() + "/MAIN/USERS.DAT").c_str(), 0600);
    const std::string link = rig.folder.path() + "/PCB4/pcboard.dat";
    std::filesystem::remove(link);
    // The relative target resolves from PCB4 and stays inside the drive's folder. That keeps the
    // check for links leading outside drive C out of play and leaves ownership as the reason to
    // refuse.
    std::filesystem::create_symlink("../MAIN/USERS.DAT", link);
    // lchown changes the link itself. chown would follow it and hand over USERS.DAT instead,
    // leaving the link with root.
    ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
    NodeReport shown = rig.report({"C", "PCB", "4"}, false);
    EXPECT_EQ(shown.exit_code, 2);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(
        shown.err,
        "Path/File access error - opening C:\\PCB4\\pcboard.dat (pcboard.dat is a link to what its owner does not "
        "own) (node 4)\n");
}

#endif

}  // namespace
}  // namespace tw::test
