// --help, --version and refused arguments, in-process and from both built programs.
#include "shared/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

// Checks the command line at two levels. The first and third tests call answer_command_line,
// run_heading and local_time_now directly and compare text and exit codes. The other two start
// each program of kPrograms, on pipes and then in a terminal, inside a ReadyFolder that would let
// a real run go ahead. On pipes, the folder's contents are recorded before the first start and
// compared after each exit, so a program that began its run instead of answering shows up as a
// changed file.
const ProgramAbout kAbout{"tidewrdn", "What it does.\n"};

// An answer holds an exit code, a text for standard output and one for standard error; no answer
// at all means that the program should run.
TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndAnythingElseIsRefusedWithExitCode2) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        // Only the beginning of the output is compared, so the long texts need not be repeated
        // here; an empty value means that nothing may be printed.
        std::string out_begins;
        std::string err;
    };
    const std::string refusal_tail = "; see 'tidewrdn --help'\n";
    // The cases fix the precedence: --help wins even after --version, a plain argument is refused
    // even after --help, and whatever follows "--" is an argument, so "-- --help" is refused while
    // "--version --" still answers. Names are matched exactly, in lower case and without "=value".
    // A lone "-" and an empty text count as arguments, not options. The last case expects control
    // bytes written out, line feed as \x0a and escape as \x1b, so that a refused argument cannot
    // steer the terminal.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: tidewrdn [--help | --version]\n\nWhat it does.\n", ""},
        {{"--version"},
         0,
         "tidewrdn (Tidewarden) 1.0\nCopyright (C) 2026 The Tidewarden developers\nLicense MIT: ",
         ""},
        {{"--version", "--help"}, 0, "Usage: tidewrdn", ""},
        {{"--version", "--version"}, 0, "tidewrdn (Tidewarden) 1.0\n", ""},
        {{"--version", "--"}, 0, "tidewrdn (Tidewarden) 1.0\n", ""},
        {{"--", "--help"}, 2, "", "tidewrdn: unexpected argument '--help'" + refusal_tail},
        {{"--", "--"}, 2, "", "tidewrdn: unexpected argument '--'" + refusal_tail},
        {{"--", "x"}, 2, "", "tidewrdn: unexpected argument 'x'" + refusal_tail},
        {{"-h"}, 2, "", "tidewrdn: unknown option '-h'" + refusal_tail},
        {{"--HELP"}, 2, "", "tidewrdn: unknown option '--HELP'" + refusal_tail},
        {{"--help=all"}, 2, "", "tidewrdn: unknown option '--help=all'" + refusal_tail},
        {{"--help", "extra"}, 2, "", "tidewrdn: unexpected argument 'extra'" + refusal_tail},
        {{"-"}, 2, "", "tidewrdn: unexpected argument '-'" + refusal_tail},
        {{""}, 2, "", "tidewrdn: unexpected argument ''" + refusal_tail},
        {{"two\nlines\x1b[2J"}, 2, "", "tidewrdn: unexpected argument 'two\\x0alines\\x1b[2J'" + refusal_tail},
    };
    for (const Case& c : cases) {
        auto answer = answer_command_line(kAbout, c.args);
        // Ends the test when there is no answer, since the lines below dereference it. The
        // messages print args[0], so a new case needs at least one argument.
        ASSERT_TRUE(answer) << c.args[0];
        EXPECT_EQ(answer->exit_code, c.exit_code) << c.args[0];
        EXPECT_TRUE(answer->out.starts_with(c.out_begins)) << c.args[0] << ":\n" << answer->out;
        // Every text starts with an empty one, so the check above proves nothing for a refusal;
        // this one demands empty output.
        if (c.out_begins.empty()) {
            EXPECT_EQ(answer->out, "") << c.args[0];
        }
        EXPECT_EQ(answer->err, c.err) << c.args[0];
    }
    EXPECT_FALSE(answer_command_line(kAbout, {})) << "no arguments runs the program";
    EXPECT_FALSE(answer_command_line(kAbout, {"--"})) << "only the end of the options runs the program";
    // The first case has already asserted that --help gives an answer, so this one is dereferenced
    // without another check.
    auto help = answer_command_line(kAbout, {"--help"});
    EXPECT_NE(help->out.find("Report faults on the issue tracker"), std::string::npos) << help->out;
}

