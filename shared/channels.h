// Every channel number the programs open files on, and who uses it: the one
// place to look before taking another. Channels keep threads apart too: a
// helper thread uses only the two channels of the node it prepares.
#pragma once

namespace tw::channels {

// On the run's own thread.
inline constexpr int kSettingsFile = 1;   // a settings file, opened, read or written whole, and closed
inline constexpr int kSelection = 2;      // numbers.dat, open while a run of chosen nodes sets them
inline constexpr int kChosenNode = 1;     // update_node_file's node file, read while no settings file is open
inline constexpr int kChosenNodeNew = 3;  // and its new content

// The nodes of a run in flight: node file and new content on two
// channels each, from here on; the helper that prepares a node uses them, then
// the run's own thread, which puts it in place.
// tidewrdn --show reads the node files from here on too, a channel for each reader thread.
inline constexpr int kFirstNodeInFlight = 100;

}  // namespace tw::channels
