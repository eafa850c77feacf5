// The built tidewrdn in a pseudo-terminal, on a temporary node tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

// The temporary folder stands in for drive C as well, so C:\PCB\pcboard.dat of the program is
// PCB/pcboard.dat in the test's folder and no real drive is touched.
PtyOptions tidewrdn_in(const TempFolder& folder) {
    PtyOptions options;
    options.program = TIDEWRDN;
    options.folder = folder.path();
    options.environment = {{"TIDEWARDEN_DRIVE_C", folder.path()}};
    return options;
}

// Waits for `question`, then answers it.
void answer(PtySession& session, const std::string& question, const std::string& reply) {
    // A failed ASSERT leaves only this helper, not the test that called it: the reply is then not
    // typed, and the test goes on to its next step.
    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
    session.type(reply + "\r");
}

// In the terminal: Ctrl-C, a SIGTERM or a terminal gone (SIGHUP) during a
// chosen-nodes run's pause stops it before the next node, the nodes before it
// set, the rest old, the settings kept, the exit code not 0; the end says
// which nodes were set.
TEST(Tidewrdn, CtrlCOrASignalDuringAChosenNodesRunStopsItBeforeTheNextNode) {
    struct Stop {
        const char* name;
        std::function<void(PtySession&)> send;
        bool says_break;  // Ctrl-C ends as in an entry; a signal ends the program at once
    };
    // Ctrl-C goes through the terminal as the byte 3, while the signals go straight to the
    // process. The pseudo-terminal stays open even for SIGHUP, so the last screen can still be
    // read.
    const Stop stops[] = {
        {"Ctrl-C", [](PtySession& s) { s.type("\x03"); }, true},
        {"SIGTERM", [](PtySession& s) { kill(s.pid(), SIGTERM); }, false},
        {"SIGHUP", [](PtySession& s) { kill(s.pid(), SIGHUP); }, false},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        TempFolder folder;
        make_node_tree(folder, "PCB", 3);
        write_settings(folder, {.total = "NO", .numbers = {"1", "2", "3"}});
        PtySession session(tidewrdn_in(folder));
        answer(session, "Is a Timed Event Active (Y/N) ?", "n");
        // This line shows that node 1 is done and node 2 has begun, which is when the stop is
        // sent. A chosen-nodes run writes one blank before the number, an all-nodes run two.
        ASSERT_TRUE(session.wait_for_text(" Node: 2 Modified", 10)) << session.screen_text();
        stop.send(session);
        std::string screen;
        if (stop.says_break) {
            ASSERT_TRUE(session.wait_for_text("*Break*", 10)) << session.screen_text();
            // The screen is copied while the program still waits for a key, before the key presses
            // that let it end.
            screen = session.screen_text();
            EXPECT_EQ(session.press_keys_until_exit(), 1);
        } else {
            EXPECT_GT(session.wait_exit(), 0);
            // The process can be gone while its last output still waits in the pseudo-terminal.
            // Reading goes on until the closing words show, since a copy made right at the exit
            // could miss them.
            session.wait_for_last_output_until([&] { return session.screen_text().find("Told") != std::string::npos; });
            screen = session.screen_text();
        }
        EXPECT_EQ(line_of(folder.read("PCB/pcboard.dat"), 112), "0");
        // The stop may come before or after node 2's file is replaced, so the file itself decides
        // which closing text is right. If it still equals pcboard_dat(), the text must be "Node 1
        // was set; nodes 2 and 3 were not."
        const bool second_set = folder.read("PCB2/pcboard.dat") != pcboard_dat();
        const std::string said = second_set ? "Nodes 1 and 2 were set; node 3 was not."
                                            : "Node 1 was set; nodes 2 and 3 were not.";
        EXPECT_NE(screen.find((stop.says_break ? "" : "Told to end. ") + said), std::string::npos) << screen;
        // Node 2's pause is a second long; a loaded machine may be slower to send, so
        // that the stop falls in node 3's: node 3 stays old either way.
        EXPECT_EQ(folder.read("PCB3/pcboard.dat"), pcboard_dat()) << "the run went on after the stop";
        // A run that finishes takes drive.dat, nodes.dat and numbers.dat away. A stopped one must
        // leave them, so that the same run can be started again.
        for (const char* kept : {"drive.dat", "dir.dat", "nodes.dat", "total.dat", "numbers.dat"})
            EXPECT_TRUE(folder.exists(kept)) << kept;
        for (const char* node : {"PCB", "PCB2", "PCB3"})
            EXPECT_EQ(folder.entry_count(node), 1) << node << ": a temporary file is left";
        EXPECT_EQ(session.terminal_modes(), session.modes_at_start());
    }
}

