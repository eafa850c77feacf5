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

template <typename Step>
void Replacement::guarded(Step step) {
    try {
        step();
    } catch (...) {
        state_ = State::failed;
        throw;
    }
}

Replacement::Replacement(std::unique_ptr<ReplacementSteps> steps, const std::string& file_name, std::string dos_name)
    : steps_(std::move(steps)), dos_name_(std::move(dos_name)) {
    const std::string prefix = temporary_prefix(file_name);
    bool in_place = steps_->must_rewrite_in_place();
    for (int tries = 0; !in_place && !temporary_ && tries < kTemporaryNameTries; ++tries) {
        switch (steps_->create_temporary(new_temporary_name(prefix))) {
            case ReplacementSteps::Created::made: temporary_ = true; break;
            case ReplacementSteps::Created::name_taken: break;
            case ReplacementSteps::Created::refused:
                in_place = true;
                break;  // the folder takes no new file; the file itself may be rewritten
        }
    }
    if (!in_place && !temporary_)
        throw DosError{DosCode::device_io_error, "opening " + dos_name_ + " (no temporary name was free)"};
    if (temporary_ && !steps_->carry_before_content()) {
        steps_->discard_temporary();
        temporary_ = false;
    }
    give_way_to_other_runs(steps_->remove_leftovers(prefix), prefix);
    if (!temporary_) steps_->create_scratch();
}

// The lower run of two waits only while its own temporary file stands beside
// the old one, where the other sees it; once the other's is gone, that run has
// given way or put its file in place, which the checks before the move see.
void Replacement::give_way_to_other_runs(const std::vector<std::string>& others, const std::string& prefix) {
    if (others.empty()) return;
    auto refusal = [&](const std::string& other) {
        const auto writer = temporary_writer(other, prefix);
        return DosError{DosCode::permission_denied, "replacing " + dos_name_ + " (another run is updating it: " +
                                                        (writer ? run_of(*writer) : other) + ")"};
    };
    for (const std::string& other : others) {
        const auto writer = temporary_writer(other, prefix);
        if (!temporary_ || !writer || !outranks_this_run(*writer)) throw refusal(other);
    }
    std::vector<std::string> waiting = others;
    auto any_still_beside = [&]() -> HostError {
        std::erase_if(waiting, [&](const std::string& other) { return !steps_->still_beside(other); });
        return waiting.empty() ? 0 : 1;
    };
    if (wait_out_holder(any_still_beside(), any_still_beside, [](HostError) { return true; }) != 0)
        throw refusal(waiting.front());
}

void Replacement::write(std::string_view bytes) {
    if (state_ == State::failed)
        throw DosError{DosCode::device_io_error, "writing " + dos_name_ + " (an earlier step failed)"};
    if (state_ != State::writing)
        throw DosError{DosCode::bad_file_mode, "writing " + dos_name_ + " (its new content is complete)"};
    guarded([&] { steps_->write(bytes); });
}

void Replacement::flush_to_disk() {
    if (state_ == State::failed)
        throw DosError{DosCode::device_io_error, "writing " + dos_name_ + " (its new content did not reach the disk)"};
    if (state_ != State::writing) return;
    guarded([&] {
        steps_->check_read_unchanged();
        // Only the complete content gets the rest of the old file's metadata:
        // whoever may open it from then on finds nothing but the run's bytes.
        if (!temporary_ || !steps_->carry_after_content()) {
            state_ = State::to_rewrite;
            return;
        }
        steps_->write_to_disk();
        // Checked here too, off the run's thread: a file changed meanwhile fails
        // at once, and a share's client answers the check before the move from
        // what it learned here rather than with a round trip of its own.
        steps_->check_unchanged();
        state_ = State::to_move;
    });
}

void Replacement::finish() {
    flush_to_disk();
    if (state_ == State::finished) return;
    // The last look before the move, on the run's own thread: an edit made
    // while the node waited for the nodes before it is seen.
    guarded([&] {
        if (state_ == State::to_move) steps_->check_unchanged_at_server();
        steps_->check_unchanged();
        steps_->check_still_reached();
        if (state_ != State::to_move || !steps_->move_into_place()) steps_->rewrite_in_place();
        state_ = State::finished;
    });
}

}  // namespace tw
