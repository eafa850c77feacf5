// Steps that the file layer's tests take through the channels, as the programs do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/tests/console_rig.h"
#include "files/dos_error.h"

namespace tw::test {

// The DOS message that `flow` ends with, "" when it ends normally.
inline std::string failure_of(ConsoleRig& rig, const std::function<void(Console&)>& flow) {
    std::string message;
    try {
        flow(rig.console);
    } catch (const DosError& error) {
        message = error.message();
    }
    return message;
}

// Where opening `name` with `mode` failed, as the message tells it; "" when it opened.
inline std::string failure_place_of(ConsoleRig& rig, const std::string& name, FileMode mode) {
    try {
        rig.console.files().open(name, 1, mode, true);
        rig.console.files().close(1);
    } catch (const DosError& error) {
        return error.place;
    }
    return std::string();
}

// Writes `lines` as the new content of the file `name`, as the node update does.
inline void replace_file(Console& c, const std::string& name, const std::vector<std::string>& lines) {
    c.files().open(name, 1, FileMode::read, true);
    c.files().open_replacement(1, 2);
    for (const std::string& line : lines) c.files().write_line(2, line);
    c.files().close(1);
    c.files().close(2);
}

}  // namespace tw::test