TEST(Tidewrdn, AllNodesActiveRunFromTheTitleBoxToExitCodeZero) {
    TempFolder folder;
    write_settings(folder, {});
    make_node_tree(folder, "PCB", 3);
    PtySession session(tidewrdn_in(folder));

    ASSERT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?"));
    // Rows and columns count from 1. The box spans rows 1 to 9 and columns 4 to 73, with its
    // dividing line on row 5.
    EXPECT_EQ(session.character(1, 4), U'┌');
    EXPECT_EQ(session.character(1, 5), U'─');
    EXPECT_EQ(session.character(1, 73), U'┐');
    EXPECT_EQ(session.character(5, 4), U'├');
    EXPECT_EQ(session.character(9, 73), U'┘');
    EXPECT_EQ(session.character(3, 4), U'│');
    EXPECT_EQ(session.color(1, 4), 3);
    // The title is cut out from where it begins, so its column does not matter here; 41 is its
    // length with the blank at each end. Without a title, find gives npos and substr throws, which
    // fails the test.
    EXPECT_EQ(session.row_text(2).substr(session.row_text(2).find(" Tidewarden")).substr(0, 41),
              " Tidewarden Version 1.0 for Pcboard 14.5 ");
    EXPECT_EQ(session.color(2, 18), 14);
    EXPECT_EQ(session.color(4, 27), 10);
    EXPECT_EQ(session.color(12, 13), 4);
    EXPECT_EQ(session.cursor_row(), 12);
    // The question starts in column 13 and is 31 characters long, so it ends in column 43; after
    // one blank the entry begins in column 45.
    EXPECT_EQ(session.cursor_column(), 45);

    answer(session, "Is a Timed Event Active (Y/N) ?", "y");
    answer(session, "Ex. 06:00 ?", "05:30");
    // "(Y/N) ?" also ends the first question, so the text with the entered time is waited for
    // before that short prompt is answered.
    ASSERT_TRUE(session.wait_for_text("Is this the time correct time 05:30"));
    EXPECT_EQ(session.color(16, 13), 14);
    answer(session, "(Y/N) ?", "y");
    answer(session, "Minutes Prior to Suspend All Activity ?", "5");
    answer(session, "Disallow Uploads Prior to an Event ?", "n");
    answer(session, "Minutes Prior to Disallow Uploads ?", "20");
    answer(session, "Sliding One (Y/N)?", "Y");

    ASSERT_TRUE(session.wait_for_text("Finished Running Tidewarden"));
    // The node lines begin on row 1, where the title box stood, so the screen must have been
    // cleared after the last answer.
    EXPECT_EQ(session.row_text(1), " Node:  1 Modified");
    EXPECT_EQ(session.row_text(2), " Node:  2 Modified");
    EXPECT_EQ(session.row_text(3), " Node:  3 Modified");
    EXPECT_EQ(session.row_text(4), " Finished Running Tidewarden");
    EXPECT_EQ(session.color(4, 2), 4);
    EXPECT_EQ(session.wait_exit(), 0);

    for (const char* node : {"PCB", "PCB2", "PCB3"}) {
        std::string content = folder.read(std::string(node) + "/pcboard.dat");
        // The answers y, 05:30, 5, n, 20, Y end up here with yes as -1 and no as 0. The last two
        // change places: the sliding answer (-1) stands before the 20 minutes, though it is asked
        // after them.
        EXPECT_EQ(event_lines(content), (EventLines{"-1", "05:30", "5", "0", "-1", "20"})) << node;
        EXPECT_EQ(crlf_lines(content).size(), 198u);
    }
    // Finishing removes these two settings files, while dir.dat and total.dat stay for a later
    // run.
    EXPECT_FALSE(folder.exists("nodes.dat"));
    EXPECT_FALSE(folder.exists("drive.dat"));
    EXPECT_TRUE(folder.exists("dir.dat"));
    EXPECT_TRUE(folder.exists("total.dat"));
}

