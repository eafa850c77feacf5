#include "console/console.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "console/numbers.h"
#include "console/whole_step.h"
#include "cp437/cp437.h"
#include "files/file_system.h"
#include "screen/ansi_display.h"
#include "screen/transcript_display.h"

namespace tw {
namespace {

constexpr double kPauseTick = 0.02;
constexpr double kFatalDelay = 0.5;
// The screen is sent at every wait, and while the program works at most this often.
constexpr double kFrameInterval = 0.1;
// A fatal message stays readable on the screen however long the name it tells of.
constexpr std::size_t kLongestPlaceShown = 160;
constexpr int kCtrlC = 3;

// The value of a typed entry: leading blanks and tabs skipped, then the text in
// double quotes, or the text without trailing blanks; nothing when anything but
// blanks stands behind it (a comma outside quotes, text behind the closing quote).
std::optional<std::string> entry_value(std::string_view entry) {
    std::size_t start = entry.find_first_not_of(" \t");
    std::string_view rest = start == std::string_view::npos ? std::string_view{} : entry.substr(start);
    std::string value;
    std::string_view behind;
    if (!rest.empty() && rest.front() == '"') {
        auto close = rest.find('"', 1);
        value = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        behind = close == std::string_view::npos ? std::string_view{} : rest.substr(close + 1);
    } else {
        auto comma = rest.find(',');
        value = std::string(rest.substr(0, comma));
        while (!value.empty() && value.back() == ' ') value.pop_back();
        behind = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma);
    }
    if (behind.find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
    return value;
}

std::unique_ptr<Display> make_display(Console::Output output, bool utf8, std::string transcript_heading) {
    if (output == Console::Output::transcript)
        return std::make_unique<TranscriptDisplay>(utf8, "\n", std::move(transcript_heading));
    return std::make_unique<AnsiDisplay>(utf8);
}

}  // namespace

DosPaths dos_paths_of(Host& host) {
    return DosPaths([&host](char drive) { return host.drive_folder(drive); }, host.current_folder());
}

Console::Console(Host& host, bool utf8, Output output, std::string transcript_heading)
    : Console(host, utf8, make_display(output, utf8, std::move(transcript_heading))) {}

Console::Console(Host& host, bool utf8, std::unique_ptr<Display> display, std::unique_ptr<FileSystem> file_system)
    : host_(host),
      display_(std::move(display)),
      files_(dos_paths_of(host), file_system ? std::move(file_system) : make_host_file_system()),
      keys_(utf8, [this](double timeout) { return host_byte(timeout); }),
      utf8_(utf8) {}

int Console::run(const std::function<void()>& flow) {
    display_->start(output_);
    // Started by a program that handed over its screen: that is what the terminal shows,
    // and it stays until this program clears it.
    if (auto handed = host_.environment(kScreenVariable); handed && screen_.restore(*handed)) display_->adopt(screen_);
    program_steps().say_at_end("");  // a program has set no node yet
    int exit_code = 0;
    try {
        try {
            flow();
            end_program();
        } catch (const DosError& error) {
            show_fatal(error);
            exit_code = 1;
        } catch (const std::bad_alloc&) {
            show_fatal(DosError{DosCode::out_of_memory, ""});
            exit_code = 1;
        } catch (const std::exception& error) {
            // A fault of the program's own: said, the terminal given back, never an abort.
            show_fatal(DosError{DosCode::program_own, error.what(), "Internal error"});
            exit_code = 1;
        } catch (const ProgramEnd&) {
            throw;
        } catch (...) {
            show_fatal(DosError{DosCode::program_own, "", "Internal error"});
            exit_code = 1;
        }
    } catch (const ProgramEnd& end) {
        exit_code = end.exit_code;
    } catch (const DosError&) {
        // A failure while the fatal message itself was shown: nothing more to tell.
        exit_code = 1;
    }
    show();
    display_->release(output_);
    return exit_code;
}

// --- Screen ------------------------------------------------------------------

void Console::show() {
    display_->update(screen_, output_);
    last_shown_ = host_.monotonic_seconds();
}

void Console::clear_screen() {
    if (display_->takes_every_row()) show();  // what the screen held goes into the transcript first
    screen_.clear();
}

void Console::move_cursor(int row, int column) {
    if (row < 1 || row > ScreenModel::kTextRows || column < 1 || column > ScreenModel::kColumns)
        throw DosError{DosCode::illegal_function_call,
                       "moving the cursor to row " + std::to_string(row) + ", column " + std::to_string(column)};
    screen_.move_cursor(row, column);
}

void Console::set_color(int color) { screen_.set_color(color); }

void Console::print_text(std::string_view text) { screen_.write(text); }

void Console::print_line(std::string_view text) {
    screen_.write(text);
    // A transcript takes the bottom row before it scrolls away unseen.
    if (display_->takes_every_row() && screen_.row() == ScreenModel::kTextRows) show();
    screen_.line_end();
    // Work between two waits, a long node run say, still shows how far it got.
    if (host_.monotonic_seconds() - last_shown_ >= kFrameInterval) show();
}

void Console::beep() {
    screen_.ring_bell();
    show();
}

std::string Console::prompt_line(std::string_view prompt) {
    for (;;) {
        screen_.write(std::string(prompt) + "? ");
        std::string entry = read_entry();
        screen_.line_end();
        // A transcript takes each answered question before the flow can ask it again over it.
        if (display_->takes_every_row()) show();

        if (auto result = entry_value(entry)) return *result;

        screen_.line_end();
        screen_.write("Redo from start");
        screen_.line_end();
    }
}

std::string Console::read_entry() {
    struct Echo {
        int row, column;
        unsigned long scrolls;
    };
    std::string entry;
    std::vector<Echo> echoes;
    screen_.begin_entry();
    for (;;) {
        show();
        int byte = keys_.next_byte(-1);
        if (byte == Host::kEndOfInput) throw DosError{DosCode::input_past_end_of_file, "reading the keyboard"};
        bool swallow = after_cr_ && byte == '\n';
        after_cr_ = false;
        if (swallow) continue;
        if (byte == '\r' || byte == '\n') {
            after_cr_ = byte == '\r';
            screen_.end_entry();
            return entry;
        }
        if (byte == kCtrlC) throw DosError{DosCode::break_key, ""};
        if (byte == '\b' || byte == 127) {
            if (entry.empty()) continue;
            entry.pop_back();
            Echo echo = echoes.back();
            echoes.pop_back();
            int row = echo.row - static_cast<int>(screen_.scrolls() - echo.scrolls);
            if (row >= 1) {
                screen_.set_cell(row, echo.column, Cell{' ', static_cast<std::uint8_t>(screen_.color())});
                screen_.move_cursor(row, echo.column);
            }
            continue;
        }
        keys_.give_back(byte);
        std::string key = read_key(0, KeyUse::entry);
        bool tab = key == "\t";
        if (key.size() != 1 || (static_cast<unsigned char>(key[0]) < 32 && !tab))
            continue;  // other control keys do nothing
        if (entry.size() >= kMaxEntry) {
            beep();
            continue;
        }
        if (screen_.column() > ScreenModel::kColumns) screen_.wrap();
        echoes.push_back({screen_.row(), screen_.column(), screen_.scrolls()});
        entry += key;
        screen_.put_char(tab ? ' ' : static_cast<std::uint8_t>(key[0]));
    }
}

// --- Keyboard ----------------------------------------------------------------

int Console::host_byte(double timeout) {
    for (;;) {
        int byte = host_.read_byte(timeout);
        if (byte != Host::kResized) return byte;
        display_->restart(output_);
        show();
    }
}

int Console::pending_bytes() { return host_.pending_bytes() + (keys_.holds_byte() ? 1 : 0); }

std::string Console::read_key(double timeout, KeyUse use) {
    int byte = keys_.next_byte(timeout);
    if (byte == Host::kNoByte) return "";
    if (byte == Host::kEndOfInput) throw DosError{DosCode::input_past_end_of_file, "reading the keyboard"};
    bool refused = false;
    std::string key = keys_.key_from(byte, refused);
    if (refused && use == KeyUse::entry) beep();  // the entry refuses it; a key wait takes any key
    return key;
}

std::string Console::poll_key() {
    show();
    std::string key = read_key(0, KeyUse::wait);
    if (key == std::string(1, kCtrlC)) throw DosError{DosCode::break_key, ""};
    return key;
}

std::string Console::wait_key() {
    for (;;) {
        show();
        std::string key = read_key(-1, KeyUse::wait);
        // Ctrl-C is no key to go on with: it breaks off, as in an entry.
        if (key == std::string(1, kCtrlC)) throw DosError{DosCode::break_key, ""};
        if (!key.empty()) return key;
    }
}

void Console::break_on_ctrl_c() {
    if (pending_bytes() == 0) return;
    int byte = keys_.next_byte(0);
    if (byte == kCtrlC) throw DosError{DosCode::break_key, ""};
    if (byte >= 0) keys_.give_back(byte);
}

// --- Time and programs ---------------------------------------------------------

void Console::pause_seconds(int seconds) {
    show();
    int waiting = pending_bytes();
    const double end = host_.monotonic_seconds() + seconds;
    for (double left = seconds; left > 0; left = end - host_.monotonic_seconds()) {
        int now = pending_bytes();
        if (now > waiting) return;
        waiting = std::min(waiting, now);
        if (waiting > 0) {
            // Keys typed ahead keep the keyboard ready: look again now and then.
            host_.sleep(std::min(kPauseTick, left));
            continue;
        }
        // Nothing typed ahead: one wait that the next key ends.
        if (!host_.wait_for_input(left)) continue;
        if (pending_bytes() > 0) return;
        host_.sleep(left);  // the keyboard has ended: no key can come
    }
}

double Console::seconds_since_midnight() { return host_.seconds_since_midnight(); }

void Console::sleep_seconds(double seconds) {
    show();
    host_.sleep(seconds);
}

// DOS's words for a program it cannot run, told also where a script reads
// failures: a cron job that starts tidesetp would otherwise mail nothing.
void Console::not_found() {
    constexpr char kNotFound[] = "Bad command or file name";
    host_.report_failure(kNotFound);
    print_line(kNotFound);
}

// The program by its full path, so that nothing the current folder (the board's)
// holds under its name is run, through the interpreter where the platform has one.
int Console::start_program(const std::string& name) {
    const std::string program = host_.find_program(name);
    if (program.empty()) {
        not_found();
        return kNotFoundExitCode;
    }
    const std::optional<std::string> interpreter = host_.command_interpreter();
    const std::vector<std::string> arguments =
        interpreter ? std::vector<std::string>{*interpreter, "/C", program} : std::vector<std::string>{program};
    show();
    display_->release(output_);
    StartOutcome outcome = host_.run_program(arguments, screen_.snapshot());
    // An interpreter that cannot be run is a failed start, not a program missing.
    if (interpreter && outcome.result == StartResult::not_found) outcome.result = StartResult::failed;
    display_->start(output_);
    // As on DOS, the screen stays as the started program left it; after the
    // release the terminal's colours are its own, whatever the program did.
    display_->adopt(screen_);
    switch (outcome.result) {
        case StartResult::finished: return outcome.exit_code;
        case StartResult::not_found: not_found(); return kNotFoundExitCode;
        case StartResult::out_of_memory: throw DosError{DosCode::out_of_memory, "starting " + name};
        case StartResult::failed: break;
    }
    throw DosError{DosCode::illegal_function_call, "starting " + name};
}

void Console::end_program(int exit_code) {
    files_.close_all(true);
    throw ProgramEnd{exit_code};
}

void Console::fatal_error(const std::string& message, const std::string& place) {
    throw DosError{DosCode::program_own, place, message};
}

void Console::show_passing(std::string_view text) {
    for (std::size_t i = 0; i < passing_under_.size(); ++i)
        screen_.set_cell(passing_row_, passing_column_ + static_cast<int>(i), passing_under_[i]);
    passing_under_.clear();
    passing_row_ = screen_.row();
    passing_column_ = screen_.column();
    const int room = std::max(ScreenModel::kColumns - passing_column_ + 1, 0);
    for (int i = 0; i < std::min(static_cast<int>(text.size()), room); ++i) {
        passing_under_.push_back(screen_.cell(passing_row_, passing_column_ + i));
        screen_.set_cell(passing_row_, passing_column_ + i,
                         Cell{static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]),
                              static_cast<std::uint8_t>(screen_.color())});
    }
}

void Console::show_fatal(const DosError& error) {
    files_.close_all(false);
    screen_.line_end();
    std::string place =
        error.place.size() > kLongestPlaceShown ? error.place.substr(0, kLongestPlaceShown - 3) + "..." : error.place;
    const std::string line = place.empty() ? error.message() : error.message() + " - " + place;
    // As the screen shows it: a name from the tree may hold bytes that a terminal would obey.
    std::string shown;
    for (char ch : line) append_shown_char(shown, static_cast<std::uint8_t>(ch), utf8_);
    host_.report_failure(shown);
    screen_.write(line);
    // What the run had done by then, where it had begun to change nodes.
    const std::string_view done = program_steps().said_at_end();
    if (!done.empty()) {
        host_.report_failure(done);
        screen_.line_end();
        screen_.write(done);
    }
    screen_.line_end();
    screen_.line_end();
    screen_.write("Hit any key to return to system");
    show();
    host_.sleep(kFatalDelay);
    host_.discard_pending_input();
    keys_.forget();
    // Any key, the whole of it, so that nothing of it is left for the shell; or the end of input.
    try {
        read_key(-1, KeyUse::wait);
    } catch (const DosError&) {
    }
    screen_.line_end();
}

}  // namespace tw
