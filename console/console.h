// The console and file services that both programs are written against: the
// DOS text screen, the keyboard, text files on channels, pauses, the clock and
// program start. All of it runs on a Host, so flows are tested in-process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "console/keyboard.h"
#include "files/dos_error.h"
#include "files/files.h"
#include "screen/display.h"
#include "screen/screen_model.h"

namespace tw {

class Console {
public:
    static constexpr int kMaxEntry = 255;

    // Where the screen goes: a terminal draws it; any other output takes a plain-text transcript.
    enum class Output { terminal, transcript };

    // `utf8`: the output shows UTF-8 and the keyboard sends it. A transcript
    // starts with `transcript_heading` as its first line, where that is not empty.
    Console(Host& host, bool utf8, Output output = Output::terminal, std::string transcript_heading = "");
    // The screen drawn by `display`, a platform's own; the files on `file_system`, the host's when null.
    Console(Host& host, bool utf8, std::unique_ptr<Display> display, std::unique_ptr<FileSystem> file_system = nullptr);

    // Runs `flow` as a whole program and returns its exit code: end_program's,
    // or 1 after fatal_error (whose message is shown first).
    int run(const std::function<void()>& flow);

    // Screen.
    void clear_screen();
    void move_cursor(int row, int column);
    void set_color(int color);
    void print_text(std::string_view text);
    void print_line(std::string_view text = "");
    // Shows `prompt`, "?" and a blank, and returns the entry the operator types.
    std::string prompt_line(std::string_view prompt);
    void beep();
    // Shows `text` on the cursor's row from the cursor on, as far as the row
    // goes, without moving the cursor or writing it for good: the next call,
    // one with "" too, puts back what the row showed. What a long wait waits
    // on; sent with the next update of the screen.
    void show_passing(std::string_view text);

    // Keyboard. A key is one code-page-437 character, or code 0 and a DOS scan code;
    // a key DOS had no code for (a character code page 437 lacks, say) is 0 and 0.
    // "" when no key waits.
    std::string poll_key();
    // Waits for a key and returns it. Ctrl-C, here and in poll_key(), is no key:
    // it throws DosError "*Break*", as in an entry.
    std::string wait_key();
    // Throws DosError "*Break*" where the next key waiting is Ctrl-C; any other
    // stays waiting for this program (not for one it starts later).
    void break_on_ctrl_c();

    // Text files on channels. Unlike the rest, they may be used on other threads too, each channel on one.
    Files& files() { return files_; }

    // Time and programs.
    // Returns after `seconds`, or sooner when a new key arrives, which stays waiting.
    void pause_seconds(int seconds);
    double seconds_since_midnight();
    // Gives the processor away for a moment while a flow waits on the clock.
    void sleep_seconds(double seconds);
    // Runs `name` through the command interpreter and returns its exit code;
    // one not found gets "Bad command or file name" and the shells' 127.
    int start_program(const std::string& name);
    static constexpr int kNotFoundExitCode = 127;
    // The value of environment variable `name`, if set.
    std::optional<std::string> environment(const std::string& name) { return host_.environment(name); }
    [[noreturn]] void end_program(int exit_code = 0);
    [[noreturn]] void fatal_error(const std::string& message, const std::string& place);

    // Sends the screen to the terminal now, as a long wait begins; call it from the program's own thread.
    void update_screen() { show(); }

    const ScreenModel& screen() const { return screen_; }

private:
    // Says that the program to start cannot be run: on the screen, and to a script.
    void not_found();
    void show();
    void show_fatal(const DosError& error);
    // A keyboard byte from the host; a resized terminal is redrawn meanwhile.
    int host_byte(double timeout);
    int pending_bytes();
    // An entry beeps at a character it refuses; a key wait takes any key.
    enum class KeyUse { entry, wait };
    // One key, waiting up to `timeout`; "" when none came.
    std::string read_key(double timeout, KeyUse use);
    std::string read_entry();

    Host& host_;
    ScreenModel screen_;
    std::unique_ptr<Display> display_;
    const DisplaySink output_ = [this](std::string_view bytes) { host_.write_output(bytes); };
    Files files_;
    KeyDecoder keys_;
    const bool utf8_;        // the output shows UTF-8
    bool after_cr_ = false;  // the last entry ended with CR: a LF right behind it belongs to it
    double last_shown_ = 0;  // when the screen was last sent, on the host's monotonic clock
    // What show_passing covered: the cells, from where.
    std::vector<Cell> passing_under_;
    int passing_row_ = 0;
    int passing_column_ = 0;
};

}  // namespace tw
