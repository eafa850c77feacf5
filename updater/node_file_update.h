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

}  // namespace tw
