/*
 * Keeps the text screen in memory as a grid of coloured cells with a cursor counted from 1. Text
 * passes from write to put_char, and next_row moves down or scrolls.
 */
#include "console/screen_model.h"

#include <algorithm>

namespace tw {

void ScreenModel::clear() {
    for (int r = 0; r < kTextRows; ++r) cells_[r].fill(Cell{' ', color_});
    row_ = 1;
    column_ = 1;
    ++clears_;
}

void ScreenModel::move_cursor(int row, int column) {
    row_ = std::clamp(row, 1, kTextRows);
    column_ = std::clamp(column, 1, kColumns);
}

void ScreenModel::write(std::string_view text) {
    int room = kColumns - column_ + 1;
    // Text too long for the rest of the row starts on the next one, unless the cursor is already
    // at column 1.
    if (column_ != 1 && static_cast<int>(text.size()) > room) next_row();
    for (char ch : text) put_char(static_cast<std::uint8_t>(ch));
}

void ScreenModel::put_char(std::uint8_t ch) {
    // The wrap waits for the next character: a filled row leaves the cursor at kColumns + 1, so
    // filling the bottom row does not scroll yet.
    if (column_ > kColumns) next_row();
    cells_[row_ - 1][column_ - 1] = Cell{ch, color_};
    ++column_;
    ++characters_written_[ch];
}

void ScreenModel::line_end() { next_row(); }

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
    ++scrolls_;
}

std::string ScreenModel::text(int row, int column, int length) const {
    std::string out;
    for (int c = column; c < column + length && c <= kColumns; ++c) out += static_cast<char>(cell(row, c).ch);
    return out;
}

}  // namespace tw
