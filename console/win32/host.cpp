// The console services on Windows: the console window (or the pipes and files
// that stand in for it) on the standard handles, the system clock, and programs
// started with CreateProcess. The window is drawn through the console's own calls.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "console/program.h"
#include "console/program_path.h"
#include "console/whole_step.h"
#include "console/win32/keyboard_input.h"
#include "files/file_system.h"
#include "files/win32/text.h"
#include "screen/transcript_display.h"
#include "screen/win32/window_display.h"

namespace tw {
namespace {

constexpr int kCtrlC = 3;

// The console as it was before the program changed it; used from the control handler too.
HANDLE g_input = nullptr;
HANDLE g_output = nullptr;
bool g_input_is_console = false;
bool g_output_is_console = false;
DWORD g_saved_input_mode = 0;
WORD g_saved_attributes = 7;
volatile LONG g_child_running = 0;

// UTF-8 bytes, as a pipe or file takes them.
void write_bytes(std::string_view utf8) {
    while (!utf8.empty()) {
        DWORD written = 0;
        if (!::WriteFile(g_output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) || written == 0)
            return;  // nobody is looking any more
        utf8.remove_prefix(written);
    }
}

void restore_console() {
    if (g_output_is_console) SetConsoleTextAttribute(g_output, g_saved_attributes);
    if (g_input_is_console) SetConsoleMode(g_input, g_saved_input_mode);
}

// Every key as a key record, none echoed, Ctrl-C a key; resizes reported.
// Quick-edit is off while the programs run, as a stray click would otherwise
// freeze the output mid-run; the saved mode gives it back.
void enter_raw_mode() {
    if (!g_input_is_console) return;
    DWORD kept = g_saved_input_mode & ENABLE_INSERT_MODE;
    SetConsoleMode(g_input, kept | ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT);
}

// Ctrl-C is a key. A console that raises it as an event all the same (wine's,
// whose terminal keeps its signals) has it counted here, for the keyboard to give.
volatile LONG g_ctrl_c_keys = 0;
HANDLE g_ctrl_c_typed = nullptr;  // set while counted Ctrl-C keys wait

// What the run had done when told to end: below the screen, or where a script
// reads failures. No step runs any more, so it is what the steps did.
void say_why_ended() {
    const std::string_view said = program_steps().said_at_end();
    if (said.empty()) return;
    const std::string text = "\r\nTold to end. " + std::string(said) + "\r\n";
    DWORD written = 0;
    ::WriteFile(g_output_is_console ? g_output : GetStdHandle(STD_ERROR_HANDLE), text.data(),
                static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
    // While the started program runs, Ctrl-C and Ctrl-Break are its business.
    if (g_child_running && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) return TRUE;
    if (event == CTRL_C_EVENT) {
        InterlockedIncrement(&g_ctrl_c_keys);
        SetEvent(g_ctrl_c_typed);
        return TRUE;
    }
    // Closed, logged off, shut down or Ctrl-Break: the node file in flight is
    // put in place first (Windows gives a closing console a few seconds, and
    // Ctrl-Break as long as it takes); later nodes stay old.
    program_steps().end_between();
    restore_console();
    say_why_ended();
    return FALSE;  // the default handler ends the program
}

// A Ctrl-C key counted by the event handler, if one waits.
bool take_ctrl_c_key() {
    for (LONG keys = g_ctrl_c_keys; keys > 0; keys = g_ctrl_c_keys) {
        if (InterlockedCompareExchange(&g_ctrl_c_keys, keys - 1, keys) != keys) continue;
        if (keys == 1) ResetEvent(g_ctrl_c_typed);
        return true;
    }
    return false;
}

LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
    restore_console();
    return EXCEPTION_CONTINUE_SEARCH;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::string own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0) return "";
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(path.size() * 2);
    }
    return narrow(path.substr(0, path.rfind(L'\\')));
}

