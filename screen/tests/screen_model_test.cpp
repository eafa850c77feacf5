/*
 * Checks how the screen model places text, moves its cursor, wraps, scrolls and clears. Each test
 * builds its own ScreenModel, drives it with cursor moves, writes and line ends, then reads back
 * cells, row text and the cursor, so no state passes between tests. Rows and columns count from 1,
 * and rows 1 to 24 scroll while row 25 stays put.
 */
#include "screen/screen_model.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

std::string trimmed(const ScreenModel& screen, int row) {
    std::string text = screen.text(row);
    // On a row of blanks the search gives npos, and npos + 1 wraps to 0, so the result is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(ScreenModel, StartsBlankInWhiteWithTheCursorHome) {
    ScreenModel screen;
    EXPECT_EQ(screen.row(), 1);
    EXPECT_EQ(screen.column(), 1);
    EXPECT_EQ(screen.color(), 7);
    EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 7}));
}

TEST(ScreenModel, WritesAtTheCursorInTheCurrentColor) {
    ScreenModel screen;
    screen.move_cursor(3, 10);
    screen.set_color(14);
    screen.write("abc");
    EXPECT_EQ(screen.text(3, 10, 3), "abc");
    EXPECT_EQ(screen.cell(3, 12), (Cell{'c', 14}));
    EXPECT_EQ(screen.row(), 3);
    EXPECT_EQ(screen.column(), 13);
}

TEST(ScreenModel, TextTooLongForTheRowStartsOnTheNextRow) {
    ScreenModel screen;
    screen.move_cursor(5, 75);
    screen.write("0123456789");  // 10 cells, 6 left
    EXPECT_EQ(trimmed(screen, 5), "");
    EXPECT_EQ(trimmed(screen, 6), "0123456789");
}

TEST(ScreenModel, TextLongerThanARowFromColumnOneWrapsCharacterByCharacter) {
    ScreenModel screen;
    screen.move_cursor(2, 1);
    screen.write(std::string(80, 'a') + "bc");
    EXPECT_EQ(trimmed(screen, 2), std::string(80, 'a'));
    EXPECT_EQ(trimmed(screen, 3), "bc");
    EXPECT_EQ(screen.column(), 3);
}

TEST(ScreenModel, TextThatJustFitsStaysOnItsRowAndOneLineEndFollows) {
    ScreenModel screen;
    screen.move_cursor(4, 71);
    screen.write("0123456789");
    EXPECT_EQ(screen.text(4, 71, 10), "0123456789");
    // Column 81 is one past the edge: a full row does not wrap until more text comes, so the line
    // end below moves down one row, not two.
    EXPECT_EQ(screen.column(), 81);
    screen.line_end();
    EXPECT_EQ(screen.row(), 5);
    EXPECT_EQ(screen.column(), 1);
}

TEST(ScreenModel, LineEndOnRow24ScrollsRowsOneTo24AndLeavesRow25) {
    ScreenModel screen;
    for (int row = 1; row <= 24; ++row) {
        screen.move_cursor(row, 1);
        screen.write("row " + std::to_string(row));
    }
    screen.set_cell(25, 1, Cell{'X', 7});
    screen.line_end();
    EXPECT_EQ(trimmed(screen, 1), "row 2");
    EXPECT_EQ(trimmed(screen, 23), "row 24");
    EXPECT_EQ(trimmed(screen, 24), "");
    EXPECT_EQ(screen.cell(25, 1).ch, 'X');
    EXPECT_EQ(screen.row(), 24);
    EXPECT_EQ(screen.column(), 1);
    EXPECT_EQ(screen.scrolls(), 1u);
}

TEST(ScreenModel, WrappingPastRow24Scrolls) {
    ScreenModel screen;
    screen.move_cursor(24, 79);
    screen.write("ab");  // fits: 79 and 80
    screen.write("c");   // goes on in column 1 of the next row
    // The second write scrolled the screen by one row, which carried "ab" from row 24 up to 23.
    EXPECT_EQ(screen.text(23, 79, 2), "ab");
    EXPECT_EQ(screen.text(24, 1, 1), "c");
}

TEST(ScreenModel, ClearBlanksRows1To24AndHomesTheCursor) {
    ScreenModel screen;
    screen.move_cursor(10, 10);
    screen.write("x");
    screen.clear();
    EXPECT_EQ(trimmed(screen, 10), "");
    EXPECT_EQ(screen.row(), 1);
    EXPECT_EQ(screen.column(), 1);
}

}  // namespace
}  // namespace tw
