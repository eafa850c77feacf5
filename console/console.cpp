#include "console/console.h"

#include <cctype>
#include <new>
#include <optional>
#include <vector>

#include "screen/ansi_display.h"
#include "files/cp437.h"
#include "console/numbers.h"
#include "screen/transcript_display.h"

namespace tw {
namespace {

constexpr double kEscapeGap = 0.05;  // bytes of one key's sequence arrive closer than this
constexpr double kPauseTick = 0.02;
constexpr double kFatalDelay = 0.5;
// The screen is sent at every wait, and while the program works at most this often.
constexpr double kFrameInterval = 0.1;
// A fatal message stays readable on the screen however long the name it tells of.
constexpr std::size_t kLongestPlaceShown = 160;
constexpr int kCtrlC = 3;
constexpr int kEsc = 27;

std::string extended_key(int scan_code) { return std::string(1, '\0') + static_cast<char>(scan_code); }

// A key DOS had no code for: an escape sequence it did not know, or a character code page 437 lacks.
const std::string kUnknownKey = extended_key(0);

// The DOS scan code of Alt and `key`, a letter or a digit; 0 for any other.
int alt_scan_code(int key) {
    static constexpr char kRows[][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static constexpr int kFirstCodes[] = {0x10, 0x1E, 0x2C};
    const int upper = std::toupper(key);
    for (int row = 0; row < 3; ++row)
        for (int i = 0; kRows[row][i]; ++i)
            if (kRows[row][i] == upper) return kFirstCodes[row] + i;
    if (key >= '1' && key <= '9') return 0x78 + (key - '1');
    if (key == '0') return 0x81;
    return 0;
}

// The DOS scan code for the final byte of an ESC [ or ESC O sequence, or for
// its number before ~; 0 for a key DOS did not know.
int scan_code_for(char final_byte, int number) {
    switch (final_byte) {
        case 'A': return 72;  // up
        case 'B': return 80;  // down
        case 'C': return 77;  // right
        case 'D': return 75;  // left
        case 'H': return 71;  // Home
        case 'F': return 79;  // End
        case 'P': return 59;  // F1
        case 'Q': return 60;
        case 'R': return 61;
        case 'S': return 62;  // F4
        case 'Z': return 15;  // Shift-Tab
        case '~': break;
        default: return 0;
    }
    switch (number) {
        case 1:
        case 7: return 71;  // Home
        case 2: return 82;  // Ins
        case 3: return 83;  // Del
        case 4:
        case 8: return 79;  // End
        case 5: return 73;  // PgUp
        case 6: return 81;  // PgDn
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return 59 + number - 11;  // F1-F5
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return 64 + number - 17;  // F6-F10
        case 23: return 133;               // F11
        case 24: return 134;               // F12
        default: return 0;
    }
}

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

std::unique_ptr<Display> make_display(Console::Output output, bool utf8) {
    if (output == Console::Output::transcript) return std::make_unique<TranscriptDisplay>(utf8);
    return std::make_unique<AnsiDisplay>(utf8);
}

}  // namespace

Console::Console(Host& host, bool utf8, Output output) : Console(host, utf8, make_display(output, utf8)) {}

Console::Console(Host& host, bool utf8, std::unique_ptr<Display> display, std::unique_ptr<FileSystem> file_system)
    : host_(host),
      utf8_(utf8),
      display_(std::move(display)),
      files_(DosPaths([&host](char drive) { return host.drive_folder(drive); }, host.current_folder()),
             file_system ? std::move(file_system) : make_host_file_system()) {}

int Console::run(const std::function<void()>& flow) {
    host_.write_output(display_->start());
    // Started by a program that handed over its screen: that is what the terminal shows,
    // and it stays until this program clears it.
    if (auto handed = host_.environment(kScreenVariable); handed && screen_.restore(*handed)) display_->adopt(screen_);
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
        }
    } catch (const ProgramEnd& end) {
        exit_code = end.exit_code;
    } catch (const DosError&) {
        // A failure while the fatal message itself was shown: nothing more to tell.
        exit_code = 1;
    }
    show();
    host_.write_output(display_->release());
    return exit_code;
}

// --- Screen ------------------------------------------------------------------