// `path` as Windows takes it at any length: past MAX_PATH with the \\?\ prefix.
std::wstring at_any_length(const std::wstring& path) {
    if (path.size() < MAX_PATH || path.starts_with(L"\\\\?\\")) return path;
    if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

bool is_program_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(at_any_length(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The file name of program `name`: `name`.exe.
std::wstring program_file(const std::string& name) {
    std::wstring file = widen(name);
    if (!file.ends_with(L".exe") && !file.ends_with(L".EXE")) file += L".exe";
    return file;
}

// The program `name` in this program's own folder; empty when there is none.
std::wstring program_beside(const std::string& name) {
    std::wstring beside = widen(own_folder()) + L"\\" + program_file(name);
    return is_program_file(beside) ? beside : L"";
}

// `name`.exe beside the running program, else on PATH; "" when not found.
std::wstring find_program(const std::string& name) {
    std::wstring file = program_file(name);
    if (std::wstring beside = program_beside(name); !beside.empty()) return beside;
    // PATH alone, split here: SearchPathW would try an empty or relative entry in the current folder, the board's.
    auto path = environment_variable(L"PATH");
    if (!path) return L"";
    for (const std::string& folder : absolute_path_folders(narrow(*path), PathRules::windows)) {
        std::wstring candidate = widen(folder);
        if (!candidate.ends_with(L'\\') && !candidate.ends_with(L'/')) candidate += L'\\';
        candidate += file;
        const DWORD size = GetFullPathNameW(candidate.c_str(), 0, nullptr, nullptr);
        std::wstring full(size, L'\0');
        full.resize(GetFullPathNameW(candidate.c_str(), size, full.data(), nullptr));
        if (!full.empty() && is_program_file(full)) return at_any_length(full);
    }
    return L"";
}

class WinHost : public Host {
public:
    WinHost() : input_(make_keyboard_input(g_input, g_input_is_console, g_ctrl_c_typed)) {}

    int read_byte(double timeout) override {
        const double deadline = monotonic_seconds() + timeout;
        for (;;) {
            if (int byte = input_->taken_byte(); byte >= 0) return byte;
            if (take_ctrl_c_key()) return kCtrlC;
            double left = timeout < 0 ? -1 : std::max(0.0, deadline - monotonic_seconds());
            if (int got = input_->next(left); got != KeyboardInput::kLookAgain) return got;
        }
    }

    bool wait_for_input(double timeout) override {
        const double deadline = monotonic_seconds() + timeout;
        for (;;) {
            if (g_ctrl_c_keys > 0 || input_->byte_waits()) return true;
            switch (input_->wait(std::max(0.0, deadline - monotonic_seconds()))) {
                case KeyboardInput::Wait::ready: return true;
                case KeyboardInput::Wait::timed_out: return false;
                case KeyboardInput::Wait::look_again: break;
            }
        }
    }

    int pending_bytes() override { return g_ctrl_c_keys + input_->waiting_bytes(); }

    void discard_pending_input() override {
        while (take_ctrl_c_key()) {
        }
        input_->discard();
    }

    void write_output(std::string_view bytes) override { write_bytes(bytes); }

    double monotonic_seconds() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    double seconds_since_midnight() override {
        SYSTEMTIME now;
        GetLocalTime(&now);
        return now.wHour * 3600 + now.wMinute * 60 + now.wSecond + (now.wMilliseconds / 10) / 100.0;
    }

    void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

    std::optional<std::string> environment(const std::string& name) override {
        auto value = environment_variable(widen(name).c_str());
        if (!value) return std::nullopt;
        return narrow(*value);
    }

    // A drive that no variable maps is the machine's own drive of that letter.
    std::optional<std::string> drive_folder(char drive) override {
        auto mapped = Host::drive_folder(drive);
        if (mapped && !mapped->empty()) return mapped;
        return std::string(1, drive) + ":\\";
    }

    std::string current_folder() override { return "."; }

    void report_failure(std::string_view line) override {
        if (g_output_is_console) return;  // the console window shows it
        std::string text = std::string(line) + "\r\n";
        DWORD written = 0;
        ::WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

    std::string find_program(const std::string& name) override { return narrow(tw::find_program(name)); }

    // Programs start themselves, never through COMSPEC: cmd searches the current
    // folder (the board's) first, runs an AutoRun command before it, leaves a
    // network folder for C:\Windows, and expands %NAME% in any path it gets.
    std::optional<std::string> command_interpreter() override { return std::nullopt; }

    StartOutcome run_program(const std::vector<std::string>& arguments, const std::string& screen) override {
        const std::wstring application = widen(arguments.front());
        std::wstring command;
        for (const std::string& argument : arguments)
            command += (command.empty() ? L"\"" : L" \"") + widen(argument) + L"\"";

        SetEnvironmentVariableW(widen(kScreenVariable).c_str(), widen(screen).c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // The keyboard stays as it is: keys typed before the program reads them wait for it, Ctrl-C among them.
        InterlockedExchange(&g_child_running, 1);
        BOOL started = CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
        DWORD error = started ? 0 : GetLastError();
        DWORD exit_code = 0;
        if (started) {
            WaitForSingleObject(process.hProcess, INFINITE);
            if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = 1;
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        InterlockedExchange(&g_child_running, 0);
        SetEnvironmentVariableW(widen(kScreenVariable).c_str(), nullptr);
        enter_raw_mode();
        if (started) return {StartResult::finished, static_cast<int>(exit_code)};
        if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) return StartResult::out_of_memory;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT || error == ERROR_ACCESS_DENIED)
            return StartResult::not_found;
        return StartResult::failed;
    }

private:
    std::unique_ptr<KeyboardInput> input_;
};

}  // namespace

int run_console_program(const std::string& transcript_heading, const std::function<void(Console&)>& flow) {
    g_input = GetStdHandle(STD_INPUT_HANDLE);
    g_output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD output_mode = 0;
    g_input_is_console = GetConsoleMode(g_input, &g_saved_input_mode);
    g_output_is_console = GetConsoleMode(g_output, &output_mode);
    if (g_output_is_console) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(g_output, &info)) {
            g_saved_attributes = info.wAttributes;
            int columns = info.srWindow.Right - info.srWindow.Left + 1;
            int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
            if (columns < ScreenModel::kColumns || rows < ScreenModel::kTextRows) {
                std::fprintf(
                    stderr,
                    "This program needs a console of at least %d columns and %d rows; this one has %d and %d.\n",
                    ScreenModel::kColumns, ScreenModel::kTextRows, columns, rows);
                return 1;
            }
        }
    }
    g_ctrl_c_typed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    SetUnhandledExceptionFilter(on_crash);
    enter_raw_mode();

    WinHost host;
    // Where the output is no console, a log or a pipe, the screen goes out as plain text.
    std::unique_ptr<Display> display;
    if (g_output_is_console)
        display = std::make_unique<WindowDisplay>(g_output);
    else
        // As `type log.txt` shows it: CR LF, and UTF-8 only where the console's code page is.
        display = std::make_unique<TranscriptDisplay>(GetConsoleOutputCP() == CP_UTF8, "\r\n", transcript_heading);
    Console console(host, true, std::move(display));
    int exit_code = console.run([&] { flow(console); });
    restore_console();
    return exit_code;
}

Files host_files() {
    static WinHost host;  // its drives and folders need no console
    return Files(dos_paths_of(host), make_host_file_system());
}

}  // namespace tw
