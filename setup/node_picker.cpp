#include "setup/node_picker.h"

#include "console/numbers.h"
#include "shared/settings_files.h"

namespace tw {
namespace {

constexpr int kGridColor = 4;    // red
constexpr int kPromptColor = 3;  // cyan
constexpr int kGridEntries = 100;
constexpr int kEntriesPerColumn = 20;
constexpr int kGridColumns[] = {1, 10, 20, 30, 40};

// A node number of 0, or none at all, is no node.
bool is_node_number(const std::string& answer) {
    auto number = round_to_int16(text_to_number(answer));
    return number && *number != 0;
}

}  // namespace

bool grid_shows(float node_count, int node) {
    // The grid ends before the first k with node_count == k - 1, so a count that
    // is no whole number from 0 to 99 shows every entry.
    for (int k = 1; k <= node; ++k)
        if (node_count == static_cast<float>(k - 1)) return false;
    return node <= kGridEntries;
}

void pick_nodes(Console& console, const std::string& node_count_answer) {
    // A new selection: what an unfinished earlier run left in numbers.dat is not part of it.
    settings::clear_node_numbers(console);

    console.clear_screen();
    console.set_color(kGridColor);
    console.move_cursor(12, 55);
    console.print_line(" Number Of Available ");
    console.move_cursor(13, 58);
    console.print_line(" Nodes To Set ");

    const float node_count = static_cast<float>(text_to_number(node_count_answer));
    for (int node = 1; grid_shows(node_count, node); ++node) {
        console.move_cursor((node - 1) % kEntriesPerColumn + 1, kGridColumns[(node - 1) / kEntriesPerColumn]);
        console.print_line(" [ " + std::to_string(node) + " ]");
    }

    console.set_color(kPromptColor);
    for (;;) {
        console.move_cursor(22, 5);
        std::string answer = console.prompt_line(" Enter Node Number To Set ");
        if (!answer.empty()) {
            if (!is_node_number(answer)) continue;
            settings::append_node_number(console, answer);
        }
        console.move_cursor(23, 5);
        std::string more = console.prompt_line(" Would you like to set more ");
        if (more == "N" || more == "n") break;
    }

    console.clear_screen();
    console.move_cursor(1, 1);
    console.print_line(" Press Any Key To Load Tidewarden ");
    console.wait_key();
}

}  // namespace tw
