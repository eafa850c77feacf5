// The console operations on a scripted keyboard and a fake clock.
#include "console/console.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "console/tests/console_rig.h"

namespace tw::test {
namespace {

std::string entry_for(const std::string& typed) {
    ConsoleRig rig;
    rig.host.type(typed);
    std::string result;
    EXPECT_EQ(rig.run([&](Console& c) { result = c.prompt_line("Q"); }), 0);
    return result;
}

TEST(PromptLine, ReturnsTheEntryByTheBlankAndQuoteRules) {
    struct Case {
        const char* typed;
        const char* result;
    } cases[] = {
        {"y\r", "y"},
        {"  y  \r", "y"},
        {"\t y\r", "y"},
        {"\r", ""},
        {"\"a,b\"\r", "a,b"},
        {"\" a \"\r", " a "},
        {"\"open\r", "open"},
        {"ab\"c\r", "ab\"c"},
        {"ab\bc\r", "ac"},
        {"\b\bx\r", "x"},
        {"ab\x7f"
         "c\r",
         "ac"},  // DEL, which a terminal's backspace key sends, erases as BS does
        {"\x7f\x7fx\r", "x"},
        {"x\n", "x"},
        {"\xC3\xA9t\xC3\xA9\r", "\x82t\x82"},
        {"\t y\tz\r", "y\tz"},
        {"a,b\r1\r", "1"},
        {"\"a\"b\r2\r", "2"},
        {"\"a\"  \r", "a"},
        {"\x1b[Ax\r", "x"},
        {"\x1bxab\r", "ab"},
        {"a\x1b"
         "5b\r",
         "ab"},  // Alt+x and Alt+5 are extended keys
    };
    for (const auto& c : cases) EXPECT_EQ(entry_for(c.typed), c.result) << c.typed;
}

TEST(PromptLine, ShowsThePromptAQuestionMarkAndTheEcho) {
    ConsoleRig rig;
    rig.host.type("hello\r");
    rig.run([](Console& c) {
        c.move_cursor(3, 5);
        c.set_color(4);
        c.prompt_line(" Name ");
    });
    EXPECT_EQ(rig.row(3), "     Name ? hello");
    EXPECT_EQ(rig.color(3, 6), 4);
    EXPECT_EQ(rig.color(3, 13), 4);
}

TEST(PromptLine, RedoFromStartAsksAgainBelow) {
    ConsoleRig rig;
    rig.host.type("a,b\rok\r");
    std::string result;
    rig.run([&](Console& c) {
        c.move_cursor(5, 1);
        result = c.prompt_line("Q");
    });
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(rig.row(5), "Q? a,b");
    EXPECT_EQ(rig.row(6), "");
    EXPECT_EQ(rig.row(7), "Redo from start");
    EXPECT_EQ(rig.row(8), "Q? ok");
}

TEST(PromptLine, AnEntryOnRow24ScrollsAfterEnter) {
    ConsoleRig rig;
    rig.host.type("x\r");
    rig.run([](Console& c) {
        c.move_cursor(23, 1);
        c.print_text("above");
        c.move_cursor(24, 1);
        c.prompt_line("Q");
    });
    EXPECT_EQ(rig.row(22), "above");
    EXPECT_EQ(rig.row(23), "Q? x");
    EXPECT_EQ(rig.row(24), "");
}

TEST(PromptLine, TakesAt255CharactersAndBeepsForMore) {
    ConsoleRig rig;
    rig.host.type(std::string(257, 'z') + "\r");
    std::string result;
    rig.run([&](Console& c) { result = c.prompt_line("Q"); });
    EXPECT_EQ(result, std::string(255, 'z'));
    EXPECT_EQ(rig.host.bells(), 2);
}

TEST(PromptLine, BackspaceErasesAcrossAWrappedRow) {
    ConsoleRig rig;
    rig.host.type(std::string(78, 'a') + "bc\b\b\bX\r");
    std::string result;
    rig.run([&](Console& c) { result = c.prompt_line(""); });
    EXPECT_EQ(result, std::string(77, 'a') + "X");
    EXPECT_EQ(rig.row(1), "? " + std::string(77, 'a') + "X");
    EXPECT_EQ(rig.row(2), "");
}

TEST(PromptLine, CtrlCBreaksTheProgram) {
    ConsoleRig rig;
    rig.host.type("ab\x03");
    rig.host.type("k", 1);
    EXPECT_EQ(rig.run([](Console& c) { c.prompt_line("Q"); }), 1);
    EXPECT_EQ(rig.row(1), "Q? ab");
    EXPECT_EQ(rig.row(2), "*Break*");
    EXPECT_EQ(rig.row(4), "Hit any key to return to system");
}

TEST(PromptLine, EndOfInputEndsTheProgramInsteadOfWaiting) {
    ConsoleRig rig;
    rig.host.type("partial");
    EXPECT_EQ(rig.run([](Console& c) { c.prompt_line("Q"); }), 1);
    EXPECT_EQ(rig.row(2), "Input past end of file - reading the keyboard");
}

// Lines printed between two waits: sent now and then while the work takes its
// time, and not at all while it is quick, which the next wait then shows at once.
TEST(PrintLine, LongWorkIsShownAFewTimesASecondAndQuickWorkAtItsWait) {
    for (double step : {0.03, 0.0}) {
        SCOPED_TRACE("seconds between lines: " + std::to_string(step));
        ConsoleRig rig;
        int frames = 0;
        rig.run([&](Console& c) {
            std::size_t sent = rig.host.output().size();
            for (int line = 0; line < 20; ++line) {
                c.print_line("node " + std::to_string(line));
                if (rig.host.output().size() > sent) ++frames;
                sent = rig.host.output().size();
                rig.host.advance(step);
            }
        });
        if (step > 0) {
            EXPECT_GE(frames, 4) << "0.6 s of work, sent about every 0.1 s";
            EXPECT_LE(frames, 6);
        } else {
            EXPECT_EQ(frames, 1) << "only the first line, the screen not having been sent before";
        }
        EXPECT_EQ(rig.row(20), "node 19");
    }
}

TEST(PollKey, DecodesOrdinaryAndExtendedKeys) {
    struct Case {
        const char* typed;
        std::string key;
    } cases[] = {
        {"a", "a"},
        {"\xC3\xA9", "\x82"},
        {"\x1b", "\x1b"},
        {"\x1b[A", std::string("\0H", 2)},
        {"\x1b[B", std::string("\0P", 2)},
        {"\x1b[D", std::string("\0K", 2)},
        {"\x1b[C", std::string("\0M", 2)},
        {"\x1b[H", std::string("\0G", 2)},
        {"\x1bOF", std::string("\0O", 2)},
        {"\x1b[5~", std::string("\0I", 2)},
        {"\x1b[6~", std::string("\0Q", 2)},
        {"\x1b[2~", std::string("\0R", 2)},
        {"\x1b[3~", std::string("\0S", 2)},
        {"\x1bOP", std::string("\0;", 2)},
        {"\x1b[15~", std::string("\0?", 2)},
        {"\x1b[21~", std::string("\0D", 2)},
        {"\x1b[1;5A", std::string("\0H", 2)},
        {"\x1b[Z", std::string("\0\x0f", 2)},             // Shift-Tab
        {"\x1b[99~", std::string("\0\0", 2)},             // a key DOS had no code for
        {"\x1b[5555555555555~", std::string("\0\0", 2)},  // a number past any int
        {"\x1b[00000000000015~", std::string("\0?", 2)},
        {"\xE2\x82\xAC", std::string("\0\0", 2)},  // the euro sign, which code page 437 lacks
        {"\x1bx", std::string("\0-", 2)},          // Alt+X
        {"\x1bQ", std::string("\0\x10", 2)},       // Alt+Q
        {"\x1b"
         "0",
         std::string("\0\x81", 2)},         // Alt+0
        {"\x1b.", std::string("\0\0", 2)},  // Alt and a key DOS had no code for
    };
    for (const auto& c : cases) {
        ConsoleRig rig;
        rig.host.type(c.typed);
        std::string key;
        rig.run([&](Console& con) { key = con.poll_key(); });
        EXPECT_EQ(key, c.key) << "typed " << c.typed + 1;
        EXPECT_EQ(rig.host.unread(), 0);
    }
}

// Any key the keyboard delivers ends a key wait; only an entry refuses, with
// a beep, a character that code page 437 lacks.
TEST(PollKey, ReturnsNothingWhenNoKeyWaitsAndAnyKeyEndsAKeyWaitButNotAnEntry) {
    ConsoleRig rig;
    rig.host.type("\xE2\x82\xAC", 5);  // the euro sign, later
    rig.host.type(
        "\xE2\x82\xAC"
        "a\r",
        6);
    std::string before, key, entry;
    rig.run([&](Console& c) {
        before = c.poll_key();
        key = c.wait_key();
        entry = c.prompt_line("Q");
    });
    EXPECT_EQ(before, "");
    EXPECT_EQ(key, std::string("\0\0", 2));
    EXPECT_EQ(entry, "a");
    EXPECT_EQ(rig.host.bells(), 1) << "the entry beeps at the euro sign, the key wait does not";
}

// Esc and a character at once is Alt and that key; Esc and a key typed after
// it, or a control key with it, are the two keys in turn.
TEST(PollKey, EscFollowedByAKeyGivesBothInTurn) {
    struct Case {
        const char* what;
        double second_after;  // seconds after the Esc
        const char* second_typed;
        const char* second;
    };
    for (const Case& c : {Case{"x typed a moment later", 0.2, "x", "x"}, Case{"Enter at once", 0, "\r", "\r"}}) {
        ConsoleRig rig;
        rig.host.type("\x1b");
        rig.host.type(c.second_typed, c.second_after);
        std::string first, second;
        rig.run([&](Console& con) {
            first = con.poll_key();
            second = con.wait_key();
        });
        EXPECT_EQ(first, "\x1b") << c.what;
        EXPECT_EQ(second, c.second) << c.what;
    }
}

TEST(PauseSeconds, LastsItsTimeWhenNoKeyComes) {
    ConsoleRig rig;
    double before = rig.host.now();
    rig.run([](Console& c) { c.pause_seconds(3); });
    EXPECT_NEAR(rig.host.now() - before, 3, 0.05);
}

TEST(PauseSeconds, ANewKeyEndsItAndStaysWaiting) {
    ConsoleRig rig;
    rig.host.type("k", 1.5);
    double before = rig.host.now();
    std::string key;
    rig.run([&](Console& c) {
        c.pause_seconds(3);
        EXPECT_NEAR(rig.host.now() - before, 1.5, 0.05);
        key = c.poll_key();
    });
    EXPECT_EQ(key, "k");
}

TEST(PauseSeconds, AKeyThatWaitedBeforeDoesNotShortenIt) {
    ConsoleRig rig;
    rig.host.type("w");
    double before = rig.host.now();
    rig.run([&](Console& c) { c.pause_seconds(2); });
    EXPECT_NEAR(rig.host.now() - before, 2, 0.05);
    EXPECT_EQ(rig.host.unread(), 1);
}

TEST(PauseSeconds, WithNothingTypedAheadWaitsOnTheKeyboardOnceInsteadOfPolling) {
    ConsoleRig rig;
    rig.run([](Console& c) { c.pause_seconds(1); });
    EXPECT_EQ(rig.host.input_waits(), std::vector<double>{1.0});
    EXPECT_TRUE(rig.host.sleeps().empty());
}

TEST(FatalError, ShowsMessagePlaceAndTheKeyPromptThenWaitsForAFreshKey) {
    ConsoleRig rig;
    rig.host.type("typed ahead");  // emptied from the buffer, not taken as the answer
    rig.host.type("k", 2);
    int code = rig.run([](Console& c) {
        c.move_cursor(10, 1);
        c.print_text("working");
        c.fatal_error("Disk full", "writing C:\\PCB\\pcboard.dat");
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(rig.row(10), "working");
    EXPECT_EQ(rig.row(11), "Disk full - writing C:\\PCB\\pcboard.dat");
    EXPECT_EQ(rig.row(12), "");
    EXPECT_EQ(rig.row(13), "Hit any key to return to system");
    EXPECT_EQ(rig.host.unread(), 0);
    EXPECT_GE(rig.host.now() - 1000, 2);  // it waited for the key that came later
}

// The key that ends the failure screen is taken whole: nothing of an arrow, a
// function key, Alt and a letter or a character of several bytes is left for the shell.
TEST(FatalError, TheKeyThatEndsItIsTakenWhole) {
    for (const char* key : {"\x1b[A", "\x1b[15~", "\xE2\x82\xAC", "\x1bx", "k"}) {
        ConsoleRig rig;
        rig.host.type(key, 2);
        EXPECT_EQ(rig.run([](Console& c) { c.fatal_error("Disk full", "writing C:\\PCB\\pcboard.dat"); }), 1);
        EXPECT_EQ(rig.host.unread(), 0) << "typed " << key + 1;
        EXPECT_EQ(rig.host.reported(), std::vector<std::string>{"Disk full - writing C:\\PCB\\pcboard.dat"});
    }
}

// A name from the node tree or a settings file may hold bytes that a terminal
// obeys: standard error gets them as the screen shows them.
TEST(FatalError, ControlBytesOfThePlaceReachStandardErrorAsTheScreenShowsThem) {
    ConsoleRig rig;
    rig.host.type("k", 2);
    const std::string place = "opening C:\\\x1b]0;PWNED\x07\x1b[2J\\pcboard.dat";
    EXPECT_EQ(rig.run([&](Console& c) { c.fatal_error("Path not found", place); }), 1);
    ASSERT_EQ(rig.host.reported().size(), 1u);
    const std::string& told = rig.host.reported()[0];
    EXPECT_EQ(told.find_first_of("\x1b\x07"), std::string::npos) << told;
    EXPECT_EQ(told, "Path not found - opening C:\\\u2190]0;PWNED\u2022\u2190[2J\\pcboard.dat");
}

// An exception of any type that reaches the top of a program is a message
// with the key wait and exit code 1, never an abort.
TEST(FatalError, AnExceptionOfAnotherTypeEndsTheProgramWithAMessage) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* shown;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::out_of_range("stoul"); }, "Internal error - stoul"},
        {"anything else", [] { throw 42; }, "Internal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        rig.host.type("k", 2);
        EXPECT_EQ(rig.run([&](Console&) { c.fault(); }), 1);
        EXPECT_EQ(rig.row(2), c.shown);
        EXPECT_EQ(rig.row(4), "Hit any key to return to system");
        EXPECT_EQ(rig.host.reported(), std::vector<std::string>{c.shown});
    }
}

TEST(StartProgram, ReportsAProgramThatIsNotFoundAndGoesOn) {
    ConsoleRig rig;
    rig.host.on_start = [](const std::string&) { return StartResult::not_found; };
    int code = rig.run([](Console& c) {
        EXPECT_EQ(c.start_program("tidewrdn"), Console::kNotFoundExitCode);
        c.print_line("after");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rig.row(1), "Bad command or file name");
    EXPECT_EQ(rig.row(2), "after");
    EXPECT_EQ(rig.host.started(), std::vector<std::string>{"tidewrdn"});
    EXPECT_EQ(rig.host.reported(), std::vector<std::string>{"Bad command or file name"}) << "a script reads it too";
}

// The rule of every platform: the program by the full path that the host found
// (beside this one, else on PATH), through the interpreter where the platform
// has one; nothing at all where none was found, so that nothing the current
// folder holds under the name is ever run.
TEST(StartProgram, RunsTheProgramFoundByItsFullPathThroughTheInterpreterIfAny) {
    struct Case {
        const char* what;
        std::optional<std::string> comspec;
        bool found;
        std::vector<std::vector<std::string>> runs;
        const char* shown;
    };
    const std::string path = "/opt/tidewarden/bin/tidewrdn";
    const Case cases[] = {
        {"found, no interpreter", std::nullopt, true, {{path}}, ""},
        {"found, through COMSPEC", "/bin/sh", true, {{"/bin/sh", "/C", path}}, ""},
        {"an empty COMSPEC is none", "", true, {{path}}, ""},
        {"nowhere", std::nullopt, false, {}, "Bad command or file name"},
        {"nowhere, with COMSPEC: the interpreter is not asked to look",
         "/bin/sh",
         false,
         {},
         "Bad command or file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        if (c.comspec) rig.host.set_environment("COMSPEC", *c.comspec);
        if (!c.found) rig.host.programs.clear();
        rig.run([](Console& console) { console.start_program("tidewrdn"); });
        EXPECT_EQ(rig.host.runs(), c.runs);
        EXPECT_EQ(rig.row(1), c.shown);
        EXPECT_EQ(rig.host.reported(), c.found ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
    }
}

TEST(StartProgram, AnInterpreterThatCannotStartIsFatal) {
    struct Case {
        StartResult result;
        const char* message;
    } cases[] = {{StartResult::failed, "Illegal function call"},
                 {StartResult::not_found, "Illegal function call"},  // the interpreter itself cannot be run
                 {StartResult::out_of_memory, "Out of memory"}};
    for (const auto& c : cases) {
        ConsoleRig rig;
        rig.host.set_environment("COMSPEC", "/bin/sh");
        rig.host.on_start = [&](const std::string&) { return c.result; };
        EXPECT_EQ(rig.run([](Console& con) { con.start_program("tidewrdn"); }), 1);
        EXPECT_EQ(rig.row(2).rfind(c.message, 0), 0u) << rig.row(2);
    }
}

// On DOS a started program found the screen and the cursor as its starter
// left them: what it did not draw stays until it clears the screen.
TEST(StartProgram, HandsOverTheScreenWhichTheStartedProgramKeepsUntilItClears) {
    ConsoleRig starter;
    starter.run([](Console& c) {
        c.set_color(6);
        c.move_cursor(1, 1);
        c.print_line(" Loading....       ");
        c.start_program("tidewrdn");
    });
    ASSERT_EQ(starter.host.screens_handed_over().size(), 1u);

    ConsoleRig started;
    started.host.set_environment(kScreenVariable, starter.host.screens_handed_over().front());
    int code = started.run([](Console& c) { c.fatal_error("File not found", "opening numbers.dat"); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(started.row(1), " Loading....");
    EXPECT_EQ(started.color(1, 2), 6);
    EXPECT_EQ(started.row(2), "");
    EXPECT_EQ(started.row(3), "File not found - opening numbers.dat");
    EXPECT_EQ(started.host.output().find("Loading"), std::string::npos) << "drawn again over itself";

    // Anything that is no snapshot is ignored: the program starts on a blank screen, as when started alone.
    for (const char* handed : {"", "garbage", "1,1,00"}) {
        ConsoleRig alone;
        alone.host.set_environment(kScreenVariable, handed);
        alone.run([](Console& c) { c.fatal_error("File not found", "opening numbers.dat"); });
        EXPECT_EQ(alone.row(2), "File not found - opening numbers.dat") << handed;
    }
}

// After every hand-back, whatever the start came to, text comes in the colour set.
TEST(StartProgram, TextAfterAnyHandBackComesInTheColourSet) {
    for (StartResult result : {StartResult::finished, StartResult::not_found}) {
        ConsoleRig rig;
        rig.host.on_start = [&](const std::string&) { return result; };
        rig.run([](Console& c) {
            c.set_color(6);
            c.print_line("before");
            c.start_program("tidewrdn");
            c.print_line("after");
        });
        std::string output = rig.host.output();
        std::size_t released = output.find("\x1b[0m");  // the release before the start
        ASSERT_NE(released, std::string::npos);
        std::size_t colour = output.find(";33m", released);  // brown, as the terminal knows it
        std::size_t after = output.find(result == StartResult::finished ? "after" : "Bad command", released);
        ASSERT_NE(after, std::string::npos) << output;
        EXPECT_LT(colour, after) << "no colour set after the release";
    }
}

}  // namespace
}  // namespace tw::test
