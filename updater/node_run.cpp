#include "updater/node_run.h"

#include <algorithm>

#include "console/numbers.h"
#include "shared/channels.h"
#include "shared/settings_files.h"
#include "updater/node_checks.h"
#include "updater/node_file_update.h"
#include "updater/nodes_in_flight.h"

namespace tw {
namespace {

constexpr double kSecondsPerDay = 24 * 60 * 60;
constexpr double kClockTick = 0.01;  // the time of day counts hundredths
const char* const kCompletionLine = " Finished Running Tidewarden";

[[noreturn]] void finish(Console& console) {
    console.print_line(kCompletionLine);
    completion_pause(console, 2);
    console.end_program();
}

// How many node files this run keeps in flight, as the environment asks.
std::size_t in_flight_of(Console& console) { return nodes_in_flight(console.environment(kNodesInFlightVariable)); }

// Folder names of the host are at most this long, "pcb" and the number text together.
constexpr std::size_t kLongestFolderName = 255;

// A line of numbers.dat names a folder beside the others, never a path.
void check_node_number(Console& console, const std::string& number_text, const NodeLayout& layout) {
    if (number_text.find_first_of("\\/:") != std::string::npos || number_text.find("..") != std::string::npos)
        console.fatal_error("Bad node number in numbers.dat",
                            "the line " + number_text + " holds a path, not a node number; no node was changed");
    if (layout.base.size() + number_text.size() > kLongestFolderName)
        console.fatal_error("Bad node number in numbers.dat",
                            "a line of " + std::to_string(number_text.size()) +
                                " characters names no node folder; no node was changed");
}

// Every node checked before the first changes; what the checks put right is said.
void check_nodes(Console& console, const std::vector<std::string>& paths, std::size_t in_flight) {
    for (const std::string& put_right : check_every_node(console.files(), paths, in_flight))
        console.print_line(" " + put_right);
}

}  // namespace

std::string node_path(const NodeLayout& layout, int node) {
    if (node < 1 || node > kMostNodes) return "";
    std::string number = node == 1 ? "" : std::to_string(node);
    return layout.drive + ":\\" + layout.base + number + "\\pcboard.dat";
}

std::string chosen_node_path(const NodeLayout& layout, const std::string& number_text) {
    std::string number = number_text == "1" ? "" : number_text;
    return layout.drive + ":\\" + layout.base + number + "\\pcboard.dat";
}

void run_all_nodes(Console& console, const NodeLayout& layout, int node_count, EventForm form, EventAnswers answers) {
    if (node_count < 0)
        console.fatal_error("Node count out of range", "nodes.dat holds " + std::to_string(node_count) +
                                                           "; Tidewarden sets nodes 1 to " +
                                                           std::to_string(kMostNodes));
    if (node_count > kMostNodes)
        console.fatal_error("No node folder for node " + std::to_string(kMostNodes + 1),
                            "Tidewarden sets nodes 1 to " + std::to_string(kMostNodes) + "; no node was changed");
    const int node_limit = node_count + 1;
    if (form == EventForm::inactive) answers.active = "0";
    std::vector<std::string> paths;
    for (int node = 1; node < node_limit; ++node) paths.push_back(node_path(layout, node));
    const std::size_t in_flight = in_flight_of(console);
    check_nodes(console, paths, in_flight);
    NodesInFlight nodes(console.files(),
                        {[&console](const PreparedNode& node) { put_node_file_in_place(console, node); },
                         [&console] { console.update_screen(); }},
                        paths, form, answers, in_flight);
    for (int node = 1;; ++node) {
        if (node == node_limit) {
            // The run is finished once its node files are on disk for good; until then its settings stay.
            console.files().commit_replacements();
            settings::remove(console, settings::kNodes);
            settings::remove(console, settings::kDrive);
            finish(console);
        }
        // Ctrl-C stops the run between nodes: the nodes before are in place, the rest stay old.
        console.break_on_ctrl_c();
        console.print_line(" Node: " + number_text(node) + " Modified ");
        nodes.put_next_in_place();
    }
}

void run_chosen_nodes(Console& console, const NodeLayout& layout, EventForm form, EventAnswers answers) {
    if (form == EventForm::inactive) answers.active = "0";
    std::vector<std::string> numbers, paths;
    while (!console.files().at_end(channels::kSelection)) {
        numbers.push_back(console.files().read_field(channels::kSelection, false));
        check_node_number(console, numbers.back(), layout);
        paths.push_back(chosen_node_path(layout, numbers.back()));
    }
    check_nodes(console, paths, in_flight_of(console));
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        console.print_line(" Node: " + numbers[index] + " Modified");
        console.pause_seconds(1);
        console.break_on_ctrl_c();  // a Ctrl-C cuts the pause short and stops the run before this node
        update_node_file(console, paths[index], form, answers);
    }
}

void finish_chosen_nodes(Console& console, EventForm form) {
    console.files().close(channels::kSelection);
    console.files().commit_replacements();
    settings::remove(console, settings::kNodes);
    if (form == EventForm::active) {
        settings::remove(console, settings::kDrive);
        settings::remove(console, settings::kNumbers);
    } else {
        settings::remove(console, settings::kNumbers);
        settings::remove(console, settings::kDrive);
    }
    finish(console);
}

void completion_pause(Console& console, int seconds) {
    const double start = console.seconds_since_midnight();
    for (;;) {
        double elapsed = console.seconds_since_midnight() - start;
        if (elapsed < 0) elapsed += kSecondsPerDay;  // the clock went past midnight
        if (elapsed >= seconds) return;
        console.sleep_seconds(std::max(seconds - elapsed, kClockTick));
    }
}

}  // namespace tw
