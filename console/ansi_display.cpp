#include "console/ansi_display.h"

#include <algorithm>

#include "console/cp437.h"

namespace tw {
namespace {

const std::string kEsc = "\x1b[";
// Default attributes on a black background: what blank areas are filled with.
const std::string kBlankAttributes = kEsc + "0;40m";

bool looks_same(const Cell& a, const Cell& b) {
    if (a.ch != b.ch) return false;
    // A blank on black shows no foreground colour.
    return a.color == b.color || a.ch == ' ' || a.ch == 0;
}

}  // namespace

int xterm_color(int dos_color) {
    // DOS counts blue, green, cyan, red ...; ECMA-48 counts red, green, yellow, blue ...
    static constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kOrder[dos_color & 7] + (dos_color & 8);
}

AnsiDisplay::AnsiDisplay(bool utf8) : utf8_(utf8) { forget(); }

void AnsiDisplay::forget() {
    for (auto& row : shown_) row.fill(kUnknown);
    cursor_row_ = 0;
    color_ = -1;
}

void AnsiDisplay::adopt(const ScreenModel& model) {
    for (int row = 1; row <= ScreenModel::kTextRows; ++row)
        for (int column = 1; column <= ScreenModel::kColumns; ++column)
            shown_[row - 1][column - 1] = model.cell(row, column);
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();
    cursor_row_ = model.row();
    cursor_column_ = std::min(model.column(), ScreenModel::kColumns);
    color_ = -1;
}

std::string AnsiDisplay::start() {
    // Setting the margins homes the cursor, so it is saved and restored around it.
    return "\x1b"
           "7" +
           kEsc + "1;24r" +
           "\x1b"
           "8";
}

std::string AnsiDisplay::restart() {
    forget();
    return start();
}

std::string AnsiDisplay::release() {
    return kEsc + "0m" +
           "\x1b"
           "7" +
           kEsc + "r" +
           "\x1b"
           "8";
}

std::string AnsiDisplay::bell() { return "\a"; }

std::string AnsiDisplay::update(const ScreenModel& model) {
    std::string out;
    const Cell blank{' ', 7};
    if (model.clears() != seen_clears_) {
        // Erase whole lines, also past column 80, but only the text area: row 25 is never touched.
        out += kBlankAttributes;
        for (int row = 1; row <= ScreenModel::kTextRows; ++row) out += kEsc + std::to_string(row) + "H" + kEsc + "2K";
        for (auto& row : shown_) row.fill(blank);
        cursor_row_ = ScreenModel::kTextRows;
        cursor_column_ = 1;
        color_ = -1;
    } else if (model.scrolls() != seen_scrolls_) {
        // Let the terminal move the rows, then mend only what differs.
        auto count = std::min<unsigned long>(model.scrolls() - seen_scrolls_, ScreenModel::kTextRows);
        out += kBlankAttributes + kEsc + "24;1H" + std::string(count, '\n');
        std::move(shown_.begin() + count, shown_.end(), shown_.begin());
        for (auto row = shown_.end() - count; row != shown_.end(); ++row) row->fill(blank);
        cursor_row_ = 0;
        color_ = -1;
    }
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();

    for (int row = 1; row <= ScreenModel::kTextRows; ++row)
        for (int column = 1; column <= ScreenModel::kColumns; ++column)
            if (!looks_same(shown_[row - 1][column - 1], model.cell(row, column)))
                emit_cell(out, row, column, model.cell(row, column));

    int column = std::min(model.column(), ScreenModel::kColumns);
    if (cursor_row_ != model.row() || cursor_column_ != column) {
        out += kEsc + std::to_string(model.row()) + ";" + std::to_string(column) + "H";
        cursor_row_ = model.row();
        cursor_column_ = column;
    }
    return out;
}

void AnsiDisplay::emit_cell(std::string& out, int row, int column, const Cell& cell) {
    if (cursor_row_ != row || cursor_column_ != column)
        out += kEsc + std::to_string(row) + ";" + std::to_string(column) + "H";
    if (color_ != cell.color) {
        int xterm = xterm_color(cell.color);
        out += kEsc + "0;40;" + std::to_string(xterm < 8 ? 30 + xterm : 90 + xterm - 8) + "m";
        color_ = cell.color;
    }
    append_glyph(out, cell.ch);
    shown_[row - 1][column - 1] = cell;
    cursor_row_ = row;
    cursor_column_ = column + 1;
    // After the last column terminals differ on where the cursor stands.
    if (column == ScreenModel::kColumns) cursor_row_ = 0;
}

void AnsiDisplay::append_glyph(std::string& out, std::uint8_t ch) const {
    if (utf8_)
        append_utf8(out, ch == 0 ? U' ' : cp437_to_unicode(ch));
    else
        out += cp437_ascii_standin(ch);
}

}  // namespace tw
