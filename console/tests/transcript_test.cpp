// The plain-text transcript that replaces the terminal display where the output is no terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/console.h"
#include "console/tests/fake_host.h"
#include "files/tests/temp_folder.h"

namespace tw::test {
namespace {

struct TranscriptRig {
    TempFolder folder;
    FakeHost host{folder.path()};
    Console console;

    explicit TranscriptRig(bool utf8 = true) : console(host, utf8, Console::Output::transcript) {}
    int run(const std::function<void(Console&)>& flow) {
        return console.run([&] { flow(console); });
    }
};

TEST(Transcript, AQuestionStandsOnItsLineBeforeTheAnswerWhichThenEndsTheSameLine) {
    TranscriptRig rig;
    std::string before_answer;
    rig.host.on_read = [&](int) {
        if (before_answer.empty()) before_answer = rig.host.output();
    };
    rig.host.type("PX\bCB\r");
    rig.run([](Console& console) {
        console.set_color(4);
        console.move_cursor(11, 5);
        console.print_line("Header");
        console.move_cursor(13, 5);
        console.prompt_line(" Your nodes directory");
    });
    EXPECT_EQ(before_answer, "    Header\n     Your nodes directory?") << "the question, with no line end yet";
    EXPECT_EQ(rig.host.output(),
              "    Header\n"
              "     Your nodes directory? PCB\n")
        << "the answer as entered, its correction not shown";
}

// A question asked again on its own row, with the same text, is asked again in
// the transcript too, with the answer then typed; what a longer first answer
// left on the screen behind a shorter second one is no part of that answer.
TEST(Transcript, EveryQuestionAskedGetsItsLineWithTheAnswerTyped) {
    TranscriptRig rig;
    rig.host.type("yes\rn\r0\r0\r\r");
    rig.run([](Console& console) {
        for (int ask = 0; ask < 2; ++ask) {
            console.move_cursor(5, 1);
            console.prompt_line("Sure (Y/N) ");
        }
        for (int ask = 0; ask < 3; ++ask) {
            console.move_cursor(7, 1);
            console.prompt_line("Enter Node Number To Set ");
        }
    });
    EXPECT_EQ(rig.host.output(),
              "Sure (Y/N) ? yes\n"
              "Sure (Y/N) ? n\n"
              "Enter Node Number To Set ? 0\n"
              "Enter Node Number To Set ? 0\n"
              "Enter Node Number To Set ?\n");
}

// Text that the screen wrapped at column 80 is one line, blanks at the wrap kept,
// so that a search for a name finds it whole.
TEST(Transcript, ALineTheScreenWrappedIsOneLine) {
    TranscriptRig rig;
    const std::string words = std::string(70, '-') + " set TIDEWARDEN_DRIVE_C to its folder";
    rig.host.type("answer\r");
    rig.run([&](Console& console) {
        console.print_line(words);
        console.print_line(std::string(79, '=') + " and on");
        console.prompt_line(std::string(75, '?'));
    });
    EXPECT_EQ(rig.host.output(),
              words + "\n" + std::string(79, '=') + " and on\n" + std::string(75, '?') + "? answer\n");
}

TEST(Transcript, EveryLineOfALongRunComesOutOnceInOrderAlthoughTheScreenScrolls) {
    TranscriptRig rig;
    rig.run([](Console& console) {
        console.clear_screen();
        for (int node = 1; node <= 99; ++node) console.print_line(" Node: " + std::to_string(node) + " Modified");
        console.print_line(" Finished");
    });
    std::string expected;
    for (int node = 1; node <= 99; ++node) expected += " Node: " + std::to_string(node) + " Modified\n";
    EXPECT_EQ(rig.host.output(), expected + " Finished\n");
}

TEST(Transcript, ARowWrittenOverBeforeTheScreenIsShownComesOutAsItEndsUpAndAClearedScreenStaysInIt) {
    TranscriptRig rig;
    rig.host.type("k");
    rig.run([](Console& console) {
        console.update_screen();
        console.move_cursor(1, 4);
        console.print_line("+------------+");
        console.move_cursor(1, 7);
        console.print_line("Title");
        console.move_cursor(3, 1);
        console.print_line("Press a key");
        console.wait_key();
        console.clear_screen();
        console.move_cursor(1, 1);
        console.print_line("Next screen");
    });
    EXPECT_EQ(rig.host.output(), "   +--Title-----+\nPress a key\nNext screen\n");
}

TEST(Transcript, HoldsNoEscapeSequenceNoColourAndNoBellAndShowsCodePage437AsUnicodeOrAscii) {
    for (bool utf8 : {true, false}) {
        TranscriptRig rig(utf8);
        rig.host.type(std::string(300, 'x') + "\r");  // an entry beeps past 255 characters
        rig.run([](Console& console) {
            console.set_color(14);
            console.print_line("\xDA\xC4\xBF \x01 caf\x82");
            console.beep();
            console.prompt_line("Long");
        });
        const std::string& out = rig.host.output();
        EXPECT_EQ(out.find_first_of("\x1b\a\r"), std::string::npos) << out;
        std::string first_line = out.substr(0, out.find('\n'));
        EXPECT_EQ(first_line, utf8 ? "┌─┐ ☺ café" : "+-+ * cafe");
        EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 255) << "each typed character once, none beyond 255";
    }
}

TEST(Transcript, AFatalErrorEndsWithItsKeyPromptOnALineOfItsOwn) {
    TranscriptRig rig;
    int exit_code = rig.run([](Console& console) { console.fatal_error("File not found", "opening dir.dat"); });
    EXPECT_EQ(exit_code, 1);
    EXPECT_EQ(rig.host.output(), "File not found - opening dir.dat\nHit any key to return to system\n");
}

TEST(Transcript, AProgramStartedOnTheScreenWritesOnlyWhatItChanges) {
    // What a first program showed and handed over.
    ScreenModel handed;
    handed.move_cursor(1, 2);
    handed.write("Loading....");
    handed.line_end();
    handed.write("Press");
    TranscriptRig rig;
    rig.host.set_environment(kScreenVariable, handed.snapshot());
    rig.run([](Console& console) {
        console.print_line(" any key");
        console.print_line("The updater's line");
    });
    EXPECT_EQ(rig.host.output(), "Press any key\nThe updater's line\n");
}

// A log collecting many runs says which is which; a program started on the screen of
// another continues that run's log and adds no heading of its own.
TEST(Transcript, StartsWithItsHeadingUnlessItContinuesAHandedScreen) {
    for (bool handed_over : {false, true}) {
        TempFolder folder;
        FakeHost host{folder.path()};
        if (handed_over) {
            ScreenModel handed;
            handed.write("Loading....");
            handed.line_end();
            host.set_environment(kScreenVariable, handed.snapshot());
        }
        Console console(host, true, Console::Output::transcript,
                        "tidewrdn (Tidewarden) 1.0, run 2026-12-25 06:00:01 +0100");
        console.run([&] { console.print_line("The updater's line"); });
        EXPECT_EQ(host.output(), handed_over ? "The updater's line\n"
                                             : "tidewrdn (Tidewarden) 1.0, run 2026-12-25 06:00:01 +0100\n"
                                               "The updater's line\n");
    }
}

}  // namespace
}  // namespace tw::test
