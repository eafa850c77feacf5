/*
 * Builds a table of the event lines of a set of nodes and marks the values that stand out. The
 * nodes come from the arguments or the settings files; their files are then read on several
 * threads, each result going to the slot with its node's index. Once all are read, the commonest
 * value of each column is found and every node is compared with it. A DOS error on the way
 * replaces the whole table with its message, so no partial table is returned.
 */
#include "updater/node_report.h"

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

struct Node {
    std::string number;  // as the table names it
    std::string path;    // its pcboard.dat, as a DOS path
};

// Control bytes made visible: a name or a line may hold what a terminal obeys.
std::string visible(const std::string& text) {
    // Byte 27 becomes "^[" (27 + 64 = 91) and byte 127 becomes "^?"; bytes from 128 up pass
    // unchanged.
    std::string out;
    for (char ch : text) {
        unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 32 || byte == 127) {
            out += '^';
            out += static_cast<char>(byte == 127 ? '?' : byte + 64);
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

// The nodes the settings files name, as a run of them would set them.
std::vector<Node> nodes_of_settings(Files& files) {
    // Braces evaluate their items from left to right, so the drive's file is closed before the one
    // for the folder is opened on the same channel.
    NodeLayout layout{read_setting(files, settings::kDrive), read_setting(files, settings::kDir)};
    std::vector<Node> nodes;
    if (read_setting(files, settings::kTotal) == settings::kAllNodes) {
        // Text that does not start with a number gives 0, and so an empty list of nodes.
        const int count = std::atoi(read_setting(files, settings::kNodes).c_str());
        for (int node = 1; node <= count && node <= kMostNodes; ++node)
            nodes.push_back({std::to_string(node), node_path(layout, node)});
        return nodes;
    }
    files.open(settings::kNumbers, kSettingsChannel, FileMode::read, false);
    while (!files.at_end(kSettingsChannel)) {
        std::string number = files.read_field(kSettingsChannel, false);
        // The table gets the visible form, but the path is built from the number as read.
        nodes.push_back({visible(number), chosen_node_path(layout, number)});
    }
    files.close(kSettingsChannel);
    return nodes;
}

EventValues read_event(Files& files, const std::string& path, int channel) {
    files.open(path, channel, FileMode::read, true);
    std::map<int, std::string> lines;
    try {
        for (int line = 1; line <= kUploadMinutesLine && !files.at_end(channel); ++line)
            lines[line] = files.read_line(channel);
    } catch (...) {
        // Closed on failure too, so that the reader's channel does not stay open behind the
        // exception.
        files.close(channel);
        throw;
    }
    files.close(channel);
    EventValues values;
    // A line beyond the end of a short file counts as empty.
    for (std::size_t i = 0; i < kLines.size(); ++i) values[i] = lines.count(kLines[i]) ? lines[kLines[i]] : "";
    return values;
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
            const std::string& count_text = args[2];
            // The drive is one character and the count one or two digits, so atoi below can
            // neither overflow nor meet a sign.
            if (args[0].size() != 1 || count_text.empty() || count_text.size() > 2 ||
                count_text.find_first_not_of("0123456789") != std::string::npos)
                return {"", usage, 2};
            NodeLayout layout{args[0], args[1]};
            for (int node = 1; node <= std::atoi(count_text.c_str()) && node <= kMostNodes; ++node)
                nodes.push_back({std::to_string(node), node_path(layout, node)});
        } else if (args.empty()) {
            nodes = nodes_of_settings(files);
        } else {
            return {"", usage, 2};
        }
    } catch (const DosError& error) {
        return trouble(error);
    }

    // Sized before the threads start: each reader fills only the slot of its own node, so no lock
    // is needed and the order of nodes is kept.
    std::vector<EventValues> events(nodes.size());
    try {
        on_threads(nodes.size(), readers, [&](std::size_t index, std::size_t reader) {
            try {
                // Each reader has a channel of its own, counted up from the first; two readers on
                // one channel would mix their files.
                events[index] =
                    read_event(files, nodes[index].path, channels::kFirstNodeInFlight + static_cast<int>(reader));
            } catch (DosError& error) {
                error.place += " (node " + nodes[index].number + ")";
                throw;
            }
        });
    } catch (const DosError& error) {
        return trouble(error);
    }

    // The value most nodes hold, column by column; the first of equals where they tie.
    EventValues common;
    // A value takes the lead only by passing the highest count so far. With 0, -1, -1, 0 the -1
    // reaches two first and keeps the column, though 0 also ends at two.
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
    // Starts at the length of the heading "Folder"; the widths are those of the visible text,
    // which can be longer than the path itself.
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
            // Compares the lines as stored, not as shown: "-1" and a literal "Y" both print as Y,
            // yet one of them gets the star.
            bool odd = events[i][column] != common[column];
            differs = differs || odd;
            line += "  " + padded(shown_value(events[i][column], kYesNo[column]) + (odd ? "*" : ""), 8);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        if (differs) differing.push_back(nodes[i].number);
    }
    // Agreeing means matching in all six columns. The common values are chosen column by column,
    // so three nodes that each stand out in a different column give "0 of 3 nodes agree".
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
    return {out, "", check && !differing.empty() ? 1 : 0};
}

}  // namespace tw
