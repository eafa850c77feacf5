// Runs a built program in a pseudo-terminal of 80x25 whose screen is kept by
// libvterm, a real terminal emulator: type keys, wait for text, read cells.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tw::test {

struct PtyOptions {
    std::string program;
    std::vector<std::string> arguments;
    std::string folder = ".";                        // the program's current folder
    std::map<std::string, std::string> environment;  // over TERM=xterm and what program_environment gives
    long file_size_limit = -1;                       // RLIMIT_FSIZE in bytes; -1: none
    int rows = 25;
    int columns = 80;
};

class PtySession {
public:
    explicit PtySession(const PtyOptions& options);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    void type(std::string_view keys);
    // Waits until `text` stands somewhere on the screen; false after `timeout` seconds.
    bool wait_for_text(std::string_view text, double timeout = 10);
    bool wait_until(const std::function<bool()>& condition, double timeout = 10);
    // As wait_until, but goes on after the program ended for as long as anything else
    // still holds the terminal and may write to it.
    bool wait_for_last_output_until(const std::function<bool()>& condition, double timeout = 10);
    // The exit code, or -1 when the program has not ended within `timeout` seconds.
    int wait_exit(double timeout = 10);
    // Presses a key until the program ends, and returns its exit code as wait_exit does:
    // a fatal message's key prompt empties away the keys typed before it is ready.
    int press_keys_until_exit(double timeout = 10);
    bool running();

    // Row `row` (1-25) as UTF-8 without trailing blanks.
    std::string row_text(int row) const;
    std::string screen_text() const;
    char32_t character(int row, int column) const;
    // The DOS colour number (0-15) of the cell's foreground; -1 for the default.
    int color(int row, int column) const;
    // Whether the terminal is in its usual line-by-line mode with echo, as a shell expects it.
    bool line_mode_with_echo() const;
    // Every terminal mode, as `stty -g` would give it.
    std::string terminal_modes() const;
    // The modes the program found when it started.
    const std::string& modes_at_start() const { return modes_at_start_; }
    bool cursor_visible() const { return cursor_visible_; }
    // Whether text written now would come in the terminal's default colours.
    bool default_colors() const;
    // Changes the terminal's size, as a user dragging its window does.
    void resize(int rows, int columns);
    int cursor_row() const;
    int cursor_column() const;
    pid_t pid() const { return pid_; }

    // What the program costs. While it runs: the processor time it has used and
    // its peak resident memory (Linux: from /proc); after it ended: its processor time in all.
    double cpu_seconds_so_far() const;
    long peak_memory_kib() const;
    double cpu_seconds() const { return cpu_seconds_; }
    // Every byte the program wrote to the terminal.
    unsigned long bytes_received() const { return bytes_received_; }

private:
    // Feeds whatever the program wrote into the terminal; waits at most `timeout`.
    // False once no process holds the terminal's other end any more.
    bool pump(double timeout);

    int master_ = -1;
    pid_t pid_ = -1;
    int exit_code_ = -1;
    bool ended_ = false;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_;
    int columns_;
    std::string modes_at_start_;
    bool cursor_visible_ = true;
    double cpu_seconds_ = 0;
    unsigned long bytes_received_ = 0;
};

}  // namespace tw::test
