// What turns the screen model into what the program's output shows: escape
// sequences for a terminal, plain text where the output is no terminal, or the
// calls of a console window's own interface. A display sends its bytes to
// the sink it is given; one that draws through such calls sends none.
#pragma once

#include <functional>
#include <string_view>

#include "screen/screen_model.h"

namespace tw {

// Where a display's bytes go: the program's output.
using DisplaySink = std::function<void(std::string_view bytes)>;

class Display {
public:
    virtual ~Display() = default;
    // Readies the output for the first update.
    virtual void start(const DisplaySink& out) = 0;
    // The terminal was resized and may show anything: readies it to be drawn anew.
    virtual void restart(const DisplaySink& out) = 0;
    // Brings the output from what it shows now to what `model` holds, its bells rung.
    virtual void update(const ScreenModel& model, const DisplaySink& out) = 0;
    // Hands the output over to another program or the shell.
    virtual void release(const DisplaySink& out) = 0;
    // Another program wrote to the output and it stays as that left it: only
    // what `model` changes from now on is shown.
    virtual void adopt(const ScreenModel& model) = 0;
    // Whether each row must be shown before it scrolls or is cleared away, as a transcript's must.
    virtual bool takes_every_row() const { return false; }
};

}  // namespace tw