void Console::show() {
    host_.write_output(display_->update(screen_));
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
    show();
    host_.write_output(display_->bell());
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
        int byte = next_byte(-1);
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
        pushed_back_ = byte;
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

int Console::next_byte(double timeout) {
    if (pushed_back_ >= 0) {
        int byte = pushed_back_;
        pushed_back_ = -1;
        return byte;
    }
    return host_byte(timeout);
}

int Console::host_byte(double timeout) {
    for (;;) {
        int byte = host_.read_byte(timeout);
        if (byte != Host::kResized) return byte;
        host_.write_output(display_->restart());
        show();
    }
}

int Console::pending_bytes() { return host_.pending_bytes() + (pushed_back_ >= 0 ? 1 : 0); }

std::string Console::read_key(double timeout, KeyUse use) {
    int byte = next_byte(timeout);
    if (byte == Host::kNoByte) return "";
    if (byte == Host::kEndOfInput) throw DosError{DosCode::input_past_end_of_file, "reading the keyboard"};
    if (byte == kEsc) return read_escape_sequence();
    if (byte >= 0x80) return read_utf8(byte, use);
    return std::string(1, static_cast<char>(byte));
}

std::string Console::read_escape_sequence() {
    int introducer = host_byte(kEscapeGap);
    if (introducer < 0) return std::string(1, static_cast<char>(kEsc));
    if (introducer >= 0x20 && introducer < 0x7F && introducer != '[' && introducer != 'O') {
        // Esc and a character at once: the terminal's Alt and that key, an extended key.
        int code = alt_scan_code(introducer);
        return code ? extended_key(code) : kUnknownKey;
    }
    if (introducer != '[' && introducer != 'O') {
        // Esc followed by another key: Esc now, the other key next.
        pushed_back_ = introducer;
        return std::string(1, static_cast<char>(kEsc));
    }
    int number = 0;
    for (;;) {
        int byte = host_byte(kEscapeGap);
        if (byte < 0) return kUnknownKey;
        if (byte >= '0' && byte <= '9') {
            number = number * 10 + (byte - '0');
        } else if (byte == ';') {
            number = 0;  // modifiers are not told apart
        } else if (byte >= 0x40 && byte <= 0x7E) {
            int code = scan_code_for(static_cast<char>(byte), number);
            return code ? extended_key(code) : kUnknownKey;
        } else if (byte < 0x20 || byte > 0x3F) {
            return kUnknownKey;
        }
    }
}

std::string Console::read_utf8(int lead, KeyUse use) {
    auto refuse = [this, use] {
        if (use == KeyUse::entry) beep();  // the entry refuses it; a key wait takes any key
        return kUnknownKey;
    };
    if (!utf8_) {
        // A single-byte keyboard: take the byte as Latin-1.
        auto code = unicode_to_cp437(static_cast<char32_t>(lead));
        return code ? std::string(1, static_cast<char>(*code)) : refuse();
    }
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0) return refuse();
    char32_t ch = static_cast<char32_t>(lead & (0x3F >> more));
    for (int i = 0; i < more; ++i) {
        int byte = host_byte(kEscapeGap);
        if (byte < 0 || (byte & 0xC0) != 0x80) return refuse();
        ch = (ch << 6) | static_cast<char32_t>(byte & 0x3F);
    }
    auto code = unicode_to_cp437(ch);
    return code ? std::string(1, static_cast<char>(*code)) : refuse();
}

std::string Console::poll_key() {
    show();
    return read_key(0, KeyUse::wait);
}

std::string Console::wait_key() {
    for (;;) {
        show();
        std::string key = read_key(-1, KeyUse::wait);
        if (!key.empty()) return key;
    }
}

// --- Files -------------------------------------------------------------------

void Console::open_text_file(std::string_view name, int channel, FileMode mode, bool shared) {
    files_.open(name, channel, mode, shared);
}

void Console::open_replacement(int source, int channel) { files_.open_replacement(source, channel); }

FileIdentity Console::file_identity(int channel) { return files_.identity(channel); }

std::string Console::read_line(int channel) { return files_.read_line(channel); }

void Console::copy_line(int from, int to) { files_.copy_line(from, to); }

void Console::skip_line(int channel) { files_.skip_line(channel); }

std::string Console::read_field(int channel) { return files_.read_field(channel, false); }

int Console::read_number(int channel) {
    std::string field = files_.read_field(channel, true);
    auto value = round_to_int16(text_to_number(field));
    if (!value) throw DosError{DosCode::overflow, "reading the number " + field};
    return *value;
}

bool Console::at_end(int channel) { return files_.at_end(channel); }

void Console::write_line(int channel, std::string_view text) { files_.write_line(channel, text); }

void Console::flush_file(int channel) { files_.flush_to_disk(channel); }

void Console::close_file(int channel) { files_.close(channel); }

void Console::delete_file(std::string_view name) { files_.remove(name); }

void Console::commit_files() { files_.commit_replacements(); }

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

int Console::start_program(const std::string& name) {
    show();
    host_.write_output(display_->release());
    StartOutcome outcome = host_.start_program(name, screen_.snapshot());
    host_.write_output(display_->start());
    // As on DOS, the screen stays as the started program left it; after the
    // release the terminal's colours are its own, whatever the program did.
    display_->adopt(screen_);
    switch (outcome.result) {
        case StartResult::finished: return outcome.exit_code;
        case StartResult::not_found: print_line("Bad command or file name"); return kNotFoundExitCode;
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

void Console::show_fatal(const DosError& error) {
    files_.close_all(false);
    screen_.line_end();
    std::string place =
        error.place.size() > kLongestPlaceShown ? error.place.substr(0, kLongestPlaceShown - 3) + "..." : error.place;
    const std::string line = place.empty() ? error.message() : error.message() + " - " + place;
    host_.report_failure(line);
    screen_.write(line);
    screen_.line_end();
    screen_.line_end();
    screen_.write("Hit any key to return to system");
    show();
    host_.sleep(kFatalDelay);
    host_.discard_pending_input();
    pushed_back_ = -1;
    // Any key, the whole of it, so that nothing of it is left for the shell; or the end of input.
    try {
        read_key(-1, KeyUse::wait);
    } catch (const DosError&) {
    }
    screen_.line_end();
}

}  // namespace tw
