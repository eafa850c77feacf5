// The display's output, fed to a real terminal emulator, must show the model.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "screen/ansi_display.h"
#include "cp437/cp437.h"

namespace tw {
namespace {

// An emulated terminal of 25 rows by 80 columns. Callers count rows and columns from 1 as the
// model does, while libvterm counts from 0, so cell() subtracts one and users of cursor() add it.
class Terminal {
public:
    Terminal() : vt_(vterm_new(25, 80)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        feed("\x1b[1;1Hshell text\x1b[25;1Hrow 25");  // what stood there before the program
    }
    // The screen belongs to the terminal and is freed with it.
    ~Terminal() { vterm_free(vt_); }
    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
        return c;
    }
    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// Every cell of rows 1-24 shows the model's character, and non-blanks its colour.
// What `display` sends to the output as it starts, and as it updates to `model`.
std::string start(AnsiDisplay& display) {
    std::string sent;
    display.start([&](std::string_view bytes) { sent += bytes; });
    return sent;
}
std::string update(AnsiDisplay& display, const ScreenModel& model) {
    std::string sent;
    display.update(model, [&](std::string_view bytes) { sent += bytes; });
    return sent;
}

// The ASSERTs leave only this helper, not the test that calls it, so a caller that should stop
// must ask for the fatal failure itself.
void expect_shows(const Terminal& terminal, const ScreenModel& model, bool utf8) {
    for (int row = 1; row <= 24; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell& want = model.cell(row, column);
            VTermScreenCell got = terminal.cell(row, column);
            // The emulator reports 0 for a cell that holds no character, which looks like a blank.
            char32_t glyph = got.chars[0] ? got.chars[0] : U' ';
            char32_t expected = utf8 ? cp437_to_unicode(want.ch) : static_cast<char32_t>(cp437_ascii_standin(want.ch));
            ASSERT_EQ(glyph, expected) << "row " << row << " column " << column;
            // The display may leave a blank in another foreground colour, since none shows, so
            // only other characters have theirs compared.
            if (want.ch != ' ') {
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg));
                EXPECT_EQ(got.fg.indexed.idx, xterm_color(want.color)) << "row " << row << " column " << column;
            }
        }
    }
    EXPECT_EQ(terminal.cursor().row + 1, model.row());
    // After the 80th column the model says 81, but a terminal's cursor has no such place and stays
    // on 80.
    EXPECT_EQ(terminal.cursor().col + 1, std::min(model.column(), 80));
}

TEST(AnsiDisplay, ShowsTheModelThroughClearsWritesAndScrolls) {
    for (bool utf8 : {true, false}) {
        Terminal terminal;
        AnsiDisplay display(utf8);
        ScreenModel model;
        terminal.feed(start(display));
        // The clear raises the model's count above what the display has seen, so the first update
        // erases the shell's text line by line.
        model.clear();
        for (int color = 0; color < 16; ++color) {
            model.set_color(color);
            model.move_cursor(color + 1, 4);
            model.write("\xDA\xC4\xBF colour " + std::to_string(color) + " \x82\x81");
        }
        terminal.feed(update(display, model));
        expect_shows(terminal, model, utf8);

        for (int i = 0; i < 30; ++i) {  // more lines than the text area holds
            model.write("line " + std::to_string(i));
            model.line_end();
            if (i % 7 == 0) terminal.feed(update(display, model));
        }
        terminal.feed(update(display, model));
        expect_shows(terminal, model, utf8);

        // This holds through the scrolls because start() set the margins to rows 1-24; without
        // them a newline on row 24 would step down into row 25.
        VTermScreenCell row25 = terminal.cell(25, 1);
        EXPECT_EQ(row25.chars[0], U'r') << "row 25 is never touched";
    }
}

TEST(AnsiDisplay, AfterAnotherProgramDrewLeavesItsScreenAndDrawsOnlyNewChanges) {
    Terminal terminal;
    AnsiDisplay display(true);
    ScreenModel model;
    model.clear();
    model.move_cursor(5, 5);
    model.write("mine");
    terminal.feed(update(display, model));
    terminal.feed("\x1b[2J\x1b[5;5Hother program\x1b[9;1H");
    // adopt() takes the model's cells and cursor as already shown, although the terminal holds
    // something else, so the update has no difference to send.
    display.adopt(model);
    EXPECT_EQ(update(display, model), "") << "nothing drawn, the cursor left where the other program put it";
    model.move_cursor(7, 1);
    model.write("new");
    terminal.feed(update(display, model));
    // The other program's "o" still stands where the model holds the "m" of "mine": the cell did
    // not change after adopt(), so it was not drawn.
    EXPECT_EQ(terminal.cell(5, 5).chars[0], U'o');
    EXPECT_EQ(terminal.cell(7, 1).chars[0], U'n');
}

// Each bell the model rang sounds once, after what was drawn with it; a
// screen taken over from another program brings none of its bells.
TEST(AnsiDisplay, RingsEachBellOfTheModelOnce) {
    AnsiDisplay display(true);
    ScreenModel model;
    model.write("x");
    model.ring_bell();
    model.ring_bell();
    const std::string sent = update(display, model);
    EXPECT_EQ(sent.substr(sent.size() - 2), "\a\a");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 2);
    EXPECT_EQ(update(display, model), "");
    model.ring_bell();
    // The third bell is counted as seen here, before an update could sound it.
    display.adopt(model);
    EXPECT_EQ(update(display, model), "");
}

