/*
 * Keeps the grid of cells, the cursor and a set of marks for each row in step while text is
 * written, wrapped and scrolled. Text enters through write() and put_char(), and next_row() takes
 * the cursor down or, on the last text row, scrolls instead. Whatever moves the rows must move
 * their marks and the open entry's row too, since a transcript reads them together. The counters
 * for scrolls, clears and writes only go up here, which lets a display compare them with the
 * values it saw last.
 */
#include "screen/screen_model.h"

#include <algorithm>

namespace tw {

void ScreenModel::clear() {
    for (int r = 0; r < kTextRows; ++r) cells_[r].fill(Cell{' ', color_});
    rows_.fill(RowMarks{});
    row_ = 1;
    column_ = 1;
    entry_row_ = 0;
    ++clears_;
}

// Clamping means a move can't produce column 81; only writing the 80th column does.
void ScreenModel::move_cursor(int row, int column) {
    const int from = row_;
    row_ = std::clamp(row, 1, kTextRows);
    column_ = std::clamp(column, 1, kColumns);
    // Text that starts a row of its own goes on no row above; a move within the row (an entry's correction) keeps it.
    if (column_ == 1 && row_ != from) rows_[row_ - 1].continues = false;
}

void ScreenModel::set_cell(int row, int column, Cell cell) {
    cells_[row - 1][column - 1] = cell;
    rows_[row - 1].stamp = ++writes_;
}

// While an entry is open its typed characters keep the old end mark; any other write drops it.
void ScreenModel::touch_row() {
    RowMarks& marks = rows_[row_ - 1];
    marks.stamp = ++writes_;
    if (entry_row_ == 0) marks.entry_end = 0;
}

void ScreenModel::wrap() {
    next_row();
    rows_[row_ - 1].continues = true;
}

void ScreenModel::begin_entry() {
    entry_row_ = row_;
    entry_column_ = column_;
}

// The end is marked on the row where the cursor stands, which after a wrap is not the row where
// the entry began.
void ScreenModel::end_entry() {
    if (entry_row_ == 0) return;
    entry_row_ = 0;
    rows_[row_ - 1].entry_end = column_;
}

// Text that doesn't fit moves down whole: at column 70 there is room for 11 characters, so 12
// start on the next row. From column 1 it stays and put_char() wraps it.
void ScreenModel::write(std::string_view text) {
    int room = kColumns - column_ + 1;
    if (column_ != 1 && static_cast<int>(text.size()) > room) next_row();
    for (char ch : text) put_char(static_cast<std::uint8_t>(ch));
}

void ScreenModel::put_char(std::uint8_t ch) {
    // The wrap waits for the next character, so filling column 80 of row 24 does not scroll by
    // itself.
    if (column_ > kColumns) wrap();
    touch_row();
    cells_[row_ - 1][column_ - 1] = Cell{ch, color_};
    ++column_;
    ++characters_written_[ch];
}

void ScreenModel::line_end() {
    next_row();
    // Without a scroll the next row may still carry a mark from an earlier wrap.
    rows_[row_ - 1].continues = false;
    entry_row_ = 0;
}

void ScreenModel::next_row() {
    column_ = 1;
    if (row_ < kTextRows)
        ++row_;
    else
        scroll_up();
}

void ScreenModel::scroll_up() {
    std::move(cells_.begin() + 1, cells_.begin() + kTextRows, cells_.begin());
    cells_[kTextRows - 1].fill(Cell{' ', color_});
    std::move(rows_.begin() + 1, rows_.begin() + kTextRows, rows_.begin());
    rows_[kTextRows - 1] = RowMarks{};
    // An entry that began on row 1 gets row 0 here, which closes it.
    if (entry_row_ > 0) --entry_row_;
    ++scrolls_;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

}  // namespace

// "row,column," then three hex digits a cell of rows 1-24: the character, then its colour.
std::string ScreenModel::snapshot() const {
    std::string out = std::to_string(row_) + "," + std::to_string(column_) + ",";
    for (int r = 0; r < kTextRows; ++r) {
        for (const Cell& cell : cells_[r]) {
            out += kHexDigits[cell.ch >> 4];
            out += kHexDigits[cell.ch & 15];
            out += kHexDigits[cell.color & 15];
        }
    }
    return out;
}

bool ScreenModel::restore(std::string_view snapshot) {
    int row = 0, column = 0;
    std::size_t at = 0;
    for (int* number : {&row, &column}) {
        std::size_t comma = snapshot.find(',', at);
        // One or two digits, so an empty number fails and none can exceed 99.
        if (comma == std::string_view::npos || comma == at || comma - at > 2) return false;
        for (std::size_t i = at; i < comma; ++i) {
            if (snapshot[i] < '0' || snapshot[i] > '9') return false;
            *number = *number * 10 + (snapshot[i] - '0');
        }
        at = comma + 1;
    }
    std::string_view cells = snapshot.substr(at);
    if (row < 1 || row > kTextRows || column < 1 || column > kColumns + 1 ||
        cells.size() != static_cast<std::size_t>(kTextRows * kColumns * 3))
        return false;
    // Decoded into a copy, so a bad digit halfway leaves the screen as it was.
    decltype(cells_) restored = cells_;
    for (int r = 0; r < kTextRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            // Three digits a cell, row after row: row 2, column 1 starts at digit (1 * 80 + 0) * 3
            // = 240.
            std::string_view digits = cells.substr(static_cast<std::size_t>((r * kColumns + c) * 3), 3);
            int high = hex_value(digits[0]), low = hex_value(digits[1]), color = hex_value(digits[2]);
            if (high < 0 || low < 0 || color < 0) return false;
            restored[r][c] = Cell{static_cast<std::uint8_t>(high * 16 + low), static_cast<std::uint8_t>(color)};
        }
    }
    cells_ = restored;
    rows_.fill(RowMarks{});
    entry_row_ = 0;
    row_ = row;
    column_ = column;
    return true;
}

std::string ScreenModel::text(int row, int column, int length) const {
    std::string out;
    for (int c = column; c < column + length && c <= kColumns; ++c) out += static_cast<char>(cell(row, c).ch);
    return out;
}

}  // namespace tw
