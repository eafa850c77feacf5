// The replacement of a file's content, one protocol over either platform: the
// steps of a replacement, for which each platform gives its primitives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace tw {

// How long a file that another program holds is waited for: a BBS node opens
// its file briefly. Then it is rewritten in place (SMB), or the run fails.
inline constexpr auto kHeldFileWait = std::chrono::seconds(2);

// A platform's error number: errno, or GetLastError(); 0 for none.
using HostError = unsigned long;

// After an attempt failed with `error`: makes `attempt` again, a little later
// each time, for as long as `held` says of its error that another program holds
// the file and kHeldFileWait has not passed. The last attempt's error, 0 once one succeeded.
HostError wait_out_holder(HostError error, const std::function<HostError()>& attempt,
                          const std::function<bool(HostError)>& held);

// What a platform gives a replacement: its steps, each called by the protocol
// (Replacement) only in the state where it belongs. Destroyed, the steps let
// go of what they made: a temporary file that was not put in place goes.
class ReplacementSteps {
public:
    enum class Created { made, name_taken, refused };

    virtual ~ReplacementSteps() = default;
    // Appends new content to the temporary file, or the scratch file.
    virtual void write(std::string_view bytes) = 0;
    // Removes the temporary files that killed runs left beside the old file, as
    // the folder lists them now; the names of those that another run may still
    // be writing are returned.
    virtual std::vector<std::string> remove_leftovers(const std::string& prefix) = 0;
    // Whether another run's temporary file `name` is still beside the old file, as its server tells.
    virtual bool still_beside(const std::string& name) = 0;
    // True when no new file can carry what the old one is: a second name, a folder that refuses renames.
    virtual bool must_rewrite_in_place() = 0;
    // Makes the temporary file `name` beside the old one, open to this program alone.
    virtual Created create_temporary(const std::string& name) = 0;
    // Deletes the temporary file, which this program made and holds.
    virtual void discard_temporary() = 0;
    // Makes the scratch file, out of the folder, that takes the content of a rewrite in place.
    virtual void create_scratch() = 0;
    // Gives the temporary file, still this program's alone, what grants nobody
    // anything; false when it cannot be the same.
    virtual bool carry_before_content() = 0;
    // Gives the complete temporary file the rest of what the old one has, in an
    // order in which it never grants anyone more than the old file does; false
    // when it cannot be the same.
    virtual bool carry_after_content() = 0;
    // Once the old file's bytes are all read: it must be the file opened, of
    // the same size and times, as the descriptor that read it tells now; what
    // the new file gets is taken from that look. Else "changed meanwhile".
    virtual void check_read_unchanged() = 0;
    // Writes the temporary file to disk.
    virtual void write_to_disk() = 0;
    // Fails unless the file read is still under its name as it was read: a file
    // that is gone is not created anew, and one that another program put there
    // or wrote into meanwhile is not overwritten: "changed meanwhile".
    virtual void check_unchanged() = 0;
    // Fails unless the old file, asked of its server past any cache the client
    // keeps, is still the file read, with its bytes: "changed meanwhile".
    virtual void check_unchanged_at_server() = 0;
    // Fails unless the old file's path, walked again, still leads to the folder
    // that holds it: a folder moved off the drive is "changed meanwhile".
    virtual void check_still_reached() = 0;
    // Puts the temporary file in the old one's place; false when that is refused
    // and the old file is to be rewritten in place instead.
    virtual bool move_into_place() = 0;
    // Rewrites the old file in place from the complete new content.
    virtual void rewrite_in_place() = 0;
};

// The new content of a file that was read, on either platform. It goes to a
// temporary file beside the old one, made so that only this program can open
// it and given everything the old one has before any content goes in; once on
// disk, and once the old file is found unchanged in its place, it takes the
// old one's place. Where it cannot carry everything, or the place is refused,
// the old file is rewritten in place from the complete new content, its old
// content kept until the new is complete.
class Replacement final : public WriteFile {
public:
    // Clears the leftovers of `file_name` (the old file's name in its folder),
    // then has `steps` make the temporary file, else the scratch file.
    Replacement(std::unique_ptr<ReplacementSteps> steps, const std::string& file_name, std::string dos_name);

    void write(std::string_view bytes) override;
    // Everything but the move into place, so that a run with files in flight
    // waits for nothing else in node order; on a share each step is a round trip.
    void flush_to_disk() override;
    // On the run's own thread: the old file is checked, then replaced. Refused
    // unless the content reached the disk.
    void finish() override;

private:
    enum class State {
        writing,     // content still comes
        to_move,     // the temporary file carries everything, is on disk and takes the old one's place
        to_rewrite,  // the content is complete; the old file is to be rewritten in place from it
        failed,      // a step failed: nothing more is done
        finished,
    };
    // Another run that updates the same file at once, on this machine or
    // another, is met here: its temporary file beside the old one. Each run
    // looks only once its own temporary file is there, so that of two runs at
    // once at least one sees the other, and the one that ranks lower waits a
    // moment for the other to give way; every other meeting ends this one.
    void give_way_to_other_runs(const std::vector<std::string>& others, const std::string& prefix);
    // Runs `step`; a failure in it leaves the replacement failed.
    template <typename Step>
    void guarded(Step step);

    std::unique_ptr<ReplacementSteps> steps_;
    const std::string dos_name_;
    bool temporary_ = false;  // the content goes to a temporary file, not to a scratch file
    State state_ = State::writing;
};

}  // namespace tw
