// The cross-built Windows programs under wine, started as an operator starts
// them: from cmd.exe, on drive C mapped to the BBS by its Windows path.
#pragma once

#include <map>

#include "tests/programs/program_start.h"

namespace tw::test {

// How wine's drive Z:, the whole machine, names a POSIX path.
std::string windows_path(std::string path);

// What wine needs to run the built programs: the prefix, PATH to them, and quiet.
std::map<std::string, std::string> wine_environment();

// What the interpreter the program was started from writes once it has ended.
inline constexpr std::string_view kAfterTheProgram = "The program has ended";

// Whether the interpreter's text after the program came in the console's own
// colours, light grey or the terminal's default, as the next prompt will.
bool interpreter_colors_given_back(PtySession& session);

struct WineStart {
    static constexpr double kPatience = 30;
    static constexpr std::string_view kLineEnd = "\r\n";
    // Wine's console keeps a code page of its own, not UTF-8.
    static constexpr bool kTranscriptInUtf8 = false;
    // Wine's console reads the terminal's bytes itself and makes keys of them.
    static constexpr bool kBytesReachTheProgram = false;

    PtyOptions in_terminal(const std::string& program, const TempFolder& bbs,
                           Started started = Started::kAsAnOperatorDoes) const;
    std::unique_ptr<PipedProgram> on_pipes(const std::string& program, const TempFolder& bbs, const std::string& keys,
                                           const PipedOptions& options = {}) const;
    bool is_console_grey(int color) const { return color == 7 || color == -1; }
    bool console_given_back(PtySession& session, std::string_view last_text) const;
    // Node 1's folder made a file system of its own, full but for a few bytes.
    std::optional<InTheWay> fill_node_1_disk(const TempFolder& bbs, PtyOptions& options) const;
    // hold_file.exe holding the file, as another Windows program would.
    std::optional<InTheWay> hold_sharing_nothing(const TempFolder& bbs, const std::string& file) const;
};
static_assert(ProgramStart<WineStart>);

}  // namespace tw::test
