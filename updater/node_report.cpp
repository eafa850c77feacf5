#include "updater/node_report.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include "files/dos_error.h"
#include "shared/channels.h"
#include "shared/settings_files.h"
#include "updater/node_file_update.h"
#include "updater/node_run.h"
#include "updater/node_threads.h"

namespace tw {
namespace {

// One channel serves all the settings files, so each has to be closed before the next is opened.
constexpr int kSettingsChannel = channels::kSettingsFile;

// The event lines in the order the table shows them, with their headings.
constexpr std::array<int, 6> kLines = {kEventActiveLine,     kStartTimeLine,     kSuspendMinutesLine,
                                       kDisallowUploadsLine, kUploadMinutesLine, kSlidingLine};
constexpr std::array<const char*, 6> kHeadings = {"Active", "Begins", "Suspend", "Uploads", "From", "Slides"};
// Column by column with kLines and kHeadings: a column moved in one has to move in all three.
constexpr std::array<bool, 6> kYesNo = {true, false, false, true, false, true};

using EventValues = std::array<std::string, 6>;

// What a node file holds of its event: the values, and how many lines it has up to the last of them.
struct NodeEvent {
    EventValues values;
    int lines = 0;
};

struct Node {
    std::string number;  // as the table names it
    std::string path;    // its pcboard.dat, as a DOS path
};

// How much of an event line is kept and shown: a board user may write one of megabytes.
constexpr std::size_t kShownLineBytes = 40;

// Control bytes made visible, as cat -v shows them: a name or a line may hold
// what a terminal obeys. C0 and DEL as ^X and ^?, the C1 range as M-^X, raw or
// as the second byte of its UTF-8 form (C2 9B: an 8-bit CSI either way).
std::string visible(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80 && byte < 0xa0) out += "M-";
        const unsigned char low = byte & 0x7f;
        if (byte < 0xa0 && (low < 32 || low == 127)) {
            out += '^';
            out += static_cast<char>(low == 127 ? '?' : low + 64);
        } else {
            out += ch;
        }
    }
    return out;
}

// The column decides: "0" shows as N under Slides but stays 0 under Suspend, where it is a number
// of minutes.
std::string shown_value(const std::string& stored, bool yes_no) {
    if (yes_no && stored == "-1") return "Y";
    if (yes_no && stored == "0") return "N";
    return visible(stored);
}

// Never cuts: a text longer than the width is kept whole and pushes the rest of its row to the
// right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string read_setting(Files& files, const char* name) {
    files.open(name, kSettingsChannel, FileMode::read, false);
    std::string value = files.read_field(kSettingsChannel, false);
    files.close(kSettingsChannel);
    return value;
}

// A node count from 1 to 99, as `where` gives it: else nothing is compared, and the message says why.
int node_count(const std::string& text, const std::string& where) {
    const int count = std::atoi(text.c_str());
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos || count < 1)
        throw DosError{
            DosCode::program_own,
            where + " holds " + visible(text) + "; Tidewarden reads nodes 1 to " + std::to_string(kMostNodes),
            "Node count out of range"};
    return count;
}

std::vector<Node> all_nodes(const NodeLayout& layout, int count) {
    std::vector<Node> nodes;
    for (int node = 1; node <= count; ++node) nodes.push_back({std::to_string(node), node_path(layout, node)});
    return nodes;
}

// The nodes the settings files name, as a run of them would set them.
std::vector<Node> nodes_of_settings(Files& files) {
    NodeLayout layout;
    try {
        layout = {read_setting(files, settings::kDrive), read_setting(files, settings::kDir)};
    } catch (DosError& error) {
        // A run deletes drive.dat once it is done: the nodes can still be named.
        if (error.code == DosCode::file_not_found)
            error.place += " (no settings files here: name the nodes, as in tidewrdn --check C PCB 12)";
        throw;
    }
    if (read_setting(files, settings::kTotal) == settings::kAllNodes)
        return all_nodes(layout, node_count(read_setting(files, settings::kNodes), "nodes.dat"));
    std::vector<Node> nodes;
    files.open(settings::kNumbers, kSettingsChannel, FileMode::read, false);
    while (!files.at_end(kSettingsChannel)) {
        std::string number = files.read_field(kSettingsChannel, false);
        nodes.push_back({visible(number), chosen_node_path(layout, number)});
    }
    files.close(kSettingsChannel);
    return nodes;
}

// Only the event lines are kept, each to kShownLineBytes: a node file of any size takes no more memory.
NodeEvent read_event(Files& files, const std::string& path, int channel) {
    files.open(path, channel, FileMode::read, true);
    NodeEvent event;
    try {
        // A board user's link to a file only root may read must not have root print it.
        files.refuse_untrusted_links(channel);
        for (int line = 1; line <= kUploadMinutesLine && !files.at_end(channel); ++line, ++event.lines) {
            const auto column = std::find(kLines.begin(), kLines.end(), line);
            if (column == kLines.end()) {
                files.skip_line(channel);
                continue;
            }
            bool cut = false;
            std::string& value = event.values[static_cast<std::size_t>(column - kLines.begin())];
            value = files.read_line_start(channel, kShownLineBytes, cut);
            if (cut) value += "...";
        }
    } catch (...) {
        files.close(channel);
        throw;
    }
    files.close(channel);
    return event;
}