// Every file under `root` with its content.
std::map<std::string, std::string> folder_contents(const std::string& root) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::ostringstream content;
        // A folder keeps an empty content but still gets its entry below, so a folder that appears
        // or vanishes changes the map just as a file does.
        if (entry.is_regular_file()) content << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        contents[std::filesystem::relative(entry.path(), root).string()] = content.str();
    }
    return contents;
}

// Pairs the name a program is expected to print with the path it is started from.
struct Program {
    const char* name;
    const char* path;
};
const Program kPrograms[] = {{"tidesetp", TIDESETP}, {"tidewrdn", TIDEWRDN}};

// A folder where either program, run, would write: settings files and node folders.
struct ReadyFolder {
    TempFolder folder;
    ReadyFolder() {
        // Two node folders and settings that agree with them: drive C, base name PCB, count 2, all
        // nodes, hence no chosen numbers.
        make_node_tree(folder, "PCB", 2);
        write_settings(folder, Settings{"C", "PCB", "2", "YES", {}});
    }
};

TEST(CommandLine, ARunsHeadingGivesTheProgramItsVersionAndTheLocalTimeWithItsOffset) {
    struct Case {
        int year, month, day, hour, minute, second;
        long offset_seconds;
        const char* moment;
    };
    const Case cases[] = {
        {2026, 12, 25, 6, 0, 1, 3600, "2026-12-25 06:00:01 +0100"},
        {2027, 1, 1, 0, 0, 0, 0, "2027-01-01 00:00:00 +0000"},
        {2026, 7, 4, 23, 59, 59, -(3 * 3600 + 30 * 60), "2026-07-04 23:59:59 -0330"},
        {2026, 3, 9, 12, 5, 0, 5 * 3600 + 45 * 60, "2026-03-09 12:05:00 +0545"},
    };
    for (const Case& c : cases) {
        std::tm fields{};
        // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and
        // 11.
        fields.tm_year = c.year - 1900;
        fields.tm_mon = c.month - 1;
        fields.tm_mday = c.day;
        fields.tm_hour = c.hour;
        fields.tm_min = c.minute;
        fields.tm_sec = c.second;
        // The offset is passed beside the fields. -12600 seconds must read -0330, with the sign
        // once in front and not again on the minutes.
        EXPECT_EQ(run_heading(kAbout, LocalTime{fields, c.offset_seconds}),
                  std::string("tidewrdn (Tidewarden) 1.0, run ") + c.moment);
    }

    // The clock's own offset: what the local time shows less UTC, for this machine's zone.
    const std::time_t before = std::time(nullptr);
    LocalTime now = local_time_now();
    std::tm utc{};
    gmtime_r(&before, &utc);
    // timegm may normalise the fields it is given, so it works on a copy.
    std::tm local_as_utc = now.fields;
    const std::time_t local_seconds = timegm(&local_as_utc);
    // Reading local fields as UTC gives a count too high by the offset: at +3600, 12:00 UTC shows
    // as 13:00, and taking 3600 away leads back to `before`. The two seconds allow for the clock
    // moving on between the two readings.
    EXPECT_NEAR(static_cast<double>(local_seconds - now.utc_offset_seconds), static_cast<double>(before), 2.0);
    // The heading shows the offset in hours and minutes only, so odd seconds would be lost.
    EXPECT_EQ(now.utc_offset_seconds % 60, 0);
}

