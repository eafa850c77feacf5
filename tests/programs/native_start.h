// The programs built for this machine, started as the operator starts them.
#pragma once

#include <sys/stat.h>

#include "tests/programs/program_start.h"

namespace tw::test {

struct NativeStart {
    static constexpr double kPatience = 10;
    static constexpr std::string_view kLineEnd = "\n";
    static constexpr bool kTranscriptInUtf8 = true;  // the tests run in a UTF-8 locale
    static constexpr bool kBytesReachTheProgram = true;

    static std::string program_path(const std::string& program) { return std::string(PROGRAMS) + "/" + program; }

    PtyOptions in_terminal(const std::string& program, const TempFolder& bbs,
                           Started = Started::kAsAnOperatorDoes) const {
        PtyOptions options;
        options.program = program_path(program);
        options.folder = bbs.path();
        options.environment = {{"TIDEWARDEN_DRIVE_C", bbs.path()}};
        return options;
    }
    std::unique_ptr<PipedProgram> on_pipes(const std::string& program, const TempFolder& bbs, const std::string& keys,
                                           const PipedOptions& options = {}) const {
        return std::make_unique<PipedProgram>(program_path(program), bbs.path(),
                                              std::map<std::string, std::string>{{"TIDEWARDEN_DRIVE_C", bbs.path()}},
                                              keys, options);
    }
    bool is_console_grey(int color) const { return color == 7; }
    // The shell goes on below the program's last line, in the terminal's own modes and colours.
    bool console_given_back(PtySession& session, std::string_view last_text) const {
        return session.terminal_modes() == session.modes_at_start() && session.default_colors() &&
               session.cursor_visible() && session.cursor_row() > row_holding(session, last_text);
    }
    // A file size limit short of a node file: its writes fail as on a full disk.
    std::optional<InTheWay> fill_node_1_disk(const TempFolder&, PtyOptions& options) const {
        options.file_size_limit = 1000;
        return nothing_in_the_way();
    }
    // POSIX files have no share modes: an open refuses no other program.
    std::optional<InTheWay> hold_sharing_nothing(const TempFolder&, const std::string&) const { return std::nullopt; }
};
static_assert(ProgramStart<NativeStart>);

}  // namespace tw::test