// tidewrdn on the default settings over `nodes` nodes, with `variable` set to `value`.
PtyOptions tidewrdn_over(const TempFolder& folder, int nodes, const std::string& variable, const std::string& value) {
    // The settings and the node tree have to be in place before the caller builds its session from
    // these options, as the program reads them once it runs.
    write_settings(folder, {});
    make_node_tree(folder, "PCB", nodes);
    PtyOptions options = tidewrdn_in(folder);
    options.environment[variable] = value;
    return options;
}

TEST(Tidewrdn, OutsideAUtf8LocaleTheBoxIsDrawnInAscii) {
    TempFolder folder;
    PtySession session(tidewrdn_over(folder, 1, "LANG", "C"));
    ASSERT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?"));
    // Three blanks put the first corner in column 4; 68 dashes fill columns 5 to 72, and the
    // second corner falls in column 73, the same places as in the box drawn with line characters.
    EXPECT_EQ(session.row_text(1), "   +" + std::string(68, '-') + "+");
    EXPECT_EQ(session.character(3, 4), U'|');
}

// A terminal that declares itself dumb cannot draw: it gets the plain-text
// transcript, line after line, as a pipe does, and no colours are set.
TEST(Tidewrdn, ADumbTerminalGetsThePlainTranscript) {
    TempFolder folder;
    PtySession session(tidewrdn_over(folder, 3, "TERM", "dumb"));
    ASSERT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?")) << session.screen_text();
    // The nine rows of the title box, then the question on the next line, not on row 12.
    EXPECT_EQ(session.row_text(10), "            Is a Timed Event Active (Y/N) ?");
    EXPECT_EQ(session.color(10, 13), -1) << "a colour was set";
    session.type("n\r");
    EXPECT_EQ(session.wait_exit(), 0);
    // The first node line comes right under the question of row 10: a plain transcript only goes
    // on downwards and clears nothing.
    EXPECT_EQ(session.row_text(11), " Node:  1 Modified");
}

TEST(Tidewrdn, ChosenNodesInactiveRun) {
    TempFolder folder;
    Settings settings;
    settings.total = "NO";
    // The list is out of order on purpose: node 3 must be reported on row 13 and node 1 on row 14,
    // so the run follows the list and does not sort it.
    settings.numbers = {"3", "1"};
    write_settings(folder, settings);
    make_node_tree(folder, "PCB", 3);
    PtySession session(tidewrdn_in(folder));

    answer(session, "Is a Timed Event Active (Y/N) ?", "n");
    ASSERT_TRUE(session.wait_for_text("Finished Running Tidewarden", 10));
    // Here the question stays on row 12 and the node lines follow below it.
    EXPECT_EQ(session.row_text(13), " Node: 3 Modified");
    EXPECT_EQ(session.row_text(14), " Node: 1 Modified");
    EXPECT_EQ(session.row_text(15), " Finished Running Tidewarden");
    EXPECT_EQ(session.wait_exit(), 0);

    EXPECT_EQ(line_of(folder.read("PCB3/pcboard.dat"), 112), "0");
    EXPECT_EQ(line_of(folder.read("PCB/pcboard.dat"), 112), "0");
    // Node 2 is not on the list, so its file must stay the same byte for byte.
    EXPECT_EQ(folder.read("PCB2/pcboard.dat"), pcboard_dat());
    for (const char* gone : {"nodes.dat", "drive.dat", "numbers.dat"}) EXPECT_FALSE(folder.exists(gone)) << gone;
    EXPECT_TRUE(folder.exists("dir.dat"));
    EXPECT_TRUE(folder.exists("total.dat"));
}

