// Draws the screen model in a Windows console window through the console's own
// calls: each changed row written as cells with their DOS colours, the cursor
// put in place. It needs no escape sequences, so it works on every Windows
// console, wine's among them, which garbles long runs of escape sequences.
#pragma once

#include <windows.h>

#include <array>
#include <optional>

#include "screen/display.h"
#include "screen/screen_model.h"

namespace tw {

class WindowDisplay : public Display {
public:
    explicit WindowDisplay(HANDLE console) : console_(console) {}

    // Notes where the window stands and the colours it had.
    void start(const DisplaySink& out) override;
    // Draws everything anew at the next update.
    void restart(const DisplaySink& out) override;
    void update(const ScreenModel& model, const DisplaySink& out) override;
    // Gives the console back its colours.
    void release(const DisplaySink& out) override;
    void adopt(const ScreenModel& model) override;

private:
    using Row = std::array<Cell, ScreenModel::kColumns>;
    static Row row_of(const ScreenModel& model, int row);
    void blank_window();

    HANDLE console_;
    SHORT top_ = 0;                                                   // the console row that screen row 1 is drawn on
    WORD attributes_ = 7;                                             // the console's colours before the program
    std::array<std::optional<Row>, ScreenModel::kTextRows> shown_{};  // nothing: not known
    unsigned long seen_clears_ = 0;                                   // the model's clears already shown
    unsigned long seen_bells_ = 0;                                    // and its bells already rung
    int cursor_row_ = 0;                                              // where the cursor was put; 0: not known
    int cursor_column_ = 0;
};

}  // namespace tw
