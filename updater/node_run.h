// Applies the event answers to the nodes, one after the other, and ends the run.
#pragma once

#include <string>

#include "console/console.h"
#include "updater/event_answers.h"

namespace tw {

// The all-nodes run serves nodes 1 to this; node 1's folder carries no number.
inline constexpr int kMostNodes = 99;

struct NodeLayout {
    std::string drive;  // drive.dat
    std::string base;   // dir.dat: node folders are base, base2, base3 ...
};

// The DOS path of node `node`'s pcboard.dat in the all-nodes run; "" past the last node.
std::string node_path(const NodeLayout& layout, int node);
// The DOS path for `number_text`, a line of numbers.dat as read ("1" names the unnumbered folder).
std::string chosen_node_path(const NodeLayout& layout, const std::string& number_text);

// Sets nodes 1 to `node_count`, then runs the all-nodes completion sequence; never returns.
[[noreturn]] void run_all_nodes(Console& console, const NodeLayout& layout, int node_count, EventForm form,
                                EventAnswers answers);
// Sets every node listed in the open selection file, in file order.
void run_chosen_nodes(Console& console, const NodeLayout& layout, EventForm form, EventAnswers answers);
// Closes the selection file, deletes the settings files of the run, reports, pauses and ends.
[[noreturn]] void finish_chosen_nodes(Console& console, EventForm form);
// Waits `seconds` on the time-of-day clock, across midnight too, without reading the keyboard.
void completion_pause(Console& console, int seconds);

}  // namespace tw
