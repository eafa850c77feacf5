// The operator's answers to the timed-event questions, as they are written
// into the node files: yes/no answers as "-1" and "0", the rest as typed.
#pragma once

#include <string>

namespace tw {

struct EventAnswers {
    std::string active;            // line 112: "-1" or "0"
    std::string start_time;        // line 113
    std::string suspend_minutes;   // line 114: minutes before it all activity is suspended
    std::string disallow_uploads;  // line 115: "-1", "0", or the text typed
    std::string upload_minutes;    // line 172: minutes before it uploads are refused
    std::string sliding;           // line 116: "-1" or "0"
};

// Active sets all six event lines; inactive only the event-active line.
enum class EventForm { active, inactive };

}  // namespace tw
