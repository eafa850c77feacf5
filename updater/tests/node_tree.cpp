/*
 * Builds pcboard.dat text in memory, writes it into the node folders of a temporary tree, and
 * reads or replaces its event lines for tests to compare. One table of line numbers sets the order
 * for both reading and replacing, so a list from event_lines fits with_event_lines as it is.
 */
#include "updater/tests/node_tree.h"

namespace tw::test {

std::string pcboard_dat(int lines) {
    std::string out;
    for (int i = 1; i <= lines; ++i) {
        std::string text;
        switch (i) {
            case 1: text = "*** PCBoard Version 14.5 data file ***"; break;
            case 2: text = "SYSOP"; break;
            case 112: text = "0"; break;
            case 113: text = "04:00"; break;
            case 114: text = "5"; break;
            case 115: text = "0"; break;
            case 116: text = "0"; break;
            case 172: text = "10"; break;
            default: text = i % 3 ? "C:\\PCB\\GEN\\LINE" + std::to_string(i) : std::to_string(i);
        }
        out += text + "\r\n";
    }
    return out;
}

std::string node_folder(int node) { return node == 1 ? "PCB" : "PCB" + std::to_string(node); }

void make_node_tree(const TempFolder& folder, const std::string& base, int count) {
    for (int node = 1; node <= count; ++node)
        folder.write(base + (node == 1 ? "" : std::to_string(node)) + "/pcboard.dat", pcboard_dat());
}

void write_settings(const TempFolder& folder, const Settings& settings) {
    folder.write("drive.dat", settings.drive + "\r\n");
    folder.write("dir.dat", settings.dir + "\r\n");
    folder.write("nodes.dat", settings.nodes + "\r\n");
    folder.write("total.dat", settings.total + "\r\n");
    // With no numbers, a numbers.dat already in the folder stays as it was.
    if (!settings.numbers.empty()) {
        std::string numbers;
        for (const auto& number : settings.numbers) numbers += number + "\r\n";
        folder.write("numbers.dat", numbers);
    }
}

std::string line_of(const std::string& content, int number) {
    auto lines = crlf_lines(content);
    // `number` must be at least 1; past the end, the marker makes a comparison fail without
    // reading out of bounds.
    return number <= static_cast<int>(lines.size()) ? lines[number - 1] : "<missing>";
}

namespace {
constexpr int kEventLineNumbers[] = {112, 113, 114, 115, 116, 172};
}

EventLines event_lines(const std::string& content) {
    EventLines lines;
    for (int number : kEventLineNumbers) lines.push_back(line_of(content, number));
    return lines;
}

std::string with_event_lines(const std::string& content, const EventLines& values) {
    auto lines = crlf_lines(content);
    for (std::size_t i = 0; i < values.size(); ++i) lines.at(kEventLineNumbers[i] - 1) = values[i];
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

}  // namespace tw::test
