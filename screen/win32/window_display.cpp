#include "screen/win32/window_display.h"

#include "cp437/cp437.h"

namespace tw {

WindowDisplay::Row WindowDisplay::row_of(const ScreenModel& model, int row) {
    Row cells;
    for (int column = 1; column <= ScreenModel::kColumns; ++column) cells[column - 1] = model.cell(row, column);
    return cells;
}

void WindowDisplay::start(const DisplaySink&) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_, &info)) {
        top_ = info.srWindow.Top;
        attributes_ = info.wAttributes;
    }
}

void WindowDisplay::restart(const DisplaySink& out) {
    shown_.fill(std::nullopt);
    cursor_row_ = 0;
    start(out);
}

// A window larger than 80x24 is blanked whole, as a terminal's clear blanks it, so no
// text of before stays right of column 80 or below row 24.
void WindowDisplay::blank_window() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console_, &info)) return;
    const SMALL_RECT window = info.srWindow;
    const DWORD width = static_cast<DWORD>(window.Right - window.Left + 1);
    for (SHORT line = window.Top; line <= window.Bottom; ++line) {
        DWORD done = 0;
        FillConsoleOutputCharacterW(console_, L' ', width, COORD{window.Left, line}, &done);
        FillConsoleOutputAttribute(console_, 7, width, COORD{window.Left, line}, &done);
    }
    shown_.fill(std::nullopt);
}

void WindowDisplay::update(const ScreenModel& model, const DisplaySink&) {
    if (model.clears() != seen_clears_) blank_window();
    seen_clears_ = model.clears();
    for (int row = 1; row <= ScreenModel::kTextRows; ++row) {
        const Row cells = row_of(model, row);
        if (shown_[row - 1] == cells) continue;
        // The console's colour numbers are DOS's: the foreground in the low four bits, black behind it.
        CHAR_INFO out[ScreenModel::kColumns];
        for (int column = 0; column < ScreenModel::kColumns; ++column) {
            std::uint8_t ch = cells[column].ch;
            out[column].Char.UnicodeChar = static_cast<WCHAR>(ch == 0 ? U' ' : cp437_to_unicode(ch));
            out[column].Attributes = static_cast<WORD>(cells[column].color & 15);
        }
        SHORT line = static_cast<SHORT>(top_ + row - 1);
        SMALL_RECT area{0, line, ScreenModel::kColumns - 1, line};
        WriteConsoleOutputW(console_, out, COORD{ScreenModel::kColumns, 1}, COORD{0, 0}, &area);
        shown_[row - 1] = cells;
    }
    // The cursor only where the program put it: after a program it started, the console's cursor
    // stands where that one left it, which the model does not know.
    const int column = std::min(model.column(), static_cast<int>(ScreenModel::kColumns));
    if (column != cursor_column_ || model.row() != cursor_row_) {
        SetConsoleCursorPosition(console_,
                                 COORD{static_cast<SHORT>(column - 1), static_cast<SHORT>(top_ + model.row() - 1)});
        cursor_row_ = model.row();
        cursor_column_ = column;
    }
    for (; seen_bells_ != model.bells(); ++seen_bells_) {
        DWORD written = 0;
        WriteConsoleW(console_, L"\a", 1, &written, nullptr);
    }
}

void WindowDisplay::release(const DisplaySink&) { SetConsoleTextAttribute(console_, attributes_); }

void WindowDisplay::adopt(const ScreenModel& model) {
    for (int row = 1; row <= ScreenModel::kTextRows; ++row) shown_[row - 1] = row_of(model, row);
    seen_clears_ = model.clears();
    seen_bells_ = model.bells();
    cursor_row_ = model.row();
    cursor_column_ = std::min(model.column(), static_cast<int>(ScreenModel::kColumns));
}

}  // namespace tw
