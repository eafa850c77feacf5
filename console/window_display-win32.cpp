/*
 * Draws the text screen straight into the console window, so the methods return empty strings.
 * start() notes where the window begins in the screen buffer and which colours release() gives
 * back. update() compares each row of the model with the copy in shown_ and writes those that
 * differ.
 */
#include "console/window_display-win32.h"

#include "console/cp437.h"

namespace tw {

WindowDisplay::Row WindowDisplay::row_of(const ScreenModel& model, int row) {
    Row cells;
    for (int column = 1; column <= ScreenModel::kColumns; ++column) cells[column - 1] = model.cell(row, column);
    return cells;
}

std::string WindowDisplay::start() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_, &info)) {
        top_ = info.srWindow.Top;
        attributes_ = info.wAttributes;
    }
    return "";
}

std::string WindowDisplay::restart() {
    // An empty entry equals no row, so the next update() writes every row again.
    shown_.fill(std::nullopt);
    return start();
}

std::string WindowDisplay::update(const ScreenModel& model) {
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
    // A model column past the last one is held at the last cell, which keeps the cursor on its
    // row.
    int column = std::min(model.column(), static_cast<int>(ScreenModel::kColumns));
    SetConsoleCursorPosition(console_,
                             COORD{static_cast<SHORT>(column - 1), static_cast<SHORT>(top_ + model.row() - 1)});
    return "";
}

std::string WindowDisplay::bell() {
    DWORD written = 0;
    WriteConsoleW(console_, L"\a", 1, &written, nullptr);
    return "";
}

std::string WindowDisplay::release() {
    SetConsoleTextAttribute(console_, attributes_);
    return "";
}

// Draws nothing: the window must already hold this text, as update() will skip these rows until
// the model changes them.
void WindowDisplay::adopt(const ScreenModel& model) {
    for (int row = 1; row <= ScreenModel::kTextRows; ++row) shown_[row - 1] = row_of(model, row);
}

}  // namespace tw
