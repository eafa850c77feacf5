// Node folders with pcboard.dat files and settings files, as a BBS has them.
#pragma once

#include <string>
#include <vector>

#include "files/tests/temp_folder.h"

namespace tw::test {

// A pcboard.dat of `lines` CR LF lines; the event lines hold an inactive event.
std::string pcboard_dat(int lines = 198);

// The folder of node `node` of a BBS whose node folders are PCB, PCB2, PCB3 ...
std::string node_folder(int node);

// Node folders base, base2 ... base`count` under `folder`, each with a pcboard.dat.
void make_node_tree(const TempFolder& folder, const std::string& base, int count);

struct Settings {
    std::string drive = "C";
    std::string dir = "PCB";
    std::string nodes = "3";
    std::string total = "YES";
    std::vector<std::string> numbers;  // written to numbers.dat when not empty
};
void write_settings(const TempFolder& folder, const Settings& settings);

// Line `number` (from 1) of a CR LF file's content.
std::string line_of(const std::string& content, int number);

// Lines 112, 113, 114, 115, 116 and 172 of a node file's content: event active,
// start time, minutes before suspending, refuse uploads, sliding, minutes before refusing uploads.
using EventLines = std::vector<std::string>;
EventLines event_lines(const std::string& content);
// The keys of an all-nodes active run's answers, and the event lines they give.
inline constexpr char kActiveRunKeys[] = "y\r05:30\ry\r5\rn\r20\rY\r";
inline const EventLines kActiveRunEventLines = {"-1", "05:30", "5", "0", "-1", "20"};

// `content` with its event lines set to `values`, in the order of event_lines.
std::string with_event_lines(const std::string& content, const EventLines& values);

}  // namespace tw::test
