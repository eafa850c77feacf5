// What the console services need from the machine they run on. Everything
// else in console/ is logic over this interface, so tests run it on FakeHost.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_paths.h"

namespace tw {

// not_found: no such program, or one found that cannot be run.
enum class StartResult { finished, not_found, out_of_memory, failed };

// How a started program went: whether it ran, and then its exit code (128 and
// the signal's number for one that a signal ended, as shells count it).
struct StartOutcome {
    StartOutcome(StartResult result, int exit_code = 0) : result(result), exit_code(exit_code) {}
    StartResult result;
    int exit_code;
};

// The environment variable that hands a started program the screen it starts on, as ScreenModel::snapshot gives it.
inline constexpr char kScreenVariable[] = "TIDEWARDEN_SCREEN";

// Called on the program's own thread only: the helper threads of a run get
// the files (which ask drive_folder once for every drive, at the first path)
// and never the host.
class Host {
public:
    static constexpr int kNoByte = -1;      // read_byte: the time ran out
    static constexpr int kEndOfInput = -2;  // read_byte: the keyboard has no more input
    static constexpr int kResized = -3;     // read_byte: the terminal changed its size meanwhile

    virtual ~Host() = default;
    // The next keyboard byte, waiting at most `timeout` seconds (negative: no limit).
    virtual int read_byte(double timeout) = 0;
    // How many keyboard bytes wait unread.
    virtual int pending_bytes() = 0;
    // Waits until a keyboard byte can be read, or the keyboard has ended, at most
    // `timeout` seconds; false when the time ran out (or a signal came) first.
    virtual bool wait_for_input(double timeout) = 0;
    // Throws away the keyboard bytes that wait.
    virtual void discard_pending_input() = 0;
    // Sends bytes to the terminal.
    virtual void write_output(std::string_view bytes) = 0;
    // Seconds on a clock that never goes back.
    virtual double monotonic_seconds() = 0;
    // Local time of day in seconds, with hundredths.
    virtual double seconds_since_midnight() = 0;
    // Sleeps `seconds`.
    virtual void sleep(double seconds) = 0;
    // The value of environment variable `name`, if set.
    virtual std::optional<std::string> environment(const std::string& name) = 0;
    // The host folder that DOS drive `drive` stands for: the folder TIDEWARDEN_DRIVE_<drive> names.
    virtual std::optional<std::string> drive_folder(char drive) { return environment(DosPaths::drive_variable(drive)); }
    // The host folder that paths without a drive letter start from.
    virtual std::string current_folder() = 0;
    // The full path of program `name` (`name`.exe on Windows): beside this
    // program, else on PATH; "" where it is neither.
    virtual std::string find_program(const std::string& name) = 0;
    // The command interpreter that this platform starts programs through, with
    // /C: COMSPEC on POSIX, where it is set; none on Windows (see the README).
    virtual std::optional<std::string> command_interpreter() = 0;
    // Runs `arguments`, the first a program named by its path (on POSIX, an
    // interpreter that COMSPEC names without one is looked for on PATH),
    // handing it the terminal, the keyboard as it is, and `screen` (a snapshot
    // of what the terminal shows), and waits. not_found: the program cannot be
    // run (no such file, not a program).
    virtual StartOutcome run_program(const std::vector<std::string>& arguments, const std::string& screen) = 0;
    // Tells a program's fatal failure, one line, where a script that runs it reads
    // failures: on standard error when the screen goes to no terminal.
    virtual void report_failure(std::string_view line) = 0;
};

// The DOS paths of `host`: its drives and the folder paths without a drive
// start from. `host` outlives them.
DosPaths dos_paths_of(Host& host);

}  // namespace tw
