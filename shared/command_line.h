// The command line of both programs: no arguments runs the program; --help and
// --version answer in plain text; "--" ends the options; anything else is refused. None of it touches
// a file or the terminal.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr char kProductName[] = "Tidewarden";
inline constexpr char kProductVersionNumber[] = TIDEWARDEN_VERSION;

// What a program says of itself in --help, between the usage line and the options.
struct ProgramAbout {
    std::string_view name;  // as it is started, "tidesetp" or "tidewrdn"
    std::string_view description;
    std::string_view other_uses = {};  // usage lines of the program's own options, each ending in a line end
};

// What the command line asks for instead of the program: text for standard
// output or standard error, and the exit code.
struct CommandLineAnswer {
    std::string out;
    std::string err;
    int exit_code;
};

// Nothing when `args` (the arguments after the program's name) are empty, or
// only "--" that ends the options, and the program runs.
std::optional<CommandLineAnswer> answer_command_line(const ProgramAbout& about, const std::vector<std::string>& args);

// A moment as the local clock shows it, and how far that clock is ahead of UTC.
struct LocalTime {
    std::tm fields;
    long utc_offset_seconds;
};
LocalTime local_time_now();

// The first line of a run's transcript, such as "tidewrdn (Tidewarden) 1.0, run
// 2026-12-25 06:00:01 +0100", so that a log collecting many runs says which is which.
std::string run_heading(const ProgramAbout& about, const LocalTime& when);

// Runs `program` unless the command line answers instead; what main() does in both programs.
int run_with_command_line(const ProgramAbout& about, int argc, char** argv, int (*program)());

}  // namespace tw