bool all_digits(const std::string& text, std::size_t most) {
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == std::string::npos;
}

// A time of day as PCBoard reads one: H:MM or HH:MM, 00:00 to 23:59.
bool is_time_of_day(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string hours = text.substr(0, colon), minutes = text.substr(colon + 1);
    return all_digits(hours, 2) && minutes.size() == 2 && all_digits(minutes, 2) && std::atoi(hours.c_str()) < 24 &&
           std::atoi(minutes.c_str()) < 60;
}

// Why a node's event lines hold what no timed event can, for the message; "" where they hold an event.
// The dialogue keeps answers as typed: only this check judges them. An event that
// is off keeps the time and minutes it had, which PCBoard then never reads.
std::string trouble_of(const NodeEvent& event) {
    if (event.lines < kUploadMinutesLine)
        return "its pcboard.dat has " + std::to_string(event.lines) + " lines, too few to hold an event (line " +
               std::to_string(kUploadMinutesLine) + ")";
    for (std::size_t column = 0; column < kLines.size(); ++column) {
        const std::string& value = event.values[column];
        const std::string line = "line " + std::to_string(kLines[column]) + " holds " + visible(value);
        if (kYesNo[column] && value != "-1" && value != "0") return line + ", not -1 or 0 (yes or no)";
        if (event.values[0] != "-1" || kYesNo[column]) continue;
        if (kLines[column] == kStartTimeLine && !is_time_of_day(value)) return line + ", which is no time of day";
        if (kLines[column] != kStartTimeLine && !all_digits(value, 4)) return line + ", which is no number of minutes";
    }
    return "";
}

// The report of a run that could not read what it shows: the DOS message alone.
NodeReport trouble(const DosError& error) { return {"", visible(error.message() + " - " + error.place) + "\n", 2}; }

// The folder of a node's pcboard.dat path.
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('\\')); }

}  // namespace

NodeReport report_nodes(Files& files, const std::vector<std::string>& args, bool check, std::size_t readers) {
    const std::string usage = "usage: tidewrdn --show|--check [DRIVE DIR COUNT]\n";
    std::vector<Node> nodes;
    try {
        if (args.size() == 3) {
            if (args[0].size() != 1) return {"", usage, 2};
            nodes = all_nodes({args[0], args[1]}, node_count(args[2], "the node count"));
        } else if (args.empty()) {
            nodes = nodes_of_settings(files);
        } else {
            return {"", usage, 2};
        }
    } catch (const DosError& error) {
        return trouble(error);
    }

    std::vector<NodeEvent> read(nodes.size());
    try {
        on_threads(nodes.size(), readers, [&](std::size_t index, std::size_t reader) {
            try {
                read[index] =
                    read_event(files, nodes[index].path, channels::kFirstNodeInFlight + static_cast<int>(reader));
            } catch (DosError& error) {
                error.place += " (node " + nodes[index].number + ")";
                throw;
            }
        });
    } catch (const DosError& error) {
        return trouble(error);
    }

    std::vector<EventValues> events;
    std::string troubles;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        events.push_back(read[i].values);
        if (const std::string why = trouble_of(read[i]); !why.empty())
            troubles += "Node " + nodes[i].number + " holds no event: " + why + ".\n";
    }

    // The value most nodes hold, column by column; the first of equals where they tie.
    EventValues common;
    for (std::size_t column = 0; column < kLines.size(); ++column) {
        std::map<std::string, int> counts;
        int most = 0;
        for (const EventValues& event : events) {
            int count = ++counts[event[column]];
            if (count > most) {
                most = count;
                common[column] = event[column];
            }
        }
    }
    std::size_t folder_width = 6;
    for (const Node& node : nodes) folder_width = std::max(folder_width, visible(folder_of(node.path)).size());
    std::string out = "Node  " + padded("Folder", folder_width);
    for (const char* heading : kHeadings) out += "  " + padded(heading, 8);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\n";
    std::vector<std::string> differing;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::string line = padded(nodes[i].number, 4) + "  " + padded(visible(folder_of(nodes[i].path)), folder_width);
        bool differs = false;
        for (std::size_t column = 0; column < kLines.size(); ++column) {
            bool odd = events[i][column] != common[column];
            differs = differs || odd;
            line += "  " + padded(shown_value(events[i][column], kYesNo[column]) + (odd ? "*" : ""), 8);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        if (differs) differing.push_back(nodes[i].number);
    }
    const std::size_t agreeing = nodes.size() - differing.size();
    if (differing.empty()) {
        out += "All " + std::to_string(nodes.size()) + " nodes hold the same event.\n";
    } else {
        std::string names;
        for (const std::string& number : differing) names += (names.empty() ? "" : ", ") + number;
        out += std::to_string(agreeing) + " of " + std::to_string(nodes.size()) + " nodes agree; " +
               (differing.size() == 1 ? "node " : "nodes ") + names + (differing.size() == 1 ? " differs" : " differ") +
               " (marked *).\n";
    }
    // Values no event can hold are trouble, not a difference: nothing was compared that a cron job can trust.
    if (!troubles.empty()) return {out, troubles, 2};
    return {out, "", check && !differing.empty() ? 1 : 0};
}

}  // namespace tw
