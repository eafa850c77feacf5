/*
 * Turns the arguments into an optional answer, made of text for the two output streams and an exit
 * code, and runs the program itself only when there is no answer. answer_command_line just builds
 * strings; run_with_command_line does the writing afterwards and picks the exit code. Separately,
 * run_heading formats the first line of a transcript from a LocalTime, which local_time_now can
 * supply. Because the moment is passed in, the heading can be made for a fixed time as well.
 * Nothing is kept between calls.
 */
#include "shared/command_line.h"

#include <cstdio>

namespace tw {
namespace {

// Non-empty other_uses already ends in a line end, so the "\n" added after it leaves one blank
// line before the description whether or not there are such uses.
std::string help_text(const ProgramAbout& about) {
    return "Usage: " + std::string(about.name) + " [--help | --version]\n" + std::string(about.other_uses) + "\n" +
           std::string(about.description) +
           "\n"
           "Keys may also come from standard input, a script say; when standard output is\n"
           "not a terminal, the screens are written to it as plain text.\n"
           "\n"
           "Environment:\n"
           "  TIDEWARDEN_DRIVE_C  the host folder that DOS drive C: stands for (the folder\n"
           "                      an emulator mounts as C:); TIDEWARDEN_DRIVE_D and so on\n"
           "                      for the other letters. A drive no variable maps is\n"
           "                      refused, on Windows the machine's own drive of that letter.\n"
           "\n"
           "Options:\n"
           "  --help     show this text and end\n"
           "  --version  show the version and licence and end\n"
           "  --         end the options\n"
           "\n"
           "The manual pages tidesetp(1) and tidewrdn(1) tell the rest.\n"
           "Report faults on the issue tracker of Tidewarden's repository.\n";
}

// As GNU programs give it: the name, the product and its version, then the copyright and the licence.
std::string version_text(const ProgramAbout& about) {
    return std::string(about.name) + " (" + kProductName + ") " + kProductVersionNumber +
           "\n"
           "Copyright (C) 2026 The Tidewarden developers\n"
           "License MIT: <https://opensource.org/license/mit>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Shell-quoted enough to show where a strange argument begins and ends.
std::string shown(const std::string& arg) {
    std::string out = "'";
    for (char ch : arg) {
        // Where char is signed, bytes from 128 up would be negative and pass the `< 32` test. The
        // cast keeps them, and so UTF-8 text, unescaped; a tab still becomes \x09.
        unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 32 || byte == 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "'";
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(const ProgramAbout& about, const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string name(about.name);
    // The flags are only acted on after the loop, so a bad argument is refused with code 2 even
    // when it follows --help.
    bool help = false, version = false, options_ended = false;
    for (const std::string& arg : args) {
        if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (!options_ended && arg == "--help") {
            help = true;
        } else if (!options_ended && arg == "--version") {
            version = true;
        } else {
            // A lone "-" counts as an argument and not as an option, and so does everything after
            // "--", even --help.
            std::string what =
                !options_ended && arg.starts_with('-') && arg.size() > 1 ? "unknown option " : "unexpected argument ";
            return CommandLineAnswer{"", name + ": " + what + shown(arg) + "; see '" + name + " --help'\n", 2};
        }
    }
    // When both options are given, help wins, whatever their order.
    if (help) return CommandLineAnswer{help_text(about), "", 0};
    if (version) return CommandLineAnswer{version_text(about), "", 0};
    return std::nullopt;  // no option but the end of them: the program runs
}

LocalTime local_time_now() {
    // The offset: the local fields read as UTC, less the moment itself.
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
    // The conversion below may normalise the structure it is given, so it works on a copy and
    // `local` keeps the fields as the clock shows them.
    std::tm as_utc = local;
    std::time_t local_as_utc = _mkgmtime(&as_utc);
#else
    localtime_r(&now, &local);
    std::tm as_utc = local;
    std::time_t local_as_utc = timegm(&as_utc);
#endif
    // With a clock one hour ahead, 06:00:01 read as UTC is 3600 seconds later than the true
    // moment, which gives +3600; west of UTC the result is negative.
    return LocalTime{local, static_cast<long>(local_as_utc - now)};
}

std::string run_heading(const ProgramAbout& about, const LocalTime& when) {
    const std::tm& t = when.fields;
    // The sign is dropped before dividing and printed on its own, so the remainder cannot be
    // negative: -12600 seconds become 210 minutes, shown as -0330.
    long offset_minutes = (when.utc_offset_seconds < 0 ? -when.utc_offset_seconds : when.utc_offset_seconds) / 60;
    char moment[64];
    std::snprintf(moment, sizeof moment, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld%02ld", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, when.utc_offset_seconds < 0 ? '-' : '+',
                  offset_minutes / 60, offset_minutes % 60);
    return std::string(about.name) + " (" + kProductName + ") " + kProductVersionNumber + ", run " + moment;
}

int run_with_command_line(const ProgramAbout& about, int argc, char** argv, int (*program)()) {
    // Skips the program's name. With argc 0 both ends are argv itself, which gives an empty list
    // instead of a range that starts past its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    auto answer = answer_command_line(about, args);
    if (!answer) return program();
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    // Output to a file or pipe is usually buffered, so a full disk may not show until the flush.
    // Code 1 then replaces the answer's own code, and a script does not take lost text for
    // success.
    if (std::fflush(stdout) != 0) {
        std::fputs((std::string(about.name) + ": cannot write to standard output\n").c_str(), stderr);
        return 1;
    }
    return answer->exit_code;
}

}  // namespace tw
