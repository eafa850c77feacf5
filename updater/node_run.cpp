#include "updater/node_run.h"

#include <algorithm>
#include <limits>

#include "console/numbers.h"
#include "console/whole_step.h"
#include "shared/channels.h"
#include "shared/settings_files.h"
#include "updater/node_checks.h"
#include "updater/node_file_update.h"
#include "updater/nodes_in_flight.h"
#include "updater/nodes_set.h"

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

// While the checks wait on a node longer than a moment, the cursor's row
// names it; a sound run's screen is left as it was.
class CheckWatch {
public:
    CheckWatch(Console& console, const std::vector<std::string>& numbers) : console_(console), numbers_(numbers) {}
    ~CheckWatch() { console_.show_passing(""); }
    void waiting_on(std::size_t index) {
        if (index == shown_) return;
        shown_ = index;
        console_.show_passing(" Checking node " + numbers_[index] + " ...");
        console_.update_screen();
    }

private:
    Console& console_;
    const std::vector<std::string>& numbers_;
    std::size_t shown_ = std::numeric_limits<std::size_t>::max();
};

// Every node checked before the first changes; what the checks put right is said.
void check_nodes(Console& console, const std::vector<std::string>& numbers, const std::vector<std::string>& paths,
                 std::size_t in_flight) {
    std::vector<std::string> put_right;
    {
        CheckWatch watch(console, numbers);
        put_right = check_every_node(console.files(), paths, in_flight,
                                     [&watch](std::size_t index) { watch.waiting_on(index); });
    }
    for (const std::string& note : put_right) console.print_line(" " + note);
}

// The nodes of a run, in order.
struct RunNodes {
    std::vector<std::string> numbers;  // as the operator names them: "7", or a line of numbers.dat
    std::vector<std::string> progress_lines;
    std::vector<std::string> paths;
};

// How a run goes from one node to the next.
struct Pace {
    bool pause_after_line;  // a second after each progress line, which a key cuts short
    std::size_t in_flight;  // nodes prepared ahead; 0: each on the run's thread once its progress line is written
};

// The node run both forms share: checks every node, then sets each in turn.
// From the first change on, any end of the run says which nodes are set.
void set_nodes(Console& console, const RunNodes& run, EventForm form, const EventAnswers& answers, Pace pace) {
    const std::vector<std::string>& numbers = run.numbers;
    check_nodes(console, numbers, run.paths, in_flight_of(console));
    std::size_t set = 0;
    program_steps().say_at_end(nodes_set_text(numbers, set));
    NodesInFlight nodes(console.files(),
                        {[&](const PreparedNode& node) {
                             put_node_file_in_place(console, node, nodes_set_text(numbers, set + 1));
                             ++set;
                         },
                         [&console] { console.update_screen(); }},
                        run.paths, form, answers, std::max<std::size_t>(pace.in_flight, 1),
                        pace.in_flight == 0 ? ThreadStarter() : start_helper_thread);
    for (const std::string& progress_line : run.progress_lines) {
        // Ctrl-C stops the run between nodes: the nodes before are in place, the rest stay old.
        if (!pace.pause_after_line) console.break_on_ctrl_c();
        console.print_line(progress_line);
        if (pace.pause_after_line) {
            console.pause_seconds(1);
            console.break_on_ctrl_c();  // a Ctrl-C cuts the pause short and stops the run before this node
        }
        nodes.put_next_in_place();
    }
}

}  // namespace

// With drive C and base PCB, node 1 is C:\PCB\pcboard.dat and node 2 is C:\PCB2\pcboard.dat. A
// node out of range gives the empty path, which update_node_file refuses without touching
// anything.
std::string node_path(const NodeLayout& layout, int node) {
    if (node < 1 || node > kMostNodes) return "";
    std::string number = node == 1 ? "" : std::to_string(node);
    return layout.drive + ":\\" + layout.base + number + "\\pcboard.dat";
}

// Only the exact text "1" means the folder without a number; "01" would name PCB01.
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
    if (form == EventForm::inactive) answers.active = "0";
    RunNodes nodes;
    for (int node = 1; node <= node_count; ++node) {
        nodes.numbers.push_back(std::to_string(node));
        nodes.progress_lines.push_back(" Node: " + number_text(node) + " Modified ");
        nodes.paths.push_back(node_path(layout, node));
    }
    set_nodes(console, nodes, form, answers, {false, in_flight_of(console)});
    // The run is finished once its node files are on disk for good; until then its settings stay.
    console.files().commit_replacements();
    settings::remove(console, settings::kNodes);
    settings::remove(console, settings::kDrive);
    finish(console);
}

void run_chosen_nodes(Console& console, const NodeLayout& layout, EventForm form, EventAnswers answers) {
    if (form == EventForm::inactive) answers.active = "0";
    RunNodes nodes;
    while (!console.files().at_end(channels::kSelection)) {
        const std::string number = console.files().read_field(channels::kSelection, false);
        check_node_number(console, number, layout);
        nodes.numbers.push_back(number);
        nodes.progress_lines.push_back(" Node: " + number + " Modified");
        nodes.paths.push_back(chosen_node_path(layout, number));
    }
    set_nodes(console, nodes, form, answers, {true, 0});
}

// The selection is closed first because numbers.dat, open on that channel, is removed below. The
// commit comes before the removals, so the settings are still there if it fails. Both forms remove
// the same three files; just the order of the last two differs.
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
        // Started at 86399.5 and read again at 0.5, the difference is -86399; adding a day makes
        // it 1 second, so a pause of 2 has 1 left.
        if (elapsed < 0) elapsed += kSecondsPerDay;  // the clock went past midnight
        if (elapsed >= seconds) return;
        // Sleeps at least one tick: a remainder smaller than the clock can show would otherwise
        // make the loop spin. The time is read again after each sleep, so one that ends early is
        // made up.
        console.sleep_seconds(std::max(seconds - elapsed, kClockTick));
    }
}

}  // namespace tw