// Random writes, erasures, moves, scrolls and clears, shown after every few
// steps: whatever shortcuts the display takes, the terminal shows the model.
TEST(AnsiDisplay, ShowsTheModelAfterEveryUpdateOfARandomSession) {
    for (bool utf8 : {true, false}) {
        // Fixed seeds make a failing session repeat with the same standard library; the
        // distribution's results may differ between libraries.
        std::mt19937 random(utf8 ? 7 : 11);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const std::string pieces[] = {"Node:", " ", "  ", "Modified", "\xDA\xC4\xC4\xBF", "05:30", "   ", "x"};
        Terminal terminal;
        AnsiDisplay display(utf8);
        ScreenModel model;
        terminal.feed(start(display));
        for (int step = 0; step < 3000; ++step) {
            switch (pick(0, 19)) {
                case 0: model.move_cursor(pick(1, 24), pick(1, 80)); break;
                case 1: model.set_color(pick(0, 15)); break;
                case 2: model.line_end(); break;
                case 3:
                    // One step in 20 * 21 = 420 on average, so about seven clears in a session and
                    // long stretches of scrolling between them.
                    if (pick(0, 20) == 0) model.clear();
                    break;
                // Long runs of blanks lead the display to erase to the line's end instead of
                // writing each one.
                case 4: model.write(std::string(pick(1, 80), ' ')); break;  // text blanked out
                // Changes a cell without moving the cursor, and gives a blank a colour that must
                // make no visible difference. The column is capped because it may be 81, which has
                // no cell.
                case 5: model.set_cell(model.row(), std::min(model.column(), 80), Cell{' ', 4}); break;
                default: model.write(pieces[pick(0, 7)]);
            }
            // About four steps pass between updates, so moves, writes, scrolls and clears pile up
            // and must be shown together.
            if (pick(0, 3) == 0) {
                terminal.feed(update(display, model));
                expect_shows(terminal, model, utf8);
                // Without this the session would go on after a mismatch and report it again at
                // later updates.
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// What an operator's terminal receives is little more than the text itself:
// no cursor moves over single blanks, no colour sent twice, scrolled rows moved by the terminal.
TEST(AnsiDisplay, SendsLittleMoreThanTheTextShown) {
    Terminal terminal;
    AnsiDisplay display(true);
    ScreenModel model;
    std::string sent = start(display);
    model.clear();
    for (int row = 1; row <= 12; ++row) {
        model.set_color(row % 2 ? 14 : 11);
        model.move_cursor(row, 10);
        std::string question = " Minutes Prior to Suspend All Activity ? " + std::to_string(row);
        model.write(question);
        sent += update(display, model);
    }
    model.set_color(4);
    // The first line follows the question on row 12; twelve line ends reach row 24 and the other
    // 87 scroll.
    for (int node = 1; node <= 99; ++node) {
        std::string progress = " Node:  " + std::to_string(node) + " Modified ";
        model.write(progress);
        model.line_end();
        sent += update(display, model);
    }
    // Fed only now, in the order it was sent, so the bytes that are counted are also shown to draw
    // the right screen.
    terminal.feed(sent);
    expect_shows(terminal, model, true);
    const auto& written = model.characters_written();
    const unsigned long text_bytes = std::accumulate(written.begin(), written.end(), 0ul);
    // 507 for the questions and 1971 for the progress lines make 2478, so at most 3717 bytes may
    // be sent, start() included.
    EXPECT_EQ(text_bytes, 12 * 41 + 9 + 2 * 3 + 99 * 18 + 9 + 2 * 90);  // the questions, the progress lines
    EXPECT_LE(sent.size(), text_bytes * 3 / 2) << sent.size() << " bytes sent for " << text_bytes << " bytes of text";
}

TEST(AnsiDisplay, ShowsCodePage437AsUnicode) {
    EXPECT_EQ(cp437_to_unicode(0xDA), U'┌');
    EXPECT_EQ(cp437_to_unicode(0xC4), U'─');
    EXPECT_EQ(cp437_to_unicode(0x82), U'é');
    EXPECT_EQ(cp437_to_unicode(0xE1), U'ß');
    EXPECT_EQ(unicode_to_cp437(U'é'), 0x82);
    EXPECT_EQ(unicode_to_cp437(U'€'), std::nullopt);
    EXPECT_EQ(cp437_ascii_standin(0xDA), '+');
    EXPECT_EQ(cp437_ascii_standin(0xC4), '-');
    EXPECT_EQ(cp437_ascii_standin(0xB3), '|');
    EXPECT_EQ(cp437_ascii_standin(0x82), 'e');
    // The round trip also proves that no two codes of the upper half share a Unicode character, as
    // one of them would then come back wrong.
    for (int code = 128; code < 256; ++code)
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(code))), code);
}

}  // namespace
}  // namespace tw
