// Turns the screen model into the escape sequences of an ECMA-48 (xterm-like)
// terminal. All knowledge of terminal sequences is kept here.
#pragma once

#include <array>
#include <string>

#include "screen/display.h"
#include "screen/screen_model.h"

namespace tw {

class AnsiDisplay : public Display {
public:
    // `utf8`: the terminal shows UTF-8, so code-page-437 characters appear as
    // their Unicode equivalents; otherwise as ASCII stand-ins.
    explicit AnsiDisplay(bool utf8);

    // Confines scrolling to rows 1-24, so row 25 and below stay untouched.
    void start(const DisplaySink& out) override;
    // The margins again now, and every cell drawn anew at the next update.
    void restart(const DisplaySink& out) override;
    void update(const ScreenModel& model, const DisplaySink& out) override;
    void release(const DisplaySink& out) override { out(release_sequence()); }
    // The cursor stays where the other program left it.
    void adopt(const ScreenModel& model) override;

    // Default colours and whole-screen scrolling, for another program or the shell.
    static std::string release_sequence();

private:
    static constexpr Cell kUnknown{0, 255};
    static constexpr int kUnknownColor = -1;  // the terminal's attributes are not known
    static constexpr int kDefaultColor = -2;  // default attributes on a black background

    // What the terminal shows is not known: everything is drawn anew.
    void forget();

    void update_row(std::string& out, const ScreenModel& model, int row);
    void rewrite_gap(std::string& out, int row, int column);
    std::string cursor_move(int row, int column) const;
    void move_to(std::string& out, int row, int column);
    void set_color(std::string& out, int color);
    void advance_cursor(int row, int column);

    bool utf8_;
    std::array<std::array<Cell, ScreenModel::kColumns>, ScreenModel::kTextRows> shown_;
    unsigned long seen_clears_ = 0;
    unsigned long seen_scrolls_ = 0;
    unsigned long seen_bells_ = 0;
    int cursor_row_ = 0;  // 0: not known
    int cursor_column_ = 0;
    int color_ = kUnknownColor;  // a DOS colour, or one of the two above
};

// The xterm colour index of DOS colour `dos_color` (their orders differ).
int xterm_color(int dos_color);

}  // namespace tw
