// The names of temporary files, and which leftovers a sweep may clear.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// How many new names a replacement tries before it rewrites the file in place instead.
inline constexpr int kTemporaryNameTries = 100;

// Temporary files are named `<file>.tidewarden-<host>.<process>-` and six
// letters or digits, so that a sweep knows them and their writer. No dot
// begins them: an SMB server hides such a file, which changes its mode.
std::string temporary_prefix(const std::string& name);
// A rewrite in place keeps the old content beside the file under a name of
// this prefix, `<file>.old-tidewarden-`, followed as a temporary file's is.
std::string kept_prefix(const std::string& name);
std::string new_temporary_name(const std::string& prefix);

// Who wrote a temporary file, as its name tells.
struct TemporaryWriter {
    std::string host;                      // "" for a name without one: a writer of this machine
    std::optional<unsigned long> process;  // its process number, where the name gives one
};
// The writer of `entry` when it is exactly a temporary name of `prefix`.
std::optional<TemporaryWriter> temporary_writer(std::string_view entry, std::string_view prefix);

// Whether a sweep may clear away a temporary file of `writer` last written
// `age_seconds` ago, once no live writer holds it locked: this machine's once
// its process has ended (a share may not carry the lock up to the rename);
// another machine's, whose processes and locks this one cannot see, once
// abandoned for an hour.
bool may_sweep(const TemporaryWriter& writer, double age_seconds);

// Two runs at once may reach the same file, on two machines that share no
// lock: each makes its temporary file, then looks for another run's beside
// it, so that of the two at least one sees the other. Whether the run that
// wrote `other` ranks above this one: the lower of two waits a moment for the
// higher, which gives way at once. A writer the name does not tell ranks
// nowhere: both give way.
bool outranks_this_run(const TemporaryWriter& other);
// The run of `writer`, as a message names it: "process 4242 on bbs2".
std::string run_of(const TemporaryWriter& writer);

// This machine's name, the running process's number, the highest number a
// process of this platform can have, and whether a process of a number runs,
// from the platform.
std::string machine_name();
unsigned long process_number();
unsigned long highest_process_number();
bool process_running(unsigned long process);

}  // namespace tw
