/*
 * Runs a program on the far side of a pseudo-terminal and feeds what it writes to a terminal
 * emulator, whose screen the query methods read. Bytes reach the emulator only through pump, which
 * type, running, resize and the waiting methods call, so a query sees the screen as of the last
 * pump. An ended program is reaped in running, which keeps its exit code and processor time;
 * wait_exit and press_keys_until_exit get their result from there. Cell positions count from 1
 * here and from 0 in libvterm.
 */
#include "tests/harness/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "cp437/cp437.h"
#include "tests/harness/exec_list.h"

namespace tw::test {
namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PtySession::PtySession(const PtyOptions& options) : rows_(options.rows), columns_(options.columns) {
    vterm_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);

    // libvterm keeps a pointer to this table, so the table is static; all sessions share it, and
    // the last argument tells the callback which one is meant.
    static VTermScreenCallbacks screen_callbacks = {};
    screen_callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<PtySession*>(self)->cursor_visible_ = value->boolean;
        return 1;
    };
    vterm_screen_set_callbacks(screen_, &screen_callbacks, this);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    std::map<std::string, std::string> variables = options.environment;
    variables.try_emplace("TERM", "xterm");
    ExecList environment = program_environment(variables);
    std::vector<std::string> args = {options.program};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    ExecList arguments(args);
    char** argv = arguments.data();
    char** envp = environment.data();
    // The child waits until the modes it will find have been noted.
    int go[2];
    if (pipe(go) != 0) throw std::runtime_error("pipe failed");
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        // With its own copy of the write end closed, the child sees the pipe end if the test dies
        // first, and leaves with 125.
        close(go[1]);
        char ready;
        if (read(go[0], &ready, 1) != 1) _exit(125);
        close(go[0]);
        if (chdir(options.folder.c_str()) != 0) _exit(126);
        rlimit no_core{0, 0};  // a test that crashes a program on purpose leaves no core file
        setrlimit(RLIMIT_CORE, &no_core);
        if (options.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(options.program.c_str(), argv, envp);
        _exit(127);
    }
    close(go[0]);
    modes_at_start_ = terminal_modes();
    if (write(go[1], "g", 1) != 1) throw std::runtime_error("cannot start the child");
    close(go[1]);
    // From here an empty terminal gives EAGAIN instead of blocking, which ends the loop in pump.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    vterm_free(vterm_);
}

// A full input queue makes the write fail; pumping then takes the program's output, so that a
// program stuck on writing can get back to reading its keys.
void PtySession::type(std::string_view keys) {
    while (!keys.empty()) {
        ssize_t n = write(master_, keys.data(), keys.size());
        if (n > 0)
            keys.remove_prefix(static_cast<std::size_t>(n));
        else
            pump(0.01);
    }
}

bool PtySession::pump(double timeout) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout * 1000)) <= 0) return true;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        // EAGAIN means drained but still open; an end of file or another error, such as Linux's
        // EIO once the other side is closed, counts as closed.
        if (n <= 0) return n < 0 && errno == EAGAIN;
        bytes_received_ += static_cast<unsigned long>(n);
        vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
    }
}

bool PtySession::running() {
    if (ended_) return false;
    int status;
    rusage usage{};
    // wait4 hands over the resource usage at the moment it reaps, and a pid can be reaped only
    // once, so both results are stored here.
    if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
        ended_ = true;
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        cpu_seconds_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pump(0.05);  // what it wrote last
        return false;
    }
    return true;
}

// Pumps before each check, so the condition is tested at least once even with a timeout of 0. When
// the program has ended, one more pump and one last check decide.
bool PtySession::wait_until(const std::function<bool()>& condition, double timeout) {
    double deadline = now_seconds() + timeout;
    for (;;) {
        pump(0.02);
        if (condition()) return true;
        if (now_seconds() > deadline) return false;
        if (!running()) {
            pump(0.05);
            return condition();
        }
    }
}

bool PtySession::wait_for_text(std::string_view text, double timeout) {
    return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout);
}

// Asks pump, not running, whether to go on; the condition has already seen the last bytes when the
// terminal turns out closed.
bool PtySession::wait_for_last_output_until(const std::function<bool()>& condition, double timeout) {
    double deadline = now_seconds() + timeout;
    for (;;) {
        bool open = pump(0.02);
        if (condition()) return true;
        if (!open || now_seconds() > deadline) return false;
    }
}

int PtySession::wait_exit(double timeout) {
    wait_until([&] { return !running(); }, timeout);
    return ended_ ? exit_code_ : -1;
}

// Each round types one space and then looks for the end; the wait inside pump spaces silent rounds
// about 20 ms apart.
int PtySession::press_keys_until_exit(double timeout) {
    wait_until(
        [&] {
            type(" ");
            return !running();
        },
        timeout);
    return ended_ ? exit_code_ : -1;
}

char32_t PtySession::character(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // An empty cell holds 0 and reads as a space, which lets row_text trim it.
    return cell.chars[0] ? cell.chars[0] : U' ';
}

int PtySession::color(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    if (!VTERM_COLOR_IS_INDEXED(&cell.fg)) return -1;
    static constexpr int kDosOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // xterm index to DOS colour
    int index = cell.fg.indexed.idx;
    // Bright yellow is 11 in xterm's order: 11 & 7 is 3, which maps to 6, and the bright bit 8
    // makes it 14.
    return kDosOrder[index & 7] + (index & 8);
}

std::string PtySession::row_text(int row) const {
    std::string out;
    for (int column = 1; column <= columns_; ++column) append_utf8(out, character(row, column));
    return out.substr(0, out.find_last_not_of(' ') + 1);
}

// Every row ends in a line break, so a text that wraps onto the next row is not found by
// wait_for_text.
std::string PtySession::screen_text() const {
    std::string out;
    for (int row = 1; row <= rows_; ++row) out += row_text(row) + "\n";
    return out;
}

bool PtySession::line_mode_with_echo() const {
    termios modes{};
    tcgetattr(master_, &modes);
    return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
}

std::string PtySession::terminal_modes() const {
    termios modes{};
    tcgetattr(master_, &modes);  // on a pty's master: the modes of its terminal side
    std::string out = std::to_string(modes.c_iflag) + ":" + std::to_string(modes.c_oflag) + ":" +
                      std::to_string(modes.c_cflag) + ":" + std::to_string(modes.c_lflag);
    for (cc_t c : modes.c_cc) out += ":" + std::to_string(c);
    return out;
}

// Asks for the pen, the attributes of the next character to be written, not for those of a cell on
// the screen.
bool PtySession::default_colors() const {
    VTermValue foreground, background;
    VTermState* state = vterm_obtain_state(vterm_);
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &foreground);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &background);
    return VTERM_COLOR_IS_DEFAULT_FG(&foreground.color) && VTERM_COLOR_IS_DEFAULT_BG(&background.color);
}

void PtySession::resize(int rows, int columns) {
    // Output drawn for the old size goes in first. The emulator then changes before the ioctl,
    // whose signal may make the program redraw at once.
    pump(0.05);
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);  // and the program gets its SIGWINCH
}

double PtySession::cpu_seconds_so_far() const {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
}

long PtySession::peak_memory_kib() const {
    // ru_maxrss would count the pages of the forked test process too: VmHWM is the program's own.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // Takes the number after the six characters of the label; atol skips the blanks and stops at
    // the unit.
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int PtySession::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.row + 1;
}

int PtySession::cursor_column() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return pos.col + 1;
}

}  // namespace tw::test