TEST(CommandLine, BothProgramsAnswerOnPipesAndTouchNoFile) {
    for (const Program& program : kPrograms) {
        ReadyFolder ready;
        // Taken once the tree and settings are in place and before any start; all four uses below
        // are compared with it.
        const auto before = folder_contents(ready.folder.path());
        // Drive C leads to the test folder, so a run started by mistake would write where the
        // comparison sees it.
        const std::map<std::string, std::string> drive{{"TIDEWARDEN_DRIVE_C", ready.folder.path()}};
        const std::string name = program.name;
        // Keys that would answer every question of a run: none of them may be taken.
        const std::string keys = std::string("C\rPCB\r2\rA\r ") + kActiveRunKeys;
        struct Use {
            std::vector<std::string> args;
            int exit_code;
        };
        for (const Use& use : {Use{{"--help"}, 0}, Use{{"--version"}, 0}, Use{{"--verbose"}, 2}, Use{{"run"}, 2}}) {
            PipedOptions options;
            options.arguments = use.args;
            options.keys_on_pipe = true;
            // Keeps standard error apart from standard output, so each can be checked on its own.
            options.capture_errors = true;
            PipedProgram run(program.path, ready.folder.path(), drive, keys, options);
            ASSERT_EQ(run.wait_exit(), use.exit_code) << name << " " << use.args[0];
            if (use.args[0] == "--help") {
                EXPECT_TRUE(run.output().starts_with("Usage: " + name + " [--help | --version]\n")) << run.output();
                for (const char* mentioned : {"TIDEWARDEN_DRIVE_C", "drive.dat", "numbers.dat", "--version"})
                    EXPECT_NE(run.output().find(mentioned), std::string::npos) << name << " --help: " << mentioned;
                EXPECT_NE(run.output().find(name + "(1)"), std::string::npos) << "points to the manual page";
                if (name == "tidewrdn") {
                    EXPECT_NE(run.output().find("\n       tidewrdn --show|--check [DRIVE DIR COUNT]\n"),
                              std::string::npos)
                        << "the usage names the check";
                }
            } else if (use.args[0] == "--version") {
                EXPECT_EQ(run.output(), name +
                                            " (Tidewarden) 1.0\n"
                                            "Copyright (C) 2026 The Tidewarden developers\n"
                                            "License MIT: <https://opensource.org/license/mit>\n"
                                            "This is free software: you are free to change and redistribute it.\n"
                                            "There is NO WARRANTY, to the extent permitted by law.\n");
            } else {
                EXPECT_EQ(run.output(), "");
                // "run" has no leading dash and is refused as an argument, "--verbose" as an
                // option.
                EXPECT_EQ(run.errors(), name + ": " +
                                            (use.args[0] == "run" ? "unexpected argument" : "unknown option") + " '" +
                                            use.args[0] + "'; see '" + name + " --help'\n");
            }
            if (use.exit_code == 0) {
                EXPECT_EQ(run.errors(), "") << name << " " << use.args[0];
            }
            EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << "plain text only";
            EXPECT_EQ(folder_contents(ready.folder.path()), before) << name << " " << use.args[0] << " touched a file";
        }
    }
}

TEST(CommandLine, InATerminalTheAnswerIsPlainTextAndTheTerminalKeepsItsModes) {
    for (const Program& program : kPrograms) {
        ReadyFolder ready;
        // --version is used here because its five short lines have a known length and each fits on
        // one row.
        PtyOptions options;
        options.program = program.path;
        options.arguments = {"--version"};
        options.folder = ready.folder.path();
        options.environment = {{"TIDEWARDEN_DRIVE_C", ready.folder.path()}};
        PtySession session(options);
        ASSERT_EQ(session.wait_exit(), 0);
        const std::string version = std::string(program.name) + " (Tidewarden) 1.0";
        EXPECT_EQ(session.row_text(1), version);
        EXPECT_EQ(session.row_text(2), "Copyright (C) 2026 The Tidewarden developers");
        EXPECT_EQ(session.row_text(6), "");
        // The terminal turns each LF into CR LF, hence the 2 after every line. With the 25
        // characters of "tidesetp (Tidewarden) 1.0" the sum is 247; a single colour or cursor
        // sequence would raise it even if the screen looked the same.
        EXPECT_EQ(session.bytes_received(), version.size() + 2 + 44 + 2 + 49 + 2 + 66 + 2 + 53 + 2)
            << "the five lines and their CR LF, nothing else";
        EXPECT_EQ(session.terminal_modes(), session.modes_at_start());
        EXPECT_TRUE(session.default_colors());
    }
}

}  // namespace
}  // namespace tw::test
