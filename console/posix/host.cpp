#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "console/program.h"
#include "console/program_path.h"
#include "console/whole_step.h"
#include "files/file_system.h"
#include "files/posix/leftovers.h"
#include "screen/ansi_display.h"

extern char** environ;

namespace tw {
namespace {

// The terminal as it was before the program changed it, and what gives it back
// its colours and scrolling; used from signal handlers too, so plain globals.
termios g_saved_modes;
bool g_modes_saved = false;
char g_release_sequence[64];
std::size_t g_release_length = 0;
volatile sig_atomic_t g_resized = 0;

// Output that draws with escape sequences: a terminal, but for the dumb one that
// editors and cron's shells declare, which gets the plain-text transcript.
bool output_is_terminal() {
    static const bool terminal = [] {
        const char* term = std::getenv("TERM");
        return isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
    }();
    return terminal;
}

void restore_modes() {
    if (g_modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
}

void restore_terminal() {
    restore_modes();
    if (g_release_length > 0 && output_is_terminal()) {
        ssize_t ignored = write(STDOUT_FILENO, g_release_sequence, g_release_length);
        (void)ignored;
    }
}

// Every key as it is typed, none echoed, Ctrl-C a key; `output_as_found` keeps
// the terminal's own output processing, for a program that knows nothing of ours.
void enter_raw_mode(bool output_as_found = false) {
    if (!g_modes_saved) return;
    termios raw = g_saved_modes;
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    // The escape-sequence display sends every carriage return itself: none is added. A
    // transcript on a terminal is plain lines, whose line ends the terminal turns as it does.
    if (!output_as_found && output_is_terminal()) raw.c_oflag &= ~OPOST;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);  // TCSANOW: keys already typed stay waiting
}

// What the run had done when told to end, on the terminal below the screen, or where a script reads failures.
void say_why_ended() {
    const std::string_view said = program_steps().said_at_end();
    if (said.empty()) return;
    const int out = output_is_terminal() ? STDOUT_FILENO : STDERR_FILENO;
    const std::string_view told = "\nTold to end. ";
    for (std::string_view part : {told, said, std::string_view("\n")}) {
        if (::write(out, part.data(), part.size()) < 0) return;  // nowhere left to tell it; the exit status still does
    }
}

void end_by_signal(int signal_number, bool told = false) {
    restore_terminal();
    if (told) say_why_ended();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Told to end, the program takes its temporary files with it: the nodes in
// flight stay old, with nothing beside them. After a crash they are left to
// the next run's sweep, as nothing the program holds can be trusted then.
void end_as_told(int signal_number) {
    posix::remove_own_temporary_files();
    end_by_signal(signal_number, true);
}

extern "C" void on_fatal_signal(int signal_number) {
    // Told to end from outside, the program waits for the node file in flight
    // to be put in place; later nodes stay old.
    bool told = signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGINT;
    if (!told) {
        end_by_signal(signal_number);
        return;
    }
    if (!program_steps().defer_end(signal_number, end_as_told)) end_as_told(signal_number);
}

extern "C" void on_resize(int) { g_resized = 1; }

void install_signal_handlers() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
    // Without SA_RESTART, so that a wait for a key wakes up to redraw the screen.
    struct sigaction resize {};
    resize.sa_handler = on_resize;
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, nullptr);
    // A file grown past its limit is a failed write ("Disk full"), not the end of the program.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

std::string folder_of_running_program() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "";
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

bool is_runnable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program `name` in this program's own folder; "" when there is none to run.
std::string program_beside(const std::string& name) {
    std::string own = folder_of_running_program();
    return !own.empty() && is_runnable(own + "/" + name) ? own + "/" + name : "";
}

// `name` in the folder of the running program, else on PATH; "" when not found.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return is_runnable(name) ? name : "";
    if (std::string beside = program_beside(name); !beside.empty()) return beside;
    // An empty or relative entry would be looked up from the current folder, the board's: only absolute ones.
    const char* path = std::getenv("PATH");
    for (const std::string& folder : absolute_path_folders(path ? path : "", PathRules::posix)) {
        const std::string candidate = folder + (folder.ends_with('/') ? "" : "/") + name;
        if (is_runnable(candidate)) return candidate;
    }
    return "";
}

class PosixHost : public Host {
public:
    int read_byte(double timeout) override {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        timespec wait{};
        if (timeout >= 0) {
            wait.tv_sec = static_cast<time_t>(timeout);
            wait.tv_nsec = static_cast<long>((timeout - static_cast<double>(wait.tv_sec)) * 1e9);
        }
        for (;;) {
            // A resize between the look at the flag and the wait would go unseen until
            // the next key: the signal is held back until the wait itself lets it in.
            sigset_t resize, others;
            sigemptyset(&resize);
            sigaddset(&resize, SIGWINCH);
            sigprocmask(SIG_BLOCK, &resize, &others);
            if (g_resized) {
                g_resized = 0;
                sigprocmask(SIG_SETMASK, &others, nullptr);
                return kResized;
            }
            int ready = ppoll(&fd, 1, timeout < 0 ? nullptr : &wait, &others);
            sigprocmask(SIG_SETMASK, &others, nullptr);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return ready == 0 ? kNoByte : kEndOfInput;
            unsigned char byte;
            ssize_t n = ::read(STDIN_FILENO, &byte, 1);  // one byte: nothing is read ahead
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return kNoByte;
            return n == 1 ? byte : kEndOfInput;
        }
    }

