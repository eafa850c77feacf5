/*
 * Runs the built Windows programs under wine for the tests, either in a pseudo-terminal or on
 * pipes, and puts obstacles in a program's way. Both starts take the same base environment and add
 * TIDEWARDEN_DRIVE_C, which names the BBS folder by its Windows path. A terminal start through
 * cmd.exe ends with an echoed marker line, and the checks on the console afterwards look for that
 * marker. The obstacles come back as InTheWay objects, which the caller must keep for as long as
 * the obstacle is needed.
 */
#include "tests/programs/wine_start.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tw::test {

// Expects an absolute path: "/tmp/bbs" becomes "Z:\tmp\bbs", while a relative one would depend on
// the current folder of Z:.
std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

std::map<std::string, std::string> wine_environment() {
    std::map<std::string, std::string> environment{{"WINEDEBUG", "-all"}, {"WINEPATH", windows_path(WINDOWS_BIN)}};
    if (const char* prefix = std::getenv("WINEPREFIX")) environment["WINEPREFIX"] = prefix;
    return environment;
}

// Wine's console draws from a process of its own, which may write after the program ended.
bool interpreter_colors_given_back(PtySession& session) {
    if (!session.wait_for_last_output_until([&] { return row_holding(session, kAfterTheProgram) != 0; }, 10))
        return false;
    const int row = row_holding(session, kAfterTheProgram);
    // Columns count from 1 but find() from 0, so a marker at the very left gives column 1 and
    // cells 1 to 21 are checked.
    const int column = static_cast<int>(session.row_text(row).find(kAfterTheProgram)) + 1;
    for (int c = column; c < column + static_cast<int>(kAfterTheProgram.size()); ++c)
        if (session.color(row, c) != 7 && session.color(row, c) != -1) return false;
    return true;
}

PtyOptions WineStart::in_terminal(const std::string& program, const TempFolder& bbs, Started started) const {
    PtyOptions options;
    options.program = WINE;
    options.environment = wine_environment();
    options.environment["TIDEWARDEN_DRIVE_C"] = windows_path(bbs.path());
    options.folder = bbs.path();
    const std::string path = windows_path(std::string(WINDOWS_BIN) + "/" + program + ".exe");
    // A single & runs the echo whatever exit code the program gave, so the marker also appears
    // after a failure.
    if (started == Started::kAsAnOperatorDoes)
        options.arguments = {"cmd.exe", "/C", path + " & echo " + std::string(kAfterTheProgram)};
    else
        options.arguments = {path};
    return options;
}

std::unique_ptr<PipedProgram> WineStart::on_pipes(const std::string& program, const TempFolder& bbs,
                                                  const std::string& keys, const PipedOptions& options) const {
    std::map<std::string, std::string> environment = wine_environment();
    environment["TIDEWARDEN_DRIVE_C"] = windows_path(bbs.path());
    PipedOptions with_program = options;
    with_program.arguments.insert(with_program.arguments.begin(), std::string(WINDOWS_BIN) + "/" + program + ".exe");
    return std::make_unique<PipedProgram>(WINE, bbs.path(), environment, keys, with_program);
}

// The interpreter goes on where the program left the cursor, below its last line.
bool WineStart::console_given_back(PtySession& session, std::string_view last_text) const {
    // The colour check waits for the marker to appear, so it must come before the comparison of
    // rows.
    return session.terminal_modes() == session.modes_at_start() && interpreter_colors_given_back(session) &&
           row_holding(session, kAfterTheProgram) > row_holding(session, last_text);
}

std::optional<InTheWay> WineStart::fill_node_1_disk(const TempFolder& bbs, PtyOptions&) const {
    const std::string node = bbs.path() + "/PCB";
    // Read before the folder is replaced; the file is written back whether or not the mount
    // succeeds.
    const std::string content = bbs.read("PCB/pcboard.dat");
    std::filesystem::remove_all(node);
    std::filesystem::create_directory(node);
    if (mount("tmpfs", node.c_str(), "tmpfs", 0, "size=64k") != 0) {
        bbs.write("PCB/pcboard.dat", content);
        return std::nullopt;
    }
    // Made right after the mount so that every later return carries the unmount; MNT_DETACH lets
    // it succeed while files are still open.
    InTheWay mounted([node] { umount2(node.c_str(), MNT_DETACH); });
    bbs.write("PCB/pcboard.dat", content);
    // Filled to the last byte, then the last page given back for the folder's own needs.
    std::string block(4096, 'x');
    FILE* filler = std::fopen((node + "/filler").c_str(), "wb");
    // Flushing each block makes a full disk show at once, not later from stdio's buffer; 64k holds
    // at most 16 such blocks.
    while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    if (filler) std::fclose(filler);
    return mounted;
}

std::optional<InTheWay> WineStart::hold_sharing_nothing(const TempFolder& bbs, const std::string& file) const {
    PipedOptions options;
    options.arguments = {std::string(WINDOWS_BIN) + "/hold_file.exe", windows_path(bbs.path() + "/" + file), "none"};
    // Shared, so that copies of the lambda below keep one holder process alive.
    auto holder = std::make_shared<PipedProgram>(WINE, bbs.path(), wine_environment(), "", options);
    if (!holder->wait_for_output("holding", 30)) {
        ADD_FAILURE() << "hold_file did not hold " << file << ": " << holder->output();
        return std::nullopt;
    }
    // The holder ends when the last copy of this function goes.
    return InTheWay([holder] {});
}

}  // namespace tw::test
