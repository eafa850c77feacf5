// tidewrdn from its start: the settings files, the title box and the
// timed-event questions, handed to one of the four node runs.
#pragma once

#include "console/console.h"

namespace tw {

// The whole event updater; it ends the program itself.
void run_event_updater(Console& console);

}  // namespace tw