    bool wait_for_input(double timeout) override {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        return poll(&fd, 1, static_cast<int>(timeout * 1000)) > 0;
    }

    int pending_bytes() override {
        int count = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &count) != 0) return 0;
        return count;
    }

    void discard_pending_input() override {
        if (isatty(STDIN_FILENO)) {
            tcflush(STDIN_FILENO, TCIFLUSH);
            return;
        }
        for (int count = pending_bytes(); count > 0; --count)
            if (read_byte(0) < 0) break;
    }

    void write_output(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // nobody is looking any more
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    double monotonic_seconds() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    double seconds_since_midnight() override {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        tm local;
        localtime_r(&now.tv_sec, &local);
        double seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        return seconds + static_cast<int>(now.tv_nsec / 10'000'000) / 100.0;
    }

    void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

    std::optional<std::string> environment(const std::string& name) override {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    }

    std::string current_folder() override { return "."; }

    void report_failure(std::string_view line) override {
        if (output_is_terminal()) return;  // the screen shows it
        std::string text = std::string(line) + "\n";
        if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
            // nowhere left to tell it; the exit code still does
        }
    }

    std::string find_program(const std::string& name) override { return tw::find_program(name); }

    std::optional<std::string> command_interpreter() override {
        auto comspec = environment("COMSPEC");
        if (!comspec || comspec->empty()) return std::nullopt;
        return comspec;
    }

    StartOutcome run_program(const std::vector<std::string>& arguments, const std::string& screen) override {
        std::vector<std::string> args = arguments;
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = {std::string(kScreenVariable) + "=" + screen};
        const std::string handed_prefix = std::string(kScreenVariable) + "=";
        for (char** variable = environ; *variable; ++variable)
            if (!std::string_view(*variable).starts_with(handed_prefix)) variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        // The keyboard stays as the started program will want it: keys typed
        // before it takes the terminal wait for it, unechoed, Ctrl-C among them.
        enter_raw_mode(true);
        pid_t child;
        int failure = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data());
        int status = 0;
        if (failure == 0) {
            // The child owns the terminal until it ends; a Ctrl-C there is its business.
            struct sigaction ignore {
            }, old_int{}, old_quit{};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGINT, &ignore, &old_int);
            sigaction(SIGQUIT, &ignore, &old_quit);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            sigaction(SIGINT, &old_int, nullptr);
            sigaction(SIGQUIT, &old_quit, nullptr);
        }
        enter_raw_mode();
        if (failure == 0)
            return {StartResult::finished, WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status)};
        if (failure == ENOMEM) return StartResult::out_of_memory;
        // A program found that is no program (no permission to run it, a wrong format) is told as one not found.
        return StartResult::not_found;
    }
};

bool locale_is_utf8() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

int run_console_program(const std::string& transcript_heading, const std::function<void(Console&)>& flow) {
    if (output_is_terminal()) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
            (size.ws_col < ScreenModel::kColumns || size.ws_row < ScreenModel::kTextRows)) {
            std::fprintf(stderr,
                         "This program needs a terminal of at least %d columns and %d rows; this one has %d and %d.\n",
                         ScreenModel::kColumns, ScreenModel::kTextRows, size.ws_col, size.ws_row);
            return 1;
        }
    }
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_modes) == 0) g_modes_saved = true;
    std::string release = AnsiDisplay::release_sequence();
    g_release_length = std::min(release.size(), sizeof g_release_sequence);
    std::memcpy(g_release_sequence, release.data(), g_release_length);
    install_signal_handlers();
    enter_raw_mode();

    PosixHost host;
    // Where the output is no terminal, a log or a pipe, the screen goes out as plain text.
    // A dumb terminal gets the transcript too, but it is no log that needs telling runs apart.
    Console console(host, locale_is_utf8(),
                    output_is_terminal() ? Console::Output::terminal : Console::Output::transcript,
                    isatty(STDOUT_FILENO) ? "" : transcript_heading);
    int exit_code = console.run([&] { flow(console); });  // which gives back colours and scrolling itself
    restore_modes();
    return exit_code;
}

Files host_files() {
    static PosixHost host;  // its drives and folders need no console
    return Files(dos_paths_of(host), make_host_file_system());
}

}  // namespace tw
