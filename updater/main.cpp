// tidewrdn: sets the timed event in every chosen node's pcboard.dat.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/program.h"
#include "shared/command_line.h"
#include "updater/event_dialogue.h"
#include "updater/node_report.h"
#include "updater/nodes_in_flight.h"

namespace {

// Splits the program in two by its first argument. With --show or --check, main builds a report
// through report_nodes and prints it as plain text, without a console program. Any other command
// line goes to run_with_command_line with a callback that runs run_event_updater as a console
// program. kAbout serves both that call and the run's heading, so its text must keep step with
// what the two ways accept.
constexpr tw::ProgramAbout kAbout{"tidewrdn",
                                  "The second half of Tidewarden, which sets the timed event of a multi-node\n"
                                  "PCBoard 14.5 BBS; normally tidesetp starts it. It asks whether a timed event\n"
                                  "is active, when it begins, how many minutes before it activity is suspended\n"
                                  "and uploads are refused, and whether it slides; then it rewrites lines 112 to\n"
                                  "116 and 172 of every chosen node's pcboard.dat, keeping every other line.\n"
                                  "\n"
                                  "Start it with no arguments in a terminal of at least 80x24, in the folder that\n"
                                  "holds the settings files tidesetp wrote (drive.dat, dir.dat, nodes.dat,\n"
                                  "total.dat, numbers.dat); it deletes those that served only this run.\n"
                                  "TIDEWARDEN_NODES_IN_FLIGHT (1 to 16) sets how many node files an all-nodes run\n"
                                  "prepares at once.\n"
                                  "\n"
                                  "tidewrdn --show [DRIVE DIR COUNT] prints every node's event, one line a node,\n"
                                  "and marks each value that differs from the one most nodes hold; --check does\n"
                                  "the same and exits 0 when all agree, 1 when they differ, 2 on any trouble.\n"
                                  "Without DRIVE DIR COUNT (C PCB 12: nodes 1 to 12 of C:\\PCB, C:\\PCB2 ...) the\n"
                                  "nodes are those of the settings files in the current folder. Both only read.\n",
                                  "       tidewrdn --show|--check [DRIVE DIR COUNT]\n"};

}  // namespace

int main(int argc, char** argv) {
    // Every node's event at a glance: plain text, no screen, nothing written.
    if (argc >= 2 && (std::string_view(argv[1]) == "--show" || std::string_view(argv[1]) == "--check")) {
        try {
            tw::Files files = tw::host_files();
            // getenv gives null for an unset variable, and a std::string must not be built from
            // null, so unset is passed on as nullopt, distinct from set but empty.
            const char* in_flight = std::getenv(tw::kNodesInFlightVariable);
            // The test above let through only two words, so the third character tells them apart:
            // 'c' in --check, 's' in --show. With nothing after the word the argument list is
            // empty, and report_nodes takes the nodes from the settings files.
            tw::NodeReport report =
                tw::report_nodes(files, std::vector<std::string>(argv + 2, argv + argc), argv[1][2] == 'c',
                                 tw::nodes_in_flight(in_flight ? std::optional<std::string>(in_flight) : std::nullopt));
            std::fputs(report.out.c_str(), stdout);
            std::fputs(report.err.c_str(), stderr);
            // Buffered output may fail only when flushed, as on a full disk; then 2 replaces the
            // report's own code, so a lost table never exits as 0 or 1.
            return std::fflush(stdout) == 0 ? report.exit_code : 2;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tidewrdn: %s\n", error.what());
            // Not 1, which --check keeps for nodes that differ.
            return 2;
        }
    }
    return tw::run_with_command_line(kAbout, argc, argv, [] {
        return tw::run_console_program(tw::run_heading(kAbout, tw::local_time_now()), tw::run_event_updater);
    });
}
