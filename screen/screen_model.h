// The text screen as cells: 25 rows of 80 code-page-437 characters, each with
// its foreground colour on black. Pure: it knows nothing of any terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t color = 7;
    bool operator==(const Cell&) const = default;
};

class ScreenModel {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;
    static constexpr int kTextRows = 24;  // rows 1-24 scroll; row 25 is never written

    // Blanks rows 1-24 on black and puts the cursor at row 1, column 1.
    void clear();
    // Puts the cursor at `row` (1-24), `column` (1-80).
    void move_cursor(int row, int column);
    void set_color(int color) { color_ = static_cast<std::uint8_t>(color & 15); }
    // Writes `text` at the cursor with the wrapping rules of the DOS screen.
    void write(std::string_view text);
    // Cursor to column 1 of the next row; on row 24 the text area scrolls instead.
    void line_end();
    // Writes one character where the cursor is, wrapping but never moving to a
    // new row first (typed characters of an entry).
    void put_char(std::uint8_t ch);
    // Rings the bell: the displays sound it once each time.
    void ring_bell() { ++bells_; }
    // Cursor to column 1 of the next row as a wrap does: the text goes on there.
    void wrap();
    // An entry begins at the cursor; it ends, where the cursor then stands, with end_entry().
    void begin_entry();
    void end_entry();

    // The text area and the cursor as text, and back: how a program started on
    // this screen learns what it shows. restore() takes nothing that is no snapshot.
    std::string snapshot() const;
    bool restore(std::string_view snapshot);

    const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
    void set_cell(int row, int column, Cell cell);
    // The characters of `row` from `column` on, `length` of them.
    std::string text(int row, int column = 1, int length = kColumns) const;
    int row() const { return row_; }
    // 1-80; 81 after the 80th column was written, until the next character wraps.
    int column() const { return column_; }
    int color() const { return color_; }
    // Counts every scroll of the text area, every clear and every bell, so a
    // display can follow cheaply what happened since it last looked.
    unsigned long scrolls() const { return scrolls_; }
    unsigned long clears() const { return clears_; }
    unsigned long bells() const { return bells_; }
    // What a transcript needs to tell the lines the program wrote from the cells:
    // a mark of the last write into `row` (0: none since it was cleared), so a
    // row written again with the same text is told apart;
    unsigned long stamp(int row) const { return rows_[row - 1].stamp; }
    // whether `row` goes on with the text of the row above, which wrapped into it;
    bool continues(int row) const { return rows_[row - 1].continues; }
    // the column where the entry being typed on `row` began (0: none);
    int entry_start(int row) const { return entry_row_ == row ? entry_column_ : 0; }
    bool entry_open() const { return entry_row_ != 0; }
    // the column behind the entry that ended last on `row`, until the row is written again (0: none).
    int entry_end(int row) const { return rows_[row - 1].entry_end; }
    // How often each character was written since the start: all the text the
    // program showed, against which a display's output is weighed.
    const std::array<unsigned long, 256>& characters_written() const { return characters_written_; }

private:
    void scroll_up();
    void next_row();
    void touch_row();

    struct RowMarks {
        unsigned long stamp = 0;
        bool continues = false;
        int entry_end = 0;
    };

    std::array<std::array<Cell, kColumns>, kRows> cells_{};
    int row_ = 1;
    int column_ = 1;
    std::uint8_t color_ = 7;
    unsigned long scrolls_ = 0;
    unsigned long clears_ = 0;
    unsigned long bells_ = 0;
    std::array<unsigned long, 256> characters_written_{};
    std::array<RowMarks, kRows> rows_{};
    unsigned long writes_ = 0;
    int entry_row_ = 0;  // where the open entry began; 0: none
    int entry_column_ = 0;
};

}  // namespace tw
