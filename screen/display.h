// What turns the screen model into what the program's output shows: escape
// sequences for a terminal, plain text where the output is no terminal, or the
// calls of a console window's own interface. Each method returns the bytes for
// the output; a display that draws through such calls itself returns none.
#pragma once

#include <string>

#include "screen/screen_model.h"

namespace tw {

class Display {
public:
    virtual ~Display() = default;
    // What the output needs before the first update.
    virtual std::string start() = 0;
    // The terminal was resized and may show anything: what draws it anew.
    virtual std::string restart() = 0;
    // What brings the output from what it shows now to what `model` holds.
    virtual std::string update(const ScreenModel& model) = 0;
    virtual std::string bell() = 0;
    // What hands the output over to another program or the shell.
    virtual std::string release() = 0;
    // Another program wrote to the output and it stays as that left it: only
    // what `model` changes from now on is shown.
    virtual void adopt(const ScreenModel& model) = 0;
    // Whether each row must be shown before it scrolls or is cleared away, as a transcript's must.
    virtual bool takes_every_row() const { return false; }
};

}  // namespace tw
