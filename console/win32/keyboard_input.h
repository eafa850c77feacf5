// The keyboard of a Windows program, as the bytes a terminal would send: a
// console's key records, translated, or a pipe or file, read as it is. Which
// of the two is chosen once, at start. Ctrl-C is the host's own: a console
// raises it as an event, and the host counts it.
#pragma once

#include <windows.h>

#include <memory>

namespace tw {

class KeyboardInput {
public:
    // next(): nothing to give yet, look again (a record that was no key, a Ctrl-C that woke the wait).
    static constexpr int kLookAgain = -100;
    enum class Wait { ready, timed_out, look_again };

    virtual ~KeyboardInput() = default;
    // A byte of a key already taken from the keyboard; -1 when none is left.
    virtual int taken_byte() = 0;
    // Takes from the keyboard within `timeout` seconds (negative: no limit): a byte,
    // Host::kNoByte, kEndOfInput or kResized, or kLookAgain.
    virtual int next(double timeout) = 0;
    // Waits at most `timeout` seconds for a byte to read, or the end of input.
    virtual Wait wait(double timeout) = 0;
    // Whether a byte can be read without waiting.
    virtual bool byte_waits() = 0;
    // How many bytes can be read without waiting.
    virtual int waiting_bytes() = 0;
    // Throws away what waits.
    virtual void discard() = 0;
};

// The keyboard on `input`: a console's when `is_console`; its waits end early when `ctrl_c_typed` is set.
std::unique_ptr<KeyboardInput> make_keyboard_input(HANDLE input, bool is_console, HANDLE ctrl_c_typed);

}  // namespace tw
