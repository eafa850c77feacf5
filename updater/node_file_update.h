// Sets the timed-event lines of one node's pcboard.dat.
#pragma once

#include <string>

#include "console/console.h"
#include "updater/event_answers.h"

namespace tw {

// The lines of pcboard.dat that hold the timed event.
inline constexpr int kEventActiveLine = 112;
inline constexpr int kStartTimeLine = 113;
inline constexpr int kSuspendMinutesLine = 114;
inline constexpr int kDisallowUploadsLine = 115;
inline constexpr int kSlidingLine = 116;
inline constexpr int kUploadMinutesLine = 172;

// Rewrites the node file at DOS path `node_path` with the event lines of `form`
// set from `answers`. Returns false, touching nothing, for the empty path.
bool update_node_file(Console& console, const std::string& node_path, EventForm form, const EventAnswers& answers);

// A node file's new content, complete and on disk on its channel, waiting to take the old one's place.
struct PreparedNode {
    int channel;
    bool over_long;  // more lines than a PCBoard 14.5 node file has: the operator hears a bell
};

// The first half of update_node_file, which touches only files and may run on
// another thread: reads the node file at `node_path` on `read_channel` and
// writes its new content on `new_channel`, to disk. It is the two steps below.
PreparedNode prepare_node_file(Files& files, const std::string& node_path, EventForm form, const EventAnswers& answers,
                               int read_channel, int new_channel);
// Opens the node file at `node_path` for reading, shared, on `read_channel`.
void open_node_file(Files& files, const std::string& node_path, int read_channel);
// Reads the node file open on `read_channel`, which it closes, and writes its new content on `new_channel`, to disk.
PreparedNode rewrite_node_file(Files& files, EventForm form, const EventAnswers& answers, int read_channel,
                               int new_channel);
// The second half: puts the new content in place of the old, with the bell for
// an over-long file; once it is in place, an end told from outside says `said_after`.
void put_node_file_in_place(Console& console, const PreparedNode& node, std::string_view said_after = {});

}  // namespace tw