TEST(Tidewrdn, GivesTheTerminalBackAsItFoundItHoweverItEnds) {
    struct Ending {
        const char* name;
        bool break_settings;
        std::function<void(PtySession&)> end;
    };
    const Ending endings[] = {
        {"normal end", false,
         [](PtySession& s) {
             s.type("n\r");
             s.wait_exit();
         }},
        {"fatal error", true,
         [](PtySession& s) {
             ASSERT_TRUE(s.wait_for_text("Hit any key to return to system"));
             s.press_keys_until_exit();
         }},
        {"SIGTERM", false, [](PtySession& s) { kill(s.pid(), SIGTERM); }},
        {"SIGHUP", false, [](PtySession& s) { kill(s.pid(), SIGHUP); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        TempFolder folder;
        write_settings(folder, {});
        make_node_tree(folder, "PCB", 3);
        // With drive.dat gone the program ends in its fatal error before any question, so the wait
        // below looks for the key prompt instead.
        if (ending.break_settings) std::filesystem::remove(folder.path() + "/drive.dat");
        PtySession session(tidewrdn_in(folder));
        ASSERT_TRUE(session.wait_for_text(ending.break_settings ? "Hit any key" : "(Y/N) ?"));
        // The modes have to differ while the program runs; otherwise finding them equal at the end
        // would not show that anything was given back.
        EXPECT_NE(session.terminal_modes(), session.modes_at_start()) << "the keyboard is read key by key";
        ending.end(session);
        EXPECT_GE(session.wait_exit(), 0);
        EXPECT_EQ(session.terminal_modes(), session.modes_at_start());
        EXPECT_TRUE(session.default_colors());
        EXPECT_TRUE(session.cursor_visible());
    }
}

TEST(Tidewrdn, AResizedTerminalIsDrawnAgainInTheMiddleOfAnEntry) {
    TempFolder folder;
    write_settings(folder, {});
    make_node_tree(folder, "PCB", 3);
    PtySession session(tidewrdn_in(folder));
    answer(session, "Is a Timed Event Active (Y/N) ?", "y");
    ASSERT_TRUE(session.wait_for_text("Ex. 06:00 ?"));
    session.type("05:");
    ASSERT_TRUE(session.wait_for_text("Ex. 06:00 ? 05:"));
    // Shrunk, the emulator loses what stood outside; grown back, only a redraw can bring it back.
    session.resize(12, 40);
    // The condition is never true, so this lasts the full 0.3 seconds.
    session.wait_until([] { return false; }, 0.3);  // what the program draws meanwhile is read
    session.resize(25, 80);
    // The small screen's leftovers may hold the entry too: the title box tells the redraw.
    ASSERT_TRUE(session.wait_until([&] {
        return session.row_text(2).find("Tidewarden Version 1.0 for Pcboard 14.5") != std::string::npos &&
               session.screen_text().find("Ex. 06:00 ? 05:") != std::string::npos && session.cursor_row() == 14;
    })) << session.screen_text();
    // The redraw has to bring back the answers already given, not just the entry still open.
    EXPECT_EQ(session.row_text(12), "            Is a Timed Event Active (Y/N) ? y");
    EXPECT_EQ(session.cursor_row(), 14);

    // Only the rest of the time is typed. Together with the "05:" from before the resize it makes
    // 05:30, so the file checked at the end shows that the half-made entry was kept.
    session.type("30\r");
    answer(session, "(Y/N) ?", "y");
    answer(session, "Minutes Prior to Suspend All Activity ?", "5");
    answer(session, "Disallow Uploads Prior to an Event ?", "n");
    answer(session, "Minutes Prior to Disallow Uploads ?", "20");
    answer(session, "Sliding One (Y/N)?", "Y");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(event_lines(folder.read("PCB2/pcboard.dat")), (EventLines{"-1", "05:30", "5", "0", "-1", "20"}));
}

TEST(Tidewrdn, AKeyboardThatEndsDuringTheNodePausesDoesNotStopTheRun) {
    TempFolder folder;
    Settings settings;
    settings.total = "NO";
    settings.numbers = {"2", "3"};
    write_settings(folder, settings);
    make_node_tree(folder, "PCB", 3);
    // The keyboard holds the one answer and then ends, as a closed pipe or file does.
    PipedProgram program(TIDEWRDN, folder.path(), {{"TIDEWARDEN_DRIVE_C", folder.path()}}, "n\r");
    // An end of input taken for a key or a break during a pause would stop the run early, with
    // another exit code or with node 3 left old.
    EXPECT_EQ(program.wait_exit(10), 0) << program.output();
    EXPECT_EQ(line_of(folder.read("PCB2/pcboard.dat"), 112), "0");
    EXPECT_EQ(line_of(folder.read("PCB3/pcboard.dat"), 112), "0");
    // A finished run removes numbers.dat, so its absence shows that the run got to its end.
    EXPECT_FALSE(folder.exists("numbers.dat"));
}

// The peak memory of an all-nodes active run over three nodes whose second
// node file is `node_2`, read while the program sits in its completion pause.
long peak_memory_of_run(const std::string& node_2) {
    TempFolder folder;
    write_settings(folder, {});
    make_node_tree(folder, "PCB", 3);
    folder.write("PCB2/pcboard.dat", node_2);
    PtySession session(tidewrdn_in(folder));
    // EXPECT is used throughout because the fatal ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(session.wait_for_text("Is a Timed Event Active (Y/N) ?"));
    session.type(kActiveRunKeys);
    EXPECT_TRUE(session.wait_for_text("Finished Running Tidewarden", 60)) << session.screen_text();
    // The peak is read before wait_exit, while the process still exists to be asked.
    long peak = session.peak_memory_kib();
    EXPECT_EQ(session.wait_exit(), 0);
    // The file already holds the event lines this run writes, so the rewrite must not change its
    // size; a difference would mean content lost or added.
    EXPECT_EQ(folder.read("PCB2/pcboard.dat").size(), node_2.size()) << "the event lines are as long as before";
    return peak;
}

TEST(Tidewrdn, ANodeFileOfAnySizeTakesNoMoreMemoryThanASmallOne) {
    const std::string line = "C:\\PCB\\GEN\\A LINE OF A LARGE NODE FILE\r\n";
    std::string large = with_event_lines(pcboard_dat(), kActiveRunEventLines);
    // Room for 96 MiB (100,663,296 bytes) more than the small file keeps the string from being
    // moved as it grows. The loop stops at the first line that reaches 96 MiB, well within that
    // room.
    large.reserve(large.size() + (96u << 20));
    while (large.size() < (96u << 20)) large += line;
    long small_peak = peak_memory_of_run(with_event_lines(pcboard_dat(), kActiveRunEventLines));
    long large_peak = peak_memory_of_run(large);
    std::cout << "peak memory: " << small_peak << " KiB for a 198-line node file, " << large_peak << " KiB for one of "
              << (large.size() >> 20) << " MiB\n";
    // Subtracting the small run leaves out what the program needs anyway. The limit is 4 MiB
    // against a file of 96 MiB, so holding even a twentieth of it (4.8 MiB) would fail.
    EXPECT_LT(large_peak - small_peak, 4 * 1024) << "KiB more for the large file";
}

// The peak memory of `tidewrdn --show C PCB 2` over two nodes, the second one's
// file `size` bytes of nothing, with no line end (sparse: no room on disk), as
// the kernel counted it for that process alone.
long peak_memory_of_show(std::uintmax_t size) {
    TempFolder folder;
    make_node_tree(folder, "PCB", 2);
    folder.write("PCB2/pcboard.dat", "");
    // The added bytes read as zeros, so at any size there is no line end to stop at. A size of 0
    // leaves the file empty, which gives the figure to compare with.
    std::filesystem::resize_file(folder.path() + "/PCB2/pcboard.dat", size);
    const std::string drive = "TIDEWARDEN_DRIVE_C=" + folder.path();
    // posix_spawn takes pointers to non-const char, hence the casts. Both arrays must end in a
    // null pointer, and `drive` must live until the call returns because envp points into it.
    char* const argv[] = {const_cast<char*>(TIDEWRDN), const_cast<char*>("--show"), const_cast<char*>("C"),
                          const_cast<char*>("PCB"),    const_cast<char*>("2"),      nullptr};
    // The child gets this one variable and nothing of the test's own environment.
    char* const envp[] = {const_cast<char*>(drive.c_str()), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn returns the error number itself, 0 for success, and does not set errno as fork
    // does.
    EXPECT_EQ(posix_spawn(&child, TIDEWRDN, &quiet, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    rusage usage{};
    // wait4 reports on this one child. getrusage for all children would give the largest peak of
    // any waited for so far, so a big earlier run would hide the figure wanted here.
    EXPECT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_EQ(WEXITSTATUS(status), 2) << "a file of no lines holds no event";
    // Linux counts ru_maxrss in KiB, the unit of the limit in the test below.
    return usage.ru_maxrss;
}

TEST(Tidewrdn, ShowReadsANodeFileOfAnySizeWithNoMoreMemoryThanASmallOne) {
    const long small_peak = peak_memory_of_show(0);
    // The shift is done in a 64-bit type: 256 << 20 is 268,435,456 bytes.
    const long large_peak = peak_memory_of_show(std::uintmax_t{256} << 20);
    std::cout << "peak memory of --show: " << small_peak << " KiB for an empty node file, " << large_peak
              << " KiB for one of 256 MiB with no line end\n";
    EXPECT_LT(large_peak - small_peak, 4 * 1024) << "KiB more for the large file: its line was held whole";
}

}  // namespace
}  // namespace tw::test
