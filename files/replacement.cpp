#include "files/replacement.h"

#include <algorithm>
#include <thread>

#include "files/dos_error.h"
#include "files/temporary_names.h"

namespace tw {

HostError wait_out_holder(HostError error, const std::function<HostError()>& attempt,
                          const std::function<bool(HostError)>& held) {
    const auto deadline = std::chrono::steady_clock::now() + kHeldFileWait;
    auto pause = std::chrono::milliseconds(10);
    while (error != 0 && held(error) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
        error = attempt();
    }
    return error;
}

void Replacement::start(const std::string& file_name, const std::string& dos_name) {
    dos_name_ = dos_name;
    const std::string prefix = temporary_prefix(file_name);
    remove_leftovers(prefix);
    bool in_place = must_rewrite_in_place();
    for (int tries = 0; !in_place && temporary_name_.empty() && tries < kTemporaryNameTries; ++tries) {
        std::string candidate = new_temporary_name(prefix);
        switch (create_temporary(candidate)) {
            case Created::made: temporary_name_ = candidate; break;
            case Created::name_taken: break;
            case Created::refused:
                in_place = true;
                break;  // the folder takes no new file; the file itself may be rewritten
        }
    }
    if (!in_place && temporary_name_.empty())
        throw DosError{DosCode::device_io_error, "opening " + dos_name + " (no temporary name was free)"};
    if (!temporary_name_.empty() && !carry_before_content()) {
        discard_temporary();
        temporary_name_.clear();
    }
    if (temporary_name_.empty()) create_scratch();
}

template <typename Step>
void Replacement::guarded(Step step) {
    try {
        step();
    } catch (...) {
        state_ = State::failed;
        throw;
    }
}

void Replacement::flush_to_disk() {
    if (state_ == State::failed)
        throw DosError{DosCode::device_io_error, "writing " + dos_name_ + " (its new content did not reach the disk)"};
    if (state_ != State::writing) return;
    guarded([&] {
        // Only the complete content gets the rest of the old file's metadata:
        // whoever may open it from then on finds nothing but the run's bytes.
        if (temporary_name_.empty() || !carry_after_content()) {
            state_ = State::to_rewrite;
            return;
        }
        write_to_disk();
        // Checked here too, off the run's thread: a file changed meanwhile fails
        // at once, and a share's client answers the check before the move from
        // what it learned here rather than with a round trip of its own.
        check_unchanged();
        state_ = State::to_move;
    });
}

void Replacement::finish() {
    flush_to_disk();
    if (state_ == State::finished) return;
    guarded([&] {
        check_unchanged();
        if (state_ != State::to_move || !move_into_place()) rewrite_in_place();
        state_ = State::finished;
    });
}

}  // namespace tw
