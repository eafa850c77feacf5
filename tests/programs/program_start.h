// How a test starts the built programs, which the program tests are typed by:
// built for this machine (native_start.h), or cross-built for Windows and run
// under wine (wine_start.h). The same tests then hold wherever the programs run.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/tests/temp_folder.h"
#include "tests/harness/piped_program.h"
#include "tests/harness/pty_session.h"

namespace tw::test {

// How the operator starts a program in a terminal: from the command interpreter,
// which writes again once it has ended, or alone.
enum class Started { kAsAnOperatorDoes, kAlone };

// Something a test puts in a run's way (a mount, a program that holds a file),
// taken away again when it goes out of scope.
class InTheWay {
public:
    explicit InTheWay(std::function<void()> take_away) : take_away_(std::move(take_away)) {}
    InTheWay(InTheWay&& other) noexcept : take_away_(std::exchange(other.take_away_, {})) {}
    InTheWay& operator=(InTheWay&& other) noexcept {
        if (this != &other) {
            if (take_away_) take_away_();
            take_away_ = std::exchange(other.take_away_, {});
        }
        return *this;
    }
    ~InTheWay() {
        if (take_away_) take_away_();
    }

private:
    std::function<void()> take_away_;
};

// What a change to the BBS that leaves nothing to take away gives.
inline std::optional<InTheWay> nothing_in_the_way() {
    return InTheWay([] {});
}

// What a start gives the tests. `program` is "tidesetp" or "tidewrdn"; `bbs` the
// folder that holds the node tree and is drive C.
template <class Start>
concept ProgramStart = requires(const Start start, const TempFolder& bbs, PtySession& session, PtyOptions& options) {
    // The longest a screen may take to show what a test waits for, in seconds.
    { Start::kPatience } -> std::convertible_to<double>;
    // How the programs end a line they write to a pipe, and whether they draw the
    // title box there in UTF-8 (else in ASCII).
    { Start::kLineEnd } -> std::convertible_to<std::string_view>;
    { Start::kTranscriptInUtf8 } -> std::convertible_to<bool>;
    // Whether every byte the terminal sends reaches the program as sent.
    { Start::kBytesReachTheProgram } -> std::convertible_to<bool>;
    // The program in a pseudo-terminal on the BBS.
    { start.in_terminal("tidesetp", bbs, Started::kAlone) } -> std::same_as<PtyOptions>;
    // The program with its keyboard and screen on pipes, given `keys` and no more.
    { start.on_pipes("tidesetp", bbs, "keys") } -> std::same_as<std::unique_ptr<PipedProgram>>;
    // Whether a cell in `color` stands in the console's own light grey.
    { start.is_console_grey(7) } -> std::same_as<bool>;
    // Once the program has ended: whether what started it has its console back, as it
    // was and in its own colours, below the program's line that holds `last_text`.
    { start.console_given_back(session, "text") } -> std::same_as<bool>;
    // Makes writing node 1's file meet a full disk; nothing where this machine cannot.
    { start.fill_node_1_disk(bbs, options) } -> std::same_as<std::optional<InTheWay>>;
    // Another program holding a file of the BBS (a path under `bbs`), sharing
    // nothing; nothing where files are not shared by modes.
    { start.hold_sharing_nothing(bbs, "PCB3/pcboard.dat") } -> std::same_as<std::optional<InTheWay>>;
};

// The row (1-25) that holds `text`; 0 when none does.
inline int row_holding(const PtySession& session, std::string_view text) {
    for (int row = 1; row <= 25; ++row)
        if (session.row_text(row).find(text) != std::string::npos) return row;
    return 0;
}

}  // namespace tw::test
