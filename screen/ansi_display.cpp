#include "screen/ansi_display.h"

#include <algorithm>

#include "cp437/cp437.h"

namespace tw {
namespace {

const std::string kEsc = "\x1b[";
// Default attributes on a black background: what blank areas are filled with.
const std::string kBlankAttributes = kEsc + "0;40m";
const std::string kEraseToLineEnd = kEsc + "K";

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
    color_ = kUnknownColor;
}

void AnsiDisplay::adopt(const ScreenModel& model) {
    for (int row = 1; row <= ScreenModel::kTextRows; ++row)
        for (int column = 1; column <= ScreenModel::kColumns; ++column)
            shown_[row - 1][column - 1] = model.cell(row, column);
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();
    seen_bells_ = model.bells();
    cursor_row_ = model.row();
    cursor_column_ = std::min(model.column(), ScreenModel::kColumns);
    color_ = kUnknownColor;
}

void AnsiDisplay::start(const DisplaySink& out) {
    // Setting the margins homes the cursor, so it is saved (ESC 7) and restored (ESC 8) around it.
    out("\0337" + kEsc + "1;24r\0338");
}

void AnsiDisplay::restart(const DisplaySink& out) {
    forget();
    start(out);
}

std::string AnsiDisplay::release_sequence() {
    return kEsc + "0m" +
           "\x1b"
           "7" +
           kEsc + "r" +
           "\x1b"
           "8";
}

void AnsiDisplay::update(const ScreenModel& model, const DisplaySink& sink) {
    std::string out;
    const Cell blank{' ', 7};
    if (model.clears() != seen_clears_) {
        // Erase whole lines, also past column 80, but only the text area: row 25 is never touched.
        out += kBlankAttributes;
        color_ = kDefaultColor;
        for (int row = 1; row <= ScreenModel::kTextRows; ++row) {
            bool blank_already = std::all_of(shown_[row - 1].begin(), shown_[row - 1].end(),
                                             [](const Cell& cell) { return cell.ch == ' '; });
            if (blank_already) continue;
            move_to(out, row, 1);
            out += kEsc + "2K";
            shown_[row - 1].fill(blank);
        }
    } else if (model.scrolls() != seen_scrolls_) {
        // Let the terminal move the rows, then mend only what differs.
        auto count = std::min<unsigned long>(model.scrolls() - seen_scrolls_, ScreenModel::kTextRows);
        if (color_ == kUnknownColor) {
            out += kBlankAttributes;  // the rows that come in take the background colour
            color_ = kDefaultColor;
        }
        move_to(out, ScreenModel::kTextRows, 1);
        out += std::string(count, '\n');
        std::move(shown_.begin() + count, shown_.end(), shown_.begin());
        for (auto row = shown_.end() - count; row != shown_.end(); ++row) row->fill(blank);
    }
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();

    for (int row = 1; row <= ScreenModel::kTextRows; ++row) update_row(out, model, row);

    move_to(out, model.row(), std::min(model.column(), ScreenModel::kColumns));
    for (; seen_bells_ != model.bells(); ++seen_bells_) out += '\a';
    if (!out.empty()) sink(out);
}

void AnsiDisplay::update_row(std::string& out, const ScreenModel& model, int row) {
    auto& shown = shown_[row - 1];
    // Past the model's last non-blank, one erase to the line's end beats writing blanks.
    int last_text = ScreenModel::kColumns;
    while (last_text > 0 && model.cell(row, last_text).ch == ' ') --last_text;
    int stale = 0;  // columns behind last_text that show something else than a blank
    for (int column = last_text + 1; column <= ScreenModel::kColumns; ++column)
        if (!looks_same(shown[column - 1], model.cell(row, column))) ++stale;
    int erase_from = ScreenModel::kColumns + 1;
    if (stale > static_cast<int>(kEraseToLineEnd.size())) {
        erase_from = last_text + 1;
        while (looks_same(shown[erase_from - 1], model.cell(row, erase_from))) ++erase_from;
    }

    for (int column = 1; column < erase_from; ++column) {
        const Cell& want = model.cell(row, column);
        if (looks_same(shown[column - 1], want)) continue;
        if (cursor_row_ == row && cursor_column_ < column) rewrite_gap(out, row, column);
        move_to(out, row, column);
        set_color(out, want.color);
        append_shown_char(out, want.ch, utf8_);
        shown[column - 1] = want;
        advance_cursor(row, column);
    }
    if (erase_from <= ScreenModel::kColumns) {
        move_to(out, row, erase_from);
        if (color_ == kUnknownColor) {
            out += kBlankAttributes;  // the erased cells take the background colour
            color_ = kDefaultColor;
        }
        out += kEraseToLineEnd;
        std::fill(shown.begin() + (erase_from - 1), shown.end(), Cell{' ', 7});
    }
}

// Writes the unchanged cells between the cursor and `column` again where that
// is shorter than moving the cursor over them: the blank between two words, say.
void AnsiDisplay::rewrite_gap(std::string& out, int row, int column) {
    const auto& shown = shown_[row - 1];
    std::string gap;
    for (int c = cursor_column_; c < column; ++c) {
        const Cell& cell = shown[c - 1];
        bool same_look = cell.ch == ' ' ? color_ != kUnknownColor : cell.color == color_;
        if (cell == kUnknown || !same_look) return;
        append_shown_char(gap, cell.ch, utf8_);
    }
    if (gap.size() > cursor_move(row, column).size()) return;
    out += gap;
    cursor_column_ = column;
}

// The shortest sequence that takes the cursor from where it is to `row`, `column`.
std::string AnsiDisplay::cursor_move(int row, int column) const {
    if (cursor_row_ == row && cursor_column_ == column) return "";
    std::string absolute = kEsc + std::to_string(row) + (column == 1 ? "" : ";" + std::to_string(column)) + "H";
    if (cursor_row_ == 0) return absolute;
    if (column == 1 && row == cursor_row_ + 1) return "\r\n";  // never on the last row, so it never scrolls
    auto by = [](int count, char direction) { return kEsc + (count == 1 ? "" : std::to_string(count)) + direction; };
    std::string move;
    if (row < cursor_row_) move = by(cursor_row_ - row, 'A');
    if (row > cursor_row_) move = by(row - cursor_row_, 'B');
    if (column == 1 && cursor_column_ != 1)
        move += "\r";
    else if (column > cursor_column_)
        move += by(column - cursor_column_, 'C');
    else if (column < cursor_column_)
        move += kEsc + std::to_string(column) + "G";
    return move.size() < absolute.size() ? move : absolute;
}

void AnsiDisplay::move_to(std::string& out, int row, int column) {
    out += cursor_move(row, column);
    cursor_row_ = row;
    cursor_column_ = column;
}

void AnsiDisplay::set_color(std::string& out, int color) {
    if (color_ == color) return;
    int xterm = xterm_color(color);
    std::string foreground = std::to_string(xterm < 8 ? 30 + xterm : 90 + xterm - 8);
    // While the attributes are known to be ours, the foreground alone changes.
    out += kEsc + (color_ == kUnknownColor ? "0;40;" : "") + foreground + "m";
    color_ = color;
}

void AnsiDisplay::advance_cursor(int row, int column) {
    cursor_row_ = row;
    cursor_column_ = column + 1;
    // After the last column terminals differ on where the cursor stands.
    if (column == ScreenModel::kColumns) cursor_row_ = 0;
}

}  // namespace tw
